/*
 * Encodes again the runs of frames at a cut, so that they can stand among samples copied from the
 * source, and reads and builds the H.264 and HEVC configuration records this needs. encodeAll
 * shares the jobs out among threads; runJob reads a job's samples from its file, decodes them,
 * encodes the wanted frames with an encoder set up like the source and leaves length-prefixed
 * packets in the job. For H.264 the encoder's SPS must equal the caller's, which
 * encoderParameterSets gives beforehand. For HEVC each job gets its own record, and
 * shareHevcDescription may afterwards merge them into the source's.
 */
#include "av/smart_cut.h"

#include "av/export_session_internal.h"
#include "av/hevc_ids.h"
#include "av/nal_bit_reader.h"
#include "platform/localization.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace av::detail::smartcut {
namespace {

// The message of each NotExact thrown below, whichever check failed.
QString cannotCut() {
    return L("The clips cannot be copied without re-encoding: %@",
             {L("the frames at a cut cannot be encoded again.")}, "");
}

// The id of an SPS (after its NAL header), or -1.
int spsId(const QByteArray& nal) {
    // The NAL header, profile, constraint flags and level take four bytes, so the id's code starts
    // at byte 4 and a fifth byte must exist.
    if (nal.size() < 5)
        return -1;
    NalBitReader r(reinterpret_cast<const uint8_t*>(nal.constData()) + 4, int(nal.size()) - 4);
    const uint32_t id = r.ue();
    // H.264 allows SPS ids 0 to 31; the bound also keeps the result inside the table of 32 in
    // unusedId.
    return r.ok() && id < 32 ? int(id) : -1;
}

// The ids of a PPS and of the SPS it refers to, or -1.
void ppsIds(const QByteArray& nal, int* pps, int* sps) {
    *pps = *sps = -1;
    // Both ids follow the one-byte NAL header directly.
    if (nal.size() < 2)
        return;
    NalBitReader r(reinterpret_cast<const uint8_t*>(nal.constData()) + 1, int(nal.size()) - 1);
    const uint32_t p = r.ue();
    const uint32_t s = r.ue();
    // Either both ids are set or both stay -1, so callers need to test only one of them.
    if (r.ok() && p < 256 && s < 32) {
        *pps = int(p);
        *sps = int(s);
    }
}

// The NAL units of an Annex B stream, without start codes.
QList<QByteArray> annexBUnits(const uint8_t* data, int size) {
    QList<QByteArray> units;
    int i = 0;
    int start = -1;
    // A four-byte start code is matched at its last three bytes; its first zero is then trimmed
    // from the unit before. For example 00 00 00 01 67 42 00 00 00 01 68 gives the units 67 42 and
    // 68.
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                // A NAL unit does not end in a zero byte, so zeros here belong to the next start
                // code or are padding. Two start codes in a row leave an empty unit, which callers
                // have to skip.
                while (end > start && data[end - 1] == 0)
                    --end;
                units.append(QByteArray(reinterpret_cast<const char*>(data + start), end - start));
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    // No start code closes the last unit, so it runs to the end of the data. When start equals
    // size the data ended in a start code and there is no unit.
    if (start >= 0 && start < size) {
        int end = size;
        while (end > start && data[end - 1] == 0)
            --end;
        units.append(QByteArray(reinterpret_cast<const char*>(data + start), end - start));
    }
    return units;
}

// Maps the profile number of the source's record to the name x264 takes. Extended (88) has no x264
// counterpart and goes to main; a number not listed gets high444, the widest.
const char* x264Profile(int profile) {
    switch (profile) {
    case 66:
        return "baseline";
    case 77:
    case 88:
        return "main";
    case 100:
        return "high";
    case 110:
        return "high10";
    case 122:
        return "high422";
    default:
        return "high444";
    }
}

// The picture format an SPS describes (chroma format and bit depth), or none.
AVPixelFormat spsPixelFormat(const QByteArray& nal) {
    if (nal.size() < 5)
        return AV_PIX_FMT_NONE;
    const int profile = uint8_t(nal[1]);
    // Profiles that do not write these fields are 4:2:0 at 8 bits by definition, hence the
    // starting values.
    int chroma = 1, depth = 8;
    switch (profile) {
    // Only these profiles write the chroma format and bit depths after the id; reading them in
    // another profile would take unrelated fields for them.
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135: {
        NalBitReader r(reinterpret_cast<const uint8_t*>(nal.constData()) + 4, int(nal.size()) - 4);
        r.ue(); // its id
        chroma = int(r.ue());
        // 4:4:4 has one more flag here (separate colour planes); it must be consumed or the depth
        // would be read one bit off.
        if (chroma == 3)
            r.bit();
        // Depth is stored less 8: a code of 2 means 10 bits.
        depth = 8 + int(r.ue());
        if (!r.ok())
            return AV_PIX_FMT_NONE;
        break;
    }
    default:
        break;
    }
    static const AVPixelFormat formats[3][2] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE},
        {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10LE},
        {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE}};
    // Monochrome (0) and other depths have no entry in the table. Chroma 2 with depth 10 picks row
    // 1, column 1: YUV422P10LE.
    if (chroma < 1 || chroma > 3 || (depth != 8 && depth != 10))
        return AV_PIX_FMT_NONE;
    return formats[chroma - 1][depth == 10 ? 1 : 0];
}

// The same pictures, whatever the range the format's name implies.
AVPixelFormat withoutRange(int format) {
    // FFmpeg's YUVJ formats have the same layout as the plain ones and differ only in implying
    // full range. The range travels in color_range instead, so runJob can compare formats through
    // this.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    default:
        return AVPixelFormat(format);
    }
}

// Expects one of the six formats hevcPixelFormat can return, so the default case stands for 4:4:4
// at 10 bits.
const char* x265Profile(AVPixelFormat f) {
    switch (f) {
    case AV_PIX_FMT_YUV420P:
        return "main";
    case AV_PIX_FMT_YUV420P10LE:
        return "main10";
    case AV_PIX_FMT_YUV422P:
        return "main422-8";
    case AV_PIX_FMT_YUV422P10LE:
        return "main422-10";
    case AV_PIX_FMT_YUV444P:
        return "main444-8";
    default:
        return "main444-10";
    }
}

// Picks the codec path for the whole run. Settings without a source count as H.264, and
// openEncoder then refuses them.
bool isHevc(const EncodeSettings& s) {
    return s.source && s.source->codec_id == AV_CODEC_ID_HEVC;
}

// The picture the encoder makes is the source's: size, format, aspect, colour description and
// rate; one closed GOP per run that starts with an IDR picture, its parameter sets apart.
void describeLikeSource(AVCodecContext* enc, const AVCodecParameters* p, AVPixelFormat format,
                        const EncodeSettings& s) {
    enc->width = p->width;
    enc->height = p->height;
    enc->pix_fmt = format;
    enc->sample_aspect_ratio = p->sample_aspect_ratio;
    enc->color_primaries = p->color_primaries;
    enc->color_trc = p->color_trc;
    enc->colorspace = p->color_space;
    enc->color_range = p->color_range;
    enc->chroma_sample_location = p->chroma_location;
    // An unset or invalid rate falls back to 30 frames per second, so that the inverse below is a
    // valid time base.
    const AVRational fr =
        s.frameRate.num > 0 && s.frameRate.den > 0 ? s.frameRate : AVRational{30, 1};
    enc->framerate = fr;
    // One tick is one frame: the index runJob gives a frame as its pts is then also its time, and
    // comes back on the packet.
    enc->time_base = av_inv_q(fr);
    enc->gop_size = 250; // the parameter sets depend on it: the same for every encoder
    enc->keyint_min = 250;
    // Without B-frames the packets come out in display order, so the encoded run needs no
    // reordering either.
    if (!s.reorders)
        enc->max_b_frames = 0;
    // The global header puts the parameter sets in the extradata, where headersOf, hevcRecordOf
    // and runJob look for them.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_CLOSED_GOP;
}

// libx265 with the source's picture format, colour description and level, a closed GOP that
// starts with an IDR picture, its parameter sets apart from the frames. `withLevel` false:
// the encoder picks the level (when it cannot meet the source's).
CodecContextPtr openHevcEncoder(const EncodeSettings& s, bool withLevel) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    const AVCodecParameters* p = s.source;
    if (!codec || !p || p->width <= 0 || p->height <= 0)
        throw NotExact(cannotCut());
    // This also checks that the record exists, has at least 23 bytes and is version 1, so rec[1]
    // and rec[12] can be read below.
    const AVPixelFormat format = hevcPixelFormat(p->extradata, p->extradata_size);
    if (format == AV_PIX_FMT_NONE)
        throw NotExact(cannotCut());
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        throw QuenError(L("Out of memory."));
    describeLikeSource(enc.get(), p, format, s);
    av_opt_set(enc->priv_data, "preset", "faster", 0);
    av_opt_set(enc->priv_data, "profile", x265Profile(format), 0);
    av_opt_set_double(enc->priv_data, "crf", s.crf, 0);
    const uint8_t* rec = p->extradata;
    // Start codes (annexb) are what annexBUnits splits on. Headers are not repeated in the packets
    // because runJob puts them before the keyframes itself, and without scene cuts no extra
    // keyframe appears inside a run.
    QByteArray params = "log-level=error:open-gop=0:scenecut=0:repeat-headers=0:annexb=1:"
                        "frame-threads=1:pools=" +
                        QByteArray::number(std::max(1, s.threads));
    if (!s.reorders)
        params += ":bframes=0";
    // Byte 12 holds thirty times the level: 93 gives 93 / 30 = 3 and 93 % 30 / 3 = 1, so "3.1".
    // Zero means that no level is stated, and the encoder picks one.
    if (withLevel && rec[12] > 0) {
        params += ":level-idc=" + QByteArray::number(rec[12] / 30) + "." +
                  QByteArray::number(rec[12] % 30 / 3);
        // Bit 5 of byte 1 is the tier flag of the record.
        params += (rec[1] & 0x20) ? ":high-tier=1" : ":high-tier=0";
    }
    av_opt_set(enc->priv_data, "x265-params", params.constData(), 0);
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) {
        // One more try with the level left out; that call has withLevel false, so a second failure
        // throws and the recursion ends.
        if (withLevel)
            return openHevcEncoder(s, false);
        throw NotExact(cannotCut());
    }
    return enc;
}

// The `hvcC` record of an encoder's parameter sets (its extradata, Annex B): the profile,
// tier and level its SPS gives, the source's picture format, and the parameter sets.
QByteArray hevcRecordOf(const AVCodecContext* enc, const AVCodecParameters* source,
                        int lengthSize) {
    QList<QByteArray> vps, sps, pps;
    for (const QByteArray& u : annexBUnits(enc->extradata, enc->extradata_size)) {
        if (u.size() < 2)
            continue;
        // The HEVC NAL header is two bytes with the type in bits 1 to 6 of the first: 0x42 gives
        // 33, an SPS. Types 32 and 34 are the VPS and the PPS.
        const int type = (uint8_t(u[0]) >> 1) & 0x3f;
        if (type == 32)
            vps.append(u);
        else if (type == 33)
            sps.append(u);
        else if (type == 34)
            pps.append(u);
    }
    // The source's record must reach 23 bytes because its bytes 16 to 18 are copied below.
    if (vps.isEmpty() || sps.isEmpty() || pps.isEmpty() || source->extradata_size < 23)
        throw NotExact(cannotCut());
    // After its header an SPS has one byte with the VPS id, sub-layer count and nesting flag, then
    // twelve bytes of profile, tier, flags and level. These twelve are laid out just as bytes 1 to
    // 12 of the record, so head[1] to head[12] are copied unchanged.
    NalBitReader r(reinterpret_cast<const uint8_t*>(sps.front().constData()) + 2,
                int(sps.front().size()) - 2);
    uint8_t head[13];
    for (uint8_t& b : head)
        b = uint8_t(r.bits(8));
    if (!r.ok())
        throw NotExact(cannotCut());
    QByteArray out;
    out.append(char(1));
    out.append(reinterpret_cast<const char*>(head + 1), 12); // profile, tier, flags, level
    out.append(char(0xf0)).append(char(0));                 // no spatial segmentation said
    out.append(char(0xfc));                                 // parallelism unknown
    // The encoder was opened with the format these bytes state, so they describe its pictures too.
    out.append(reinterpret_cast<const char*>(source->extradata + 16), 3); // chroma, depths
    out.append(char(0)).append(char(0));                    // frame rate unsaid
    // The count is stored less one. A head[0] of 0x01 gives one layer, nested; with four-byte
    // lengths the byte written is 8 | 4 | 3 = 0x0f.
    const int layers = ((head[0] >> 1) & 7) + 1;
    const int nested = head[0] & 1;
    out.append(char((layers << 3) | (nested << 2) | (lengthSize - 1)));
    out.append(char(3));
    const QList<QByteArray>* arrays[3] = {&vps, &sps, &pps};
    const int types[3] = {32, 33, 34};
    for (int a = 0; a < 3; ++a) {
        // The high bit marks the array as complete; a VPS array thus starts with 0xa0. The counts
        // and sizes that follow are two bytes each, high byte first.
        out.append(char(0x80 | types[a]));
        out.append(char(arrays[a]->size() >> 8)).append(char(arrays[a]->size() & 0xff));
        for (const QByteArray& u : *arrays[a]) {
            out.append(char(u.size() >> 8)).append(char(u.size() & 0xff));
            out.append(u);
        }
    }
    return out;
}

// Opens the encoder for the source's codec. The H.264 path takes profile, level and picture format
// from the source's record and its SPS id from the settings; the HEVC path leaves parameterSetId
// unused, and shareHevcDescription deals with ids later.
CodecContextPtr openEncoder(const EncodeSettings& s) {
    if (isHevc(s))
        return openHevcEncoder(s, true);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    const AVCodecParameters* p = s.source;
    if (!codec || !p || p->width <= 0 || p->height <= 0)
        throw NotExact(cannotCut());
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        throw QuenError(L("Out of memory."));
    AvcConfig config;
    if (!config.parse(p->extradata, p->extradata_size))
        throw NotExact(cannotCut());
    // A successful parse guarantees at least one SPS, so front() exists.
    const AVPixelFormat format = spsPixelFormat(config.sps.front());
    if (format == AV_PIX_FMT_NONE)
        throw NotExact(cannotCut());
    describeLikeSource(enc.get(), p, format, s);
    enc->thread_count = std::max(1, s.threads);
    av_opt_set(enc->priv_data, "preset", "faster", 0);
    av_opt_set(enc->priv_data, "profile", x264Profile(config.profile), 0);
    // The record holds ten times the level (31 for 3.1), a form x264 accepts as it is.
    av_opt_set(enc->priv_data, "level", QByteArray::number(config.level).constData(), 0);
    av_opt_set_double(enc->priv_data, "crf", s.crf, 0);
    // x264 gives its PPS the same id as its SPS, which is why unusedId looks for a number free
    // among both kinds.
    const QByteArray params =
        "sps-id=" + QByteArray::number(s.parameterSetId) + ":scenecut=0:open-gop=0:log=0";
    av_opt_set(enc->priv_data, "x264-params", params.constData(), 0);
    if (avcodec_open2(enc.get(), codec, nullptr) < 0)
        throw NotExact(cannotCut());
    return enc;
}

// Picks the H.264 SPS and PPS out of the encoder's extradata, without start codes. An output stays
// empty when its kind is absent, and the last unit wins when there are several.
void headersOf(const AVCodecContext* enc, QByteArray* sps, QByteArray* pps) {
    sps->clear();
    pps->clear();
    for (const QByteArray& u : annexBUnits(enc->extradata, enc->extradata_size)) {
        if (u.isEmpty())
            continue;
        const int type = u[0] & 0x1f;
        if (type == 7)
            *sps = u;
        else if (type == 8)
            *pps = u;
    }
}

// An encoder packet (Annex B) as a length-prefixed sample; parameter sets and delimiters
// dropped (they are in the configuration record).
QByteArray toSample(const AVPacket* pkt, int lengthSize, bool hevc) {
    QByteArray out;
    for (const QByteArray& u : annexBUnits(pkt->data, pkt->size)) {
        if (u.isEmpty())
            continue;
        if (hevc) {
            const int type = (uint8_t(u[0]) >> 1) & 0x3f;
            // VPS, SPS, PPS and the access unit delimiter (35); other units, SEI among them, stay
            // in the sample.
            if (type >= 32 && type <= 35)
                continue;
        } else {
            const int type = u[0] & 0x1f;
            if (type == 7 || type == 8 || type == 9)
                continue;
        }
        // A short prefix bounds the unit: two bytes hold at most 65535, so a unit of 65536 bytes
        // throws instead of getting a truncated length. Four bytes hold any size an AVPacket can
        // have.
        if (lengthSize < 4 && u.size() >= (qsizetype(1) << (8 * lengthSize)))
            throw NotExact(cannotCut());
        for (int k = lengthSize - 1; k >= 0; --k)
            out.append(char((u.size() >> (8 * k)) & 0xff));
        out.append(u);
    }
    return out;
}

// Decodes the job's samples in order and appends one packet per wanted frame to job.packets, which
// must start empty as its size is checked at the end. The packets are in the encoder's output
// order, not necessarily display order. A throw may leave some packets in the job, so its contents
// count only after a normal return.
void runJob(EncodeJob& job, const EncodeSettings& settings, int lengthSize,
            const QByteArray& expectedSps) {
    CodecContextPtr enc = openEncoder(settings);
    const bool hevc = isHevc(settings);
    // HEVC: the encoder's parameter sets also go in band before each of its IDR pictures, so
    // that a reader that keeps to the source's sample description (a seek after the first
    // packets were read, a remux into a format with one description) decodes them right.
    QByteArray inBand;
    if (hevc) {
        job.record = hevcRecordOf(enc.get(), settings.source, lengthSize);
        for (const QByteArray& u : annexBUnits(enc->extradata, enc->extradata_size)) {
            const int type = u.size() >= 2 ? (uint8_t(u[0]) >> 1) & 0x3f : -1;
            // Anything in the extradata other than a VPS, SPS or PPS is left out of the in-band
            // copy.
            if (type < 32 || type > 34)
                continue;
            if (lengthSize < 4 && u.size() >= (qsizetype(1) << (8 * lengthSize)))
                throw NotExact(cannotCut());
            for (int k = lengthSize - 1; k >= 0; --k)
                inBand.append(char((u.size() >> (8 * k)) & 0xff));
            inBand.append(u);
        }
    } else {
        QByteArray sps, pps;
        headersOf(enc.get(), &sps, &pps);
        // toSample drops the parameter sets from H.264 packets, so they decode correctly only if
        // this encoder wrote the very SPS the caller holds.
        if (sps != expectedSps)
            throw NotExact(cannotCut());
    }
    const AVCodec* dcodec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    CodecContextPtr dec(avcodec_alloc_context3(dcodec));
    // A job with its own source parameters is decoded with those, while the encoder still follows
    // settings.source. This lets a job come from another file than the one the output is modelled
    // on, as long as the codec is the same.
    if (!dcodec || !dec || avcodec_parameters_to_context(dec.get(), job.source ? job.source : settings.source) < 0)
        throw QuenError(L("Out of memory."));
    dec->pkt_timebase = job.timeBase;
    // Parallel work comes from encodeAll running several jobs, and from the encoder's own threads.
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), dcodec, nullptr) < 0)
        throw NotExact(cannotCut());
    const QByteArray path = job.path.toUtf8();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw QuenError(readFailure(job.path, AVERROR(errno)));
    // Closes the descriptor on each way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // From a frame's timestamp to its place in job.wanted. The times must be distinct: of two
    // equal ones only the later place is kept, the earlier is never reached and the job throws.
    std::map<int64_t, int> index;
    for (size_t i = 0; i < job.wanted.size(); ++i)
        index[job.wanted[i]] = int(i);
    int next = 0; // the next wanted frame to encode
    PacketPtr out = makePacket();
    auto drain = [&]() {
        for (;;) {
            const int err = avcodec_receive_packet(enc.get(), out.get());
            // EAGAIN means that the encoder wants more frames, EOF that it has been flushed;
            // neither is a failure.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return;
            if (err < 0)
                throw NotExact(cannotCut());
            EncodeJob::Packet p;
            // The pts is the index receive() set, so this is the frame's place in job.wanted even
            // when packets come out reordered.
            p.frame = int(out->pts);
            p.key = (out->flags & AV_PKT_FLAG_KEY) != 0;
            p.data = toSample(out.get(), lengthSize, hevc);
            if (hevc && p.key)
                p.data.prepend(inBand);
            job.packets.push_back(std::move(p));
            av_packet_unref(out.get());
        }
    };
    FramePtr frame = makeFrame();
    auto receive = [&]() {
        for (;;) {
            const int err = avcodec_receive_frame(dec.get(), frame.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return;
            if (err < 0)
                throw NotExact(cannotCut());
            const int64_t ts = frame->best_effort_timestamp;
            const auto it = index.find(ts);
            // Frames are taken strictly in the order of job.wanted and others are dropped. With
            // 10, 20, 30 wanted and 0, 10, 20, 30 decoded, 0 is passed over and the rest get pts
            // 0, 1 and 2. If 20 never comes, next stays at 1 and the count check below throws.
            if (it != index.end() && it->second == next) {
                if (withoutRange(frame->format) != enc->pix_fmt || frame->width != enc->width ||
                    frame->height != enc->height)
                    throw NotExact(cannotCut());
                // A YUVJ frame passed the check above; it gets the plain name so that the encoder
                // sees the format it was opened with.
                frame->format = enc->pix_fmt;
                frame->pts = next++;
                // The decoder leaves the source's picture type here, and the encoder would take it
                // as a request for the same type.
                frame->pict_type = AV_PICTURE_TYPE_NONE;
                if (avcodec_send_frame(enc.get(), frame.get()) < 0)
                    throw NotExact(cannotCut());
                drain();
            }
            av_frame_unref(frame.get());
        }
    };
    PacketPtr in = makePacket();
    for (const SourceSample& s : job.decode) {
        // Once the last wanted frame has been encoded, the remaining samples need not be read.
        if (next >= int(job.wanted.size()))
            break;
        if (av_new_packet(in.get(), s.size) < 0)
            throw QuenError(L("Out of memory."));
        // A short read counts as a failure too, since a partial sample would decode to a damaged
        // picture.
        if (::pread(fd, in->data, size_t(s.size), off_t(s.pos)) != ssize_t(s.size))
            throw QuenError(readFailure(job.path, AVERROR(EIO)));
        in->pts = s.pts;
        in->dts = s.dts;
        in->duration = s.duration;
        in->flags = s.key ? AV_PKT_FLAG_KEY : 0;
        const int err = avcodec_send_packet(dec.get(), in.get());
        av_packet_unref(in.get());
        // Invalid data alone does not stop the job, as the sample may not be one whose frame is
        // wanted. If a wanted frame is lost by it, the count check below throws.
        if (err < 0 && err != AVERROR_INVALIDDATA)
            throw NotExact(cannotCut());
        // Emptying the decoder after each packet keeps the next send from being refused with
        // EAGAIN.
        receive();
    }
    // The null packet makes the decoder give up the frames it still holds back for reordering.
    avcodec_send_packet(dec.get(), nullptr);
    receive();
    if (next != int(job.wanted.size()))
        throw NotExact(cannotCut());
    avcodec_send_frame(enc.get(), nullptr);
    drain();
    // The run must start on a keyframe, as its pictures cannot refer to anything before it.
    if (job.packets.size() != job.wanted.size() || !job.packets.front().key)
        throw NotExact(cannotCut());
}

} // namespace

// Reads an `avcC` record into the fields. False for null or short data, a version other than 1, a
// set that runs past the end, or a record without an SPS or a PPS; the fields may then be partly
// filled and must not be used.
bool AvcConfig::parse(const uint8_t* d, int size) {
    if (!d || size < 7 || d[0] != 1)
        return false;
    profile = d[1];
    compatibility = d[2];
    level = d[3];
    // The low two bits hold the size of the length prefix less one, so the result is 1 to 4.
    lengthSize = (d[4] & 3) + 1;
    sps.clear();
    pps.clear();
    int at = 6;
    // `count` parameter sets, each behind its two-byte length.
    const auto readSets = [&](int count, QList<QByteArray>& into) {
        for (int i = 0; i < count; ++i) {
            if (at + 2 > size)
                return false;
            const int n = (d[at] << 8) | d[at + 1];
            at += 2;
            if (at + n > size)
                return false;
            into.append(QByteArray(reinterpret_cast<const char*>(d + at), n));
            at += n;
        }
        return true;
    };
    // The low five bits count the SPSs, at most 31. The second test makes sure that the PPS count
    // byte is there before it is read.
    if (!readSets(d[5] & 0x1f, sps) || at + 1 > size)
        return false;
    const int npps = d[at++];
    if (!readSets(npps, pps))
        return false;
    // What follows the PPSs, such as the chroma and depth fields of High profiles, is kept unread
    // so that serialize can write it back.
    rest = QByteArray(reinterpret_cast<const char*>(d + at), size - at);
    return !sps.isEmpty() && !pps.isEmpty();
}

// The inverse of parse. The counts must fit their fields (31 SPSs, 255 PPSs) and each set its
// two-byte length. The reserved bits are written as ones, so two SPSs give the byte 0xe2.
QByteArray AvcConfig::serialize() const {
    QByteArray out;
    out.append(char(1));
    out.append(char(profile));
    out.append(char(compatibility));
    out.append(char(level));
    out.append(char(0xfc | (lengthSize - 1)));
    out.append(char(0xe0 | sps.size()));
    for (const QByteArray& s : sps) {
        out.append(char(s.size() >> 8));
        out.append(char(s.size() & 0xff));
        out.append(s);
    }
    out.append(char(pps.size()));
    for (const QByteArray& p : pps) {
        out.append(char(p.size() >> 8));
        out.append(char(p.size() & 0xff));
        out.append(p);
    }
    out.append(rest);
    return out;
}

// The SPSs and then the PPSs, each behind a prefix of lengthSize bytes, in the form
// withParameterSets inserts. If a set is empty or too long for the prefix, the result is empty
// rather than partial.
QByteArray AvcConfig::inBand() const {
    QByteArray out;
    for (const QList<QByteArray>* sets : {&sps, &pps})
        for (const QByteArray& nal : *sets) {
            if (nal.isEmpty() ||
                (lengthSize < 4 && nal.size() >= (qsizetype(1) << (8 * lengthSize))))
                return {};
            for (int k = lengthSize - 1; k >= 0; --k)
                out.append(char((uint64_t(nal.size()) >> (8 * k)) & 0xff));
            out.append(nal);
        }
    return out;
}

// The lowest id from 1 to 31 that neither an SPS nor a PPS here uses, or -1 when none is free or a
// set cannot be read. SPS 0 with PPSs 0 and 1 gives 2. Id 0 is never offered.
int AvcConfig::unusedId() const {
    bool used[32] = {};
    for (const QByteArray& s : sps) {
        const int id = spsId(s);
        if (id < 0)
            return -1;
        used[id] = true;
    }
    for (const QByteArray& p : pps) {
        int pid = -1, sid = -1;
        ppsIds(p, &pid, &sid);
        if (pid < 0)
            return -1;
        // PPS ids go up to 255, but those from 32 on cannot clash with an id returned here.
        if (pid < 32)
            used[pid] = true;
    }
    for (int id = 1; id < 32; ++id)
        if (!used[id])
            return id;
    return -1;
}

// Judged by the first SPS alone; without one, value(0) is an empty array and the answer is
// AV_PIX_FMT_NONE.
AVPixelFormat AvcConfig::pixelFormat() const {
    return spsPixelFormat(sps.value(0));
}

// A set whose id cannot be read counts as using `id`, so false means that each set was read and
// has another id.
bool AvcConfig::usesId(int id) const {
    for (const QByteArray& s : sps) {
        const int own = spsId(s);
        if (own < 0 || own == id)
            return true;
    }
    for (const QByteArray& p : pps) {
        int pid = -1, sid = -1;
        ppsIds(p, &pid, &sid);
        if (pid < 0 || pid == id)
            return true;
    }
    return false;
}

// Lossless coding is looked for in each SPS, the picture format in the first only. A configuration
// without any SPS gives false, because its format is none.
bool AvcConfig::allowsSmartCut() const {
    return !losslessCoding() && spsPixelFormat(sps.value(0)) != AV_PIX_FMT_NONE;
}

// True when any SPS sets the transform bypass flag, and also when one is too short or unreadable,
// so that doubt rules out a cut. Profiles outside the list do not have the flag.
bool AvcConfig::losslessCoding() const {
    for (const QByteArray& nal : sps) {
        if (nal.size() < 5)
            return true;
        switch (uint8_t(nal[1])) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
        case 138: case 139: case 134: case 135: {
            NalBitReader r(reinterpret_cast<const uint8_t*>(nal.constData()) + 4,
                        int(nal.size()) - 4);
            r.ue(); // its id
            // The fields before the flag have to be consumed in order, including the extra bit
            // that only 4:4:4 has; skipping one would test the wrong bit.
            if (r.ue() == 3) // chroma format
                r.bit();
            r.ue(); // bit depths
            r.ue();
            if (r.bit() || !r.ok()) // transform bypass
                return true;
            break;
        }
        default:
            break;
        }
    }
    return false;
}

// Inserts already prefixed H.264 parameter sets into a sample. A delimiter has to stay the first
// unit of its access unit, so the sets go right behind it when there is one.
QByteArray withParameterSets(const QByteArray& sample, const QByteArray& sets, int lengthSize) {
    constexpr int kAccessUnitDelimiter = 9;
    // After a delimiter before the first slice, else in front of everything.
    qsizetype front = 0;
    // With four-byte lengths, a sample that begins 00 00 00 02 09 10 has a delimiter of two bytes:
    // `at` becomes 4 + 2 = 6 and the sets go in at byte 6.
    for (qsizetype at = 0; lengthSize > 0 && at + lengthSize < sample.size();) {
        uint64_t n = 0;
        for (int k = 0; k < lengthSize; ++k)
            n = (n << 8) | uint8_t(sample[at + k]);
        // A zero length or one past the end stops the walk with front still 0, so the sets go
        // before everything.
        if (n == 0 || n > uint64_t(sample.size() - at - lengthSize))
            break;
        const int type = uint8_t(sample[at + lengthSize]) & 0x1f;
        if (type >= 1 && type <= 5)
            break;
        at += lengthSize + qsizetype(n);
        if (type == kAccessUnitDelimiter) {
            front = at;
            break;
        }
    }
    QByteArray out;
    out.reserve(sample.size() + sets.size());
    out.append(sample.constData(), front);
    out.append(sets);
    out.append(sample.constData() + front, sample.size() - front);
    return out;
}

// Reads just the length and header byte of each unit from the file and jumps over the rest, until
// the first slice decides. A failed read, a zero length or a sample without a slice gives false.
// The buffer takes lengthSize up to 4.
bool sampleIsIdr(int fd, int64_t pos, int size, int lengthSize) {
    int64_t at = 0;
    uint8_t head[5];
    while (at + lengthSize + 1 <= size) {
        if (::pread(fd, head, size_t(lengthSize + 1), off_t(pos + at)) != ssize_t(lengthSize + 1))
            return false;
        uint32_t n = 0;
        for (int k = 0; k < lengthSize; ++k)
            n = (n << 8) | head[k];
        const int type = head[lengthSize] & 0x1f;
        if (type == 5)
            return true;
        if (type >= 1 && type <= 4)
            return false; // a slice of another picture type
        if (n == 0)
            return false;
        at += lengthSize + int64_t(n);
    }
    return false;
}

// The HEVC counterpart of sampleIsIdr, with a two-byte NAL header after each length; failures give
// false here as well.
bool hevcSampleIsIdr(int fd, int64_t pos, int size, int lengthSize) {
    int64_t at = 0;
    uint8_t head[6];
    while (at + lengthSize + 2 <= size) {
        if (::pread(fd, head, size_t(lengthSize + 2), off_t(pos + at)) != ssize_t(lengthSize + 2))
            return false;
        uint32_t n = 0;
        for (int k = 0; k < lengthSize; ++k)
            n = (n << 8) | head[k];
        const int type = (head[lengthSize] >> 1) & 0x3f;
        // Types below 32 are slices, and 19 and 20 are the two IDR types. A CRA picture (21) is
        // not accepted: pictures that follow it in decoding order may refer to ones before it.
        if (type < 32) // the first picture NAL unit says
            return type == 19 || type == 20;
        if (n == 0)
            return false;
        at += lengthSize + int64_t(n);
    }
    return false;
}

// Gives 1 to 4 from the low two bits of byte 21, or 0 when there is no `hvcC` record of version 1
// and at least 23 bytes.
int hevcLengthSize(const uint8_t* d, int size) {
    if (!d || size < 23 || d[0] != 1)
        return 0;
    return (d[21] & 3) + 1;
}

AVPixelFormat hevcPixelFormat(const uint8_t* d, int size) {
    if (!d || size < 23 || d[0] != 1)
        return AV_PIX_FMT_NONE;
    // Byte 16 holds the chroma format, bytes 17 and 18 the luma and chroma depths less 8. Values
    // 1, 2 and 2 give 4:2:0 at 10 bits, YUV420P10LE.
    const int chroma = d[16] & 3;
    const int depth = (d[17] & 7) + 8;
    // Luma and chroma must have the same depth, as the formats in the table have one depth for
    // both; monochrome (0) is refused too.
    if (chroma < 1 || (depth != 8 && depth != 10) || ((d[18] & 7) + 8) != depth)
        return AV_PIX_FMT_NONE;
    static const AVPixelFormat formats[3][2] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE},
        {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10LE},
        {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE}};
    return formats[chroma - 1][depth == 10 ? 1 : 0];
}

// Opens an encoder only to learn the H.264 parameter sets it writes, so that the caller has the
// SPS to pass to encodeAll before anything is encoded. Throws when a set is missing or the SPS
// does not carry the id asked for.
void encoderParameterSets(const EncodeSettings& settings, QByteArray* sps, QByteArray* pps) {
    CodecContextPtr enc = openEncoder(settings);
    headersOf(enc.get(), sps, pps);
    if (sps->isEmpty() || pps->isEmpty() || spsId(*sps) != settings.parameterSetId)
        throw NotExact(cannotCut());
}

// Runs the jobs on at most `cores` threads, the calling one included, and returns once all threads
// are done. After a failure no new job starts, those under way finish, and the first exception is
// rethrown here. `jobs` must not be resized meanwhile, as the workers hold references into it.
void encodeAll(std::vector<EncodeJob>& jobs, const EncodeSettings& settings, int lengthSize,
               const QByteArray& expectedSps, int cores) {
    if (jobs.empty())
        return;
    cores = std::max(1, cores);
    const int workers = std::min<int>(int(jobs.size()), cores);
    EncodeSettings each = settings;
    // The cores are split evenly: 8 cores and 3 jobs give 3 workers with 2 encoder threads each, 8
    // cores and 20 jobs give 8 workers with 1.
    each.threads = std::max(1, cores / workers);
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            // The atomic increment hands each index to one worker, so a job needs no lock of its
            // own.
            const size_t i = next++;
            if (i >= jobs.size())
                return;
            {
                std::lock_guard lock(mutex);
                if (failure)
                    return;
            }
            try {
                runJob(jobs[i], each, lengthSize, expectedSps);
            } catch (...) {
                // An exception that left a std::thread's function would end the program, so it is
                // kept for the calling thread.
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker too.
    for (int w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    // All threads are joined by now, so `failure` can be read without the lock.
    if (failure)
        std::rethrow_exception(failure);
}

// Tries to describe the copied and the encoded pictures with one record: the source's, plus the
// encoder's parameter sets under ids the source leaves free. Call it after encodeAll, since it
// works on the finished records and packets. On false neither the jobs nor `shared` has changed;
// on true the packet data is replaced, while each job.record stays as it was.
bool shareHevcDescription(std::vector<EncodeJob>& jobs, const QByteArray& sourceRecord,
                          int lengthSize, QByteArray* shared) {
    if (jobs.empty() || lengthSize < 1 || lengthSize > 4)
        return false;
    const std::optional<hevcids::Ids> ids = hevcids::unusedIds(sourceRecord);
    if (!ids)
        return false;
    const std::optional<hevcids::ParameterSets> sets =
        hevcids::parameterSetsOf(jobs.front().record);
    // The renumberer takes one set of each kind, so an encoder record with more cannot be shared.
    if (!sets || sets->vps.size() != 1 || sets->sps.size() != 1 || sets->pps.size() != 1)
        return false;
    // One renumbered group serves all jobs, so their encoders must have written identical records.
    for (const EncodeJob& job : jobs)
        if (job.record != jobs.front().record)
            return false;
    hevcids::Renumberer renumber;
    if (!renumber.init(sets->vps[0], sets->sps[0], sets->pps[0], *ids))
        return false;
    const std::optional<QByteArray> record =
        hevcids::withParameterSets(sourceRecord, {renumber.vps(), renumber.sps(), renumber.pps()});
    if (!record)
        return false;
    // In band before each encoded IDR picture: the source's parameter sets, then the
    // renumbered ones. Firefox builds a decoder from the first parameter set of each kind it
    // finds (in the description, or in band at a keyframe, which replaces them): the source's
    // first keeps the copied pictures after the run decodable, and the encoder's reach the
    // decoder in the packet itself.
    const std::optional<hevcids::ParameterSets> own = hevcids::parameterSetsOf(sourceRecord);
    if (!own)
        return false;
    // Adds a unit behind its big-endian length; false when the unit is too long for the prefix,
    // which ends the attempt.
    const auto append = [&](QByteArray& out, const QByteArray& unit) {
        if (lengthSize < 4 && unit.size() >= (qsizetype(1) << (8 * lengthSize)))
            return false;
        for (int k = lengthSize - 1; k >= 0; --k)
            out.append(char((unit.size() >> (8 * k)) & 0xff));
        out.append(unit);
        return true;
    };
    QByteArray inBand;
    for (const auto& [source, renumbered] :
         {std::pair{&own->vps, renumber.vps()}, std::pair{&own->sps, renumber.sps()},
          std::pair{&own->pps, renumber.pps()}}) {
        for (const QByteArray& u : *source)
            if (!append(inBand, u))
                return false;
        if (!append(inBand, renumbered))
            return false;
    }
    // Every packet first, so that a failure leaves the jobs as they were.
    std::vector<std::vector<QByteArray>> samples(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) {
        for (const EncodeJob::Packet& p : jobs[j].packets) {
            const auto* d = reinterpret_cast<const uint8_t*>(p.data.constData());
            const qsizetype size = p.data.size();
            // runJob put the encoder's own sets at the front of key packets; the loop below drops
            // them, and `inBand` takes their place.
            QByteArray out = p.key ? inBand : QByteArray();
            qsizetype at = 0;
            while (at < size) {
                if (at + lengthSize > size)
                    return false;
                qsizetype n = 0;
                for (int k = 0; k < lengthSize; ++k)
                    n = (n << 8) | d[at + k];
                at += lengthSize;
                // An HEVC unit has at least its two header bytes, and a length past the packet's
                // end means that the data is not what runJob wrote.
                if (n < 2 || at + n > size)
                    return false;
                const QByteArray nal(reinterpret_cast<const char*>(d + at), n);
                at += n;
                // The sets have new ids, so the units that refer to them must follow; one that
                // cannot be rewritten ends the attempt.
                const std::optional<QByteArray> unit = renumber.rewrite(nal);
                if (!unit)
                    return false;
                const int type = (uint8_t(nal[0]) >> 1) & 0x3f;
                if (type >= 32 && type <= 34)
                    continue; // the encoder's own: in `inBand`, renumbered
                if (!append(out, *unit))
                    return false;
            }
            samples[j].push_back(std::move(out));
        }
    }
    // Nothing can fail from here on except the copy into `shared`, so the packets of all jobs
    // change together.
    for (size_t j = 0; j < jobs.size(); ++j)
        for (size_t i = 0; i < jobs[j].packets.size(); ++i)
            jobs[j].packets[i].data = std::move(samples[j][i]);
    *shared = *record;
    return true;
}

} // namespace av::detail::smartcut
