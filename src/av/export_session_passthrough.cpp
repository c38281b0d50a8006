// Passthrough: the sources' own packets, frame-exact at every in and out point.
//
// MPEG-4 family with H.264 or HEVC video (or no video): each track is one continuous timeline (see
// "One continuous timeline per track" below): the frames between an in point that is not on
// an IDR picture and the next IDR picture, and those after the last clean boundary before an
// out point, are encoded again; every other sample is copied byte for byte and every sample
// is shown. One edit per track (after an empty one for the time before its first clip). An
// HEVC CRA picture is not an IDR picture here: its leading pictures refer to the GOP before.
// H.264 clips of other encoder settings (same size, chroma format, bit depth and NAL length
// size) share the track's one sample description, which holds the first clip's parameter
// sets; every copied sync sample carries its own clip's in band, in front of its slices.
// Sound: PCM is cut to the sample; other codecs at packet boundaries, each piece within half
// a packet of its place. Where an AAC-LC piece's packets follow packets of another piece
// (another source, or another place of it), the few packets around that join are encoded
// again from the decoded sources (audio_joins.h), so the decoder does not overlap two
// unrelated frames there; other sound keeps its packets whole at every join.
//
// Other video (lossless H.264): each track is copied piece by piece. A video piece
// starts at the keyframe before its in point and ends before the first packet whose decode
// time reaches the out point; its timestamps are rebased so that it follows the previous
// piece in the track's media timeline. Audio pieces keep one packet before the in point so
// the decoder has its overlap. After the file is written, each track gets one edit per piece
// (the muxer writes at most one) whose media time is the first frame the timeline shows, so
// what the decoder needs but the timeline does not show is decoded and hidden.
//
// The result is checked before it counts: it must open, each stream must last its track
// within one frame, and the video must show exactly as many frames as the timeline.
//
// The sample data of MPEG-4 sources is copied from file to file: video and AAC samples are not
// even read by the demuxer (it only says where they lie), and packets of one source from about
// the same time go out in the source's order, so its bytes are copied in long runs.
//
// WAV: PCM samples are cut at sample positions and gaps are written as silence.
#include "av/audio_joins.h"
#include "av/copy_keys.h"
#include "av/export_check.h"
#include "av/export_session_internal.h"
#include "av/mp4_edit_lists.h"
#include "av/mp4_sample_entries.h"
#include "av/payload_output.h"
#include "av/sample_file.h"
#include "av/smart_cut.h"
#include "platform/localization.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <numeric>
#include <thread>
#include <unistd.h>
#include <vector>

namespace av::detail {
namespace {

constexpr AVRational kTickBase{1, kTimescale};

// pts * tb <= ticks / 600 + half a tick: the frame is on screen at that composition time.
bool atOrBefore(int64_t pts, AVRational tb, int64_t ticks) {
    return __int128(pts) * tb.num * 2 * kTimescale <= __int128(2 * ticks + 1) * tb.den;
}
// pts * tb < ticks / 600 - half a tick: the frame starts before that time.
bool startsBefore(int64_t pts, AVRational tb, int64_t ticks) {
    return __int128(pts) * tb.num * 2 * kTimescale < __int128(2 * ticks - 1) * tb.den;
}

QString notExact(const QString& why) {
    return L("The clips cannot be copied without re-encoding: %@", {why}, "");
}

bool sameParameters(const AVCodecParameters* a, const AVCodecParameters* b) {
    if (a->codec_type != b->codec_type || a->codec_id != b->codec_id)
        return false;
    if (a->extradata_size != b->extradata_size ||
        (a->extradata_size > 0 &&
         std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) != 0))
        return false;
    if (a->codec_type == AVMEDIA_TYPE_VIDEO)
        return a->width == b->width && a->height == b->height && a->format == b->format &&
               a->profile == b->profile;
    return a->sample_rate == b->sample_rate &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->format == b->format &&
           a->bits_per_coded_sample == b->bits_per_coded_sample &&
           a->block_align == b->block_align && a->frame_size == b->frame_size;
}

// H.264 and HEVC copied into MPEG-4 need their parameter sets in the sample description;
// streams that carry them in band only (transport streams) cannot be copied exactly.
bool needsConfigurationRecord(const AVCodecParameters* p) {
    return p->codec_id == AV_CODEC_ID_H264 || p->codec_id == AV_CODEC_ID_HEVC;
}
bool hasConfigurationRecord(const AVCodecParameters* p) {
    return p->extradata_size > 0 && p->extradata[0] == 1;
}

// What the output stream copies from the first source of a track.
struct SourceInfo {
    AVCodecParameters* par = nullptr; // owned
    AVRational timeBase{1, 1};
    AVRational frameRate{0, 1};
    QByteArray displayMatrix;
    QByteArray language;
    int64_t samples = 0; // index entries within the pieces, generously counted
    int frameSize = 0;   // audio: samples per packet, as the first source's index spaces them
    bool mixed = false;  // H.264 sources with different parameter sets
    ~SourceInfo() { avcodec_parameters_free(&par); }
};

// A source as the copy reads it. The file is declared first, so the demuxer reading through it
// is closed before it.
struct SampleSource {
    std::unique_ptr<SampleFile> file;
    FormatInputPtr fmt;
    int copyFd = -1; // the output's own descriptor of the file, for copies straight from it
    // Movie fragments: the demuxer reads their boxes while it hands out samples, so it must
    // read everything it is asked for.
    bool fragmented = false;
};

SampleSource openSampleSource(const QString& path) {
    SampleSource src;
    // A file that is not there gets openSource's text for it.
    if (!QFileInfo(path).isFile())
        src.fmt = openSource(path);
    src.file = std::make_unique<SampleFile>();
    if (const int err = src.file->open(path); err < 0)
        throw QuenError(readFailure(path, err));
    src.fmt = openSource(path, src.file->io());
    return src;
}

using OpenSources = std::map<QString, SampleSource>;

// Every source of the track opens, has the stream, and agrees with the first one. The sources
// stay open in `open`, for the track's copy.
// `continuous`: for the continuous timeline, which also copies fragmented sources and H.264
// of other encoder settings.
void checkSources(const Track& track, FileType fileType, SourceInfo* info, OpenSources& open,
                  bool continuous = false) {
    const AVOutputFormat* ofmt = av_guess_format(muxerName(fileType), nullptr, nullptr);
    for (const Edit& e : track.edits) {
        if (e.isEmpty())
            continue;
        if (std::llabs(e.timelineDuration - e.sourceDuration) > 1)
            throw NotExact(notExact(L("a clip changes speed.")));
        auto it = open.find(e.sourcePath);
        if (it == open.end()) {
            // The edit-list copy reads samples without their bytes, which a fragmented file's
            // demuxer needs for the fragments' boxes: its pieces came out short and shifted.
            const bool fragmented = mp4::isFragmented(e.sourcePath);
            if (fragmented && !continuous)
                throw NotExact(notExact(L("a source is a fragmented movie.")));
            it = open.emplace(e.sourcePath, openSampleSource(e.sourcePath)).first;
            it->second.fragmented = fragmented;
        }
        AVFormatContext* in = it->second.fmt.get();
        const int si = firstStream(in, track.type);
        if (si < 0)
            throw NotExact(notExact(L("a source has no stream of this kind.")));
        AVStream* st = in->streams[si];
        const AVCodecParameters* p = st->codecpar;
        if (info->par && turnsOtherwise(info->displayMatrix, st)) // one matrix for the track
            throw NotExact(notExact(L("the clips are turned differently.")));
        if (!info->par) {
            if (!ofmt || avformat_query_codec(ofmt, p->codec_id, FF_COMPLIANCE_NORMAL) != 1)
                throw NotExact(notExact(L("the container cannot hold this codec.")));
            if (fileType != FileType::wave && needsConfigurationRecord(p) &&
                !hasConfigurationRecord(p))
                throw NotExact(notExact(L("the stream has no configuration record.")));
            info->par = avcodec_parameters_alloc();
            if (!info->par || avcodec_parameters_copy(info->par, p) < 0)
                throw QuenError(L("Out of memory."));
            info->timeBase = st->time_base;
            info->frameRate = st->avg_frame_rate;
            // The demuxer leaves a compressed track's frame size unset (only decoding the
            // stream finds it); the muxer needs it for the sample description.
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->frame_size <= 0 && p->sample_rate > 0 &&
                av_get_bits_per_sample(p->codec_id) == 0 &&
                avformat_index_get_entries_count(st) > 1) {
                const int64_t step = avformat_index_get_entry(st, 1)->timestamp -
                                     avformat_index_get_entry(st, 0)->timestamp;
                const int64_t samples = av_rescale_q(step, st->time_base, {1, p->sample_rate});
                info->frameSize = samples > 0 && samples <= 1 << 16 ? int(samples) : 0;
            }
            for (int k = 0; k < st->nb_side_data; ++k)
                if (st->side_data[k].type == AV_PKT_DATA_DISPLAYMATRIX)
                    info->displayMatrix =
                        QByteArray(reinterpret_cast<const char*>(st->side_data[k].data),
                                   qsizetype(st->side_data[k].size));
            if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
                info->language = lang->value;
        } else if (!sameParameters(info->par, p)) {
            // H.264 of another encoder setting can go on one timeline with a sample
            // description of its own, when the pictures are alike.
            const AVCodecParameters* a = info->par;
            smartcut::AvcConfig ca, cp;
            const bool alike = continuous && a->codec_id == AV_CODEC_ID_H264 &&
                               p->codec_id == AV_CODEC_ID_H264 &&
                               ca.parse(a->extradata, a->extradata_size) &&
                               cp.parse(p->extradata, p->extradata_size) &&
                               a->width == p->width && a->height == p->height &&
                               ca.pixelFormat() != AV_PIX_FMT_NONE &&
                               ca.pixelFormat() == cp.pixelFormat() &&
                               ca.lengthSize == cp.lengthSize;
            if (!alike)
                throw NotExact(notExact(L("the clips' codec settings differ.")));
            info->mixed = true;
        }
        // Room for the movie box: the source's samples around the piece.
        const int n = avformat_index_get_entries_count(st);
        const int64_t a = av_rescale_q(e.sourceStart - 30 * kTimescale, kTickBase, st->time_base);
        const int64_t b = av_rescale_q(e.sourceStart + e.sourceDuration + 5 * kTimescale, kTickBase,
                                       st->time_base);
        for (int i = 0; i < n; ++i) {
            const int64_t ts = avformat_index_get_entry(st, i)->timestamp;
            if (ts >= a && ts <= b)
                ++info->samples;
        }
    }
    // Only now that every source was compared with it: what the output streams copy.
    if (info->par && info->par->frame_size <= 0)
        info->par->frame_size = info->frameSize;
}

// An output stream with the first source's codec parameters, without the encoder's padding
// (the samples are copied as they are) and with a codec tag only where the muxer knows it.
AVStream* newStreamLike(AVFormatContext* out, const SourceInfo& info) {
    AVStream* ost = avformat_new_stream(out, nullptr);
    if (!ost || avcodec_parameters_copy(ost->codecpar, info.par) < 0)
        throw QuenError(L("Out of memory."));
    const AVCodecTag* const* tags = out->oformat->codec_tag;
    if (!tags || av_codec_get_id(tags, ost->codecpar->codec_tag) != ost->codecpar->codec_id)
        ost->codecpar->codec_tag = 0;
    ost->codecpar->initial_padding = 0;
    ost->codecpar->trailing_padding = 0;
    return ost;
}

// The first source's language and orientation, kept on the output stream.
void keepSourceFacts(AVStream* ost, const SourceInfo& info) {
    if (!info.language.isEmpty())
        av_dict_set(&ost->metadata, "language", info.language.constData(), 0);
    if (!info.displayMatrix.isEmpty()) {
        uint8_t* d = av_stream_new_side_data(ost, AV_PKT_DATA_DISPLAYMATRIX,
                                             size_t(info.displayMatrix.size()));
        if (d)
            std::memcpy(d, info.displayMatrix.constData(), size_t(info.displayMatrix.size()));
    }
}

// The muxer ran out of the room reserved for the movie box.
class MoovTooSmall : public QuenError {
public:
    using QuenError::QuenError;
};

// A sample whose bytes were not read cannot go out as stored, so they have to be read after all.
class SampleNotAsStored : public QuenError {
public:
    using QuenError::QuenError;
};

struct PieceResult {
    int64_t timelineStart = 0;
    int64_t timelineDuration = 0;
    int64_t mediaTime = 0; // output media units: first shown frame / the in point
    int64_t shownSpan = 0; // video: last shown pts - first shown pts (output units)
    int64_t nextAfter = 0; // video: next pts after the last shown one - first shown pts
    int64_t available = 0; // media from mediaTime to the end of what was copied
    int64_t shownFrames = 0;
};

// The MPEG-4 family keeps every sample whole, in one place of the file, and says which are
// sync samples.
bool storesWholeSamples(const AVFormatContext* in) {
    return std::strcmp(in->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

// Codecs whose packets the demuxer hands out exactly as the file stores them, so that their
// bytes can go to the output straight from the source file.
bool readAsStored(const AVCodecParameters* p) {
    switch (p->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
        return true;
    default:
        return false;
    }
}

// Codecs whose samples the muxer writes as they are without looking into them: their bytes
// need not be read at all. The muxer peeks at the start of an AAC sample for a stream header,
// which the zeros of a skipped read do not hold.
bool writtenUnseen(const AVCodecParameters* p) {
    if (p->codec_id == AV_CODEC_ID_AAC)
        return true;
    return (p->codec_id == AV_CODEC_ID_H264 || p->codec_id == AV_CODEC_ID_HEVC) &&
           hasConfigurationRecord(p);
}

// HEVC in MPEG-4: the type of the first picture NAL unit of a sample (length-prefixed NAL
// units, `lengthSize` bytes each prefix), or -1 when there is none.
int firstPictureNalType(const uint8_t* data, int size, int lengthSize) {
    int at = 0;
    while (at + lengthSize <= size) {
        uint32_t n = 0;
        for (int k = 0; k < lengthSize; ++k)
            n = (n << 8) | data[at + k];
        at += lengthSize;
        if (n < 2 || n > uint32_t(size - at))
            return -1;
        const int type = (data[at] >> 1) & 0x3f;
        if (type < 32)
            return type;
        at += int(n);
    }
    return -1;
}

// An HEVC clean random access picture opens a GOP whose leading pictures may refer to the
// GOP before it: copied after another piece, those refer to the wrong pictures and decode
// broken. Only instantaneous decoder refreshes and broken-link pictures open a cut cleanly.
bool keyframeOpensCut(const AVCodecParameters* par, const uint8_t* data, int size) {
    constexpr int kCraNut = 21;
    if (par->codec_id != AV_CODEC_ID_HEVC || par->extradata_size < 23)
        return true;
    const int lengthSize = (par->extradata[21] & 3) + 1;
    return firstPictureNalType(data, size, lengthSize) != kCraNut;
}

// A packet for the output, and where its bytes lie in a source file when that is known.
struct CopiedPacket {
    PacketPtr pkt;
    int fromFd = -1;
    int64_t fromPos = -1;
    bool unread = false;     // its data was never read: only the file has its bytes
    int64_t sourceTicks = 0; // its decoding time in the source
};

// Copies one track's pieces in order, one packet at a time (streaming: nothing of a piece
// is held beyond the few packets of its start). Each source is opened once for the track
// and kept for its later pieces. With `payloads`, samples that the muxer writes unseen are
// not read: `payloads` copies them from the source file itself.
class TrackCopier {
public:
    TrackCopier(const Track& track, AVStream* ost, OpenSources sources, PayloadOutput* payloads)
        : m_track(track), m_ost(ost), m_open(std::move(sources)), m_payloads(payloads) {
        for (const Edit& e : track.edits)
            if (!e.isEmpty())
                m_pieces.append(e);
    }

    // The next packet in output timestamps, or null when the track is done.
    AVPacket* peek() {
        while (m_held.empty() && !m_done)
            advance();
        return m_held.empty() ? nullptr : m_held.front().pkt.get();
    }
    const CopiedPacket& front() const { return m_held.front(); }
    CopiedPacket take() {
        CopiedPacket p = std::move(m_held.front());
        m_held.pop_front();
        return p;
    }
    int64_t position() const { return m_position; }
    const QList<PieceResult>& results() const { return m_results; }

private:
    bool isVideo() const { return m_track.type == MediaType::video; }

    void advance() {
        if (!m_in) {
            if (m_next >= m_pieces.size()) {
                m_done = true;
                return;
            }
            openPiece(m_pieces[m_next++]);
            return;
        }
        PacketPtr pkt = makePacket();
        const int err = av_read_frame(m_in, pkt.get());
        if (err == AVERROR_EOF) {
            finishPiece();
            return;
        }
        if (err < 0)
            throw QuenError(readFailure(m_piece.sourcePath, err));
        if (pkt->stream_index != m_si)
            return;
        if (!acceptInPiece(pkt.get())) {
            finishPiece();
            return;
        }
        push(std::move(pkt));
    }

    // Whether the packet still belongs to the current piece.
    bool acceptInPiece(const AVPacket* p) const {
        const int64_t outTicks = m_piece.sourceStart + m_piece.sourceDuration;
        if (isVideo())
            return startsBefore(p->dts, m_tb, outTicks); // pts >= dts: later packets show later
        return startsBefore(p->pts, m_tb, outTicks);
    }

    int64_t duration(const AVPacket* p) const {
        if (p->duration > 0)
            return p->duration;
        if (isVideo()) {
            const AVRational fr = m_in->streams[m_si]->avg_frame_rate;
            return fr.num > 0 && fr.den > 0
                       ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(fr), m_tb))
                       : 1;
        }
        const int fs = m_in->streams[m_si]->codecpar->frame_size;
        return fs > 0
                   ? std::max<int64_t>(
                         1, av_rescale_q(fs, {1, m_in->streams[m_si]->codecpar->sample_rate}, m_tb))
                   : 1;
    }

    PacketPtr readStreamPacket() {
        for (;;) {
            PacketPtr pkt = makePacket();
            const int err = av_read_frame(m_in, pkt.get());
            if (err == AVERROR_EOF)
                return nullptr;
            if (err < 0)
                throw QuenError(readFailure(m_piece.sourcePath, err));
            if (pkt->stream_index == m_si)
                return pkt;
        }
    }

    void openPiece(const Edit& e) {
        m_piece = e;
        SampleSource& slot = m_open[e.sourcePath];
        if (!slot.fmt)
            slot = openSampleSource(e.sourcePath);
        m_in = slot.fmt.get();
        m_file = slot.file.get();
        m_copyFd = -1;
        if (storesWholeSamples(m_in)) {
            // Packets are read straight into their own memory, and the reads of one track
            // skip the other's samples instead of filling a buffer with them. They go out as
            // stored: no parser looks into them (it would only add keyframe marks of its own
            // to those of the file's sync table, and pieces start at the file's).
            m_in->pb->direct = 1;
            m_in->flags |= AVFMT_FLAG_NOPARSE;
        }
        m_si = firstStream(m_in, m_track.type);
        if (m_si < 0)
            throw NotExact(notExact(L("a source has no stream of this kind.")));
        const AVCodecParameters* par = m_in->streams[m_si]->codecpar;
        if (m_payloads && storesWholeSamples(m_in) && readAsStored(par)) {
            if (slot.copyFd < 0)
                slot.copyFd = m_payloads->adoptSource(slot.file->fd());
            m_copyFd = slot.copyFd;
        }
        // Only this track's samples are read from this source, and the bytes of samples the
        // muxer writes unseen are not needed when the output copies them from the file.
        m_unread = m_copyFd >= 0 && writtenUnseen(par);
        slot.file->setSkipping(m_unread);
        for (unsigned i = 0; i < m_in->nb_streams; ++i)
            m_in->streams[i]->discard = int(i) == m_si ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        m_tb = m_in->streams[m_si]->time_base;
        m_ptsSeen.clear();
        m_maxPts = m_maxDts = INT64_MIN;
        m_lastDur = 1;
        m_d0 = AV_NOPTS_VALUE;
        m_started = false;
        const int64_t inTs = av_rescale_q(e.sourceStart, kTickBase, m_tb);
        const AVStream* st = m_in->streams[m_si];
        const int64_t firstTs =
            avformat_index_get_entries_count(st) > 0
                ? avformat_index_get_entry(const_cast<AVStream*>(st), 0)->timestamp
                : INT64_MIN;
        const int64_t second = std::max<int64_t>(1, av_rescale_q(1, {1, 1}, m_tb));
        int64_t target = inTs;
        for (int attempt = 0; attempt < 12; ++attempt) {
            const bool last = attempt == 11;
            const int64_t seekTo = last ? INT64_MIN / 2 : target;
            if (av_seek_frame(m_in, m_si, seekTo, AVSEEK_FLAG_BACKWARD) < 0 &&
                av_seek_frame(m_in, m_si, seekTo, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0 &&
                !last)
                throw QuenError(readFailure(e.sourcePath, AVERROR(EIO)));
            PacketPtr first = readStreamPacket();
            if (!first) {
                if (last || target <= firstTs) {
                    finishPiece(); // nothing at or after the in point: the piece is empty
                    return;
                }
                target -= second;
                continue;
            }
            if (first->dts == AV_NOPTS_VALUE || first->pts == AV_NOPTS_VALUE)
                throw NotExact(notExact(L("a source's packets have no timestamps.")));
            const bool atStart = first->dts <= firstTs;
            if (isVideo()) {
                const bool ok =
                    (first->flags & AV_PKT_FLAG_KEY) && atOrBefore(first->pts, m_tb, e.sourceStart);
                if (ok || (last && (first->flags & AV_PKT_FLAG_KEY))) {
                    if (m_lastOutDts != INT64_MIN && !opensCutCleanly(first.get()))
                        throw NotExact(
                            notExact(L("a clip starts at a picture that cannot open a cut.")));
                    push(std::move(first));
                    return;
                }
            } else {
                // An audio piece starts with the packet before the one holding the in point.
                std::deque<PacketPtr> run;
                const bool before = first->pts + duration(first.get()) <= inTs;
                if (before || atStart || last) {
                    run.push_back(std::move(first));
                    while (run.back()->pts + duration(run.back().get()) <= inTs) {
                        PacketPtr n = readStreamPacket();
                        if (!n)
                            break;
                        run.push_back(std::move(n));
                        if (run.size() > 2)
                            run.pop_front();
                    }
                    for (PacketPtr& p : run) {
                        if (!acceptInPiece(p.get()))
                            break;
                        push(std::move(p));
                    }
                    if (!m_started)
                        finishPiece();
                    return;
                }
            }
            target = std::min(target, first->dts) - second;
        }
        throw NotExact(notExact(L("no keyframe before an in point.")));
    }

    // Whether the keyframe `p` of the current source can follow another piece.
    bool opensCutCleanly(const AVPacket* p) const {
        const AVCodecParameters* par = m_in->streams[m_si]->codecpar;
        if (par->codec_id != AV_CODEC_ID_HEVC || p->size <= 0)
            return true;
        if (!m_unread)
            return keyframeOpensCut(par, p->data, p->size);
        // Its bytes were not read: they are read here, from where the demuxer says they are.
        QByteArray bytes(p->size, Qt::Uninitialized);
        if (p->pos < 0 || ::pread(m_file->fd(), bytes.data(), size_t(bytes.size()),
                                  off_t(p->pos)) != ssize_t(bytes.size()))
            throw QuenError(readFailure(m_piece.sourcePath, AVERROR(EIO)));
        return keyframeOpensCut(par, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                int(bytes.size()));
    }

    void push(PacketPtr p) {
        if (p->dts == AV_NOPTS_VALUE || p->pts == AV_NOPTS_VALUE)
            throw NotExact(notExact(L("a source's packets have no timestamps.")));
        if (!m_started) {
            m_started = true;
            m_d0 = p->dts;
        }
        const int64_t dur = duration(p.get());
        m_ptsSeen.push_back(p->pts);
        if (p->pts >= m_maxPts) {
            m_maxPts = p->pts;
            m_lastDur = dur;
        }
        m_maxDts = std::max(m_maxDts, p->dts);
        const AVRational otb = m_ost->time_base;
        const int64_t dts = m_cursor + av_rescale_q(p->dts - m_d0, m_tb, otb);
        const int64_t pts = m_cursor + av_rescale_q(p->pts - m_d0, m_tb, otb);
        if (dts <= m_lastOutDts || pts < dts)
            throw NotExact(notExact(L("a source's timestamps are out of order.")));
        m_lastOutDts = dts;
        const int64_t into = av_rescale_q(p->pts, m_tb, kTickBase) - m_piece.sourceStart;
        m_position = m_piece.timelineStart + std::clamp<int64_t>(into, 0, m_piece.timelineDuration);
        av_packet_free_side_data(p.get());
        const int64_t from = m_copyFd >= 0 && p->size > 0 ? p->pos : -1;
        const int64_t sourceTicks = av_rescale_q(p->dts, m_tb, kTickBase);
        if (m_unread && p->size > 0 && from < 0)
            throw SampleNotAsStored(readFailure(m_piece.sourcePath, AVERROR_BUG));
        p->dts = dts;
        p->pts = pts;
        p->duration = av_rescale_q(dur, m_tb, otb);
        p->pos = -1;
        p->flags &= ~(AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT);
        p->stream_index = m_ost->index;
        m_held.push_back(
            {std::move(p), from >= 0 ? m_copyFd : -1, from, from >= 0 && m_unread, sourceTicks});
    }

    void finishPiece() {
        m_in = nullptr;
        if (!m_started)
            return;
        const AVRational otb = m_ost->time_base;
        auto rel = [&](int64_t ts) { return av_rescale_q(ts - m_d0, m_tb, otb); };
        PieceResult r;
        r.timelineStart = m_piece.timelineStart;
        r.timelineDuration = m_piece.timelineDuration;
        const int64_t end = m_cursor + std::max(rel(m_maxPts), rel(m_maxDts)) +
                            std::max<int64_t>(1, av_rescale_q(m_lastDur, m_tb, otb));
        if (isVideo()) {
            const int64_t outTicks = m_piece.sourceStart + m_piece.sourceDuration;
            int64_t first = INT64_MIN;
            int64_t lowest = INT64_MAX;
            for (int64_t pts : m_ptsSeen) {
                if (atOrBefore(pts, m_tb, m_piece.sourceStart))
                    first = std::max(first, pts);
                lowest = std::min(lowest, pts);
            }
            if (first == INT64_MIN)
                first = lowest;
            int64_t lastShown = INT64_MIN, count = 0;
            for (int64_t pts : m_ptsSeen)
                if (pts >= first && startsBefore(pts, m_tb, outTicks)) {
                    lastShown = std::max(lastShown, pts);
                    ++count;
                }
            if (count > 0) {
                int64_t next = INT64_MAX;
                for (int64_t pts : m_ptsSeen)
                    if (pts > lastShown)
                        next = std::min(next, pts);
                r.mediaTime = m_cursor + rel(first);
                r.shownSpan = rel(lastShown) - rel(first);
                r.nextAfter = next == INT64_MAX ? end - r.mediaTime : rel(next) - rel(first);
                r.available = end - r.mediaTime;
                r.shownFrames = count;
                m_results.append(r);
            }
        } else {
            const int64_t inTs = av_rescale_q(m_piece.sourceStart, kTickBase, m_tb);
            r.mediaTime = m_cursor + rel(std::max(inTs, m_d0));
            r.available = end - r.mediaTime;
            if (r.available > 0)
                m_results.append(r);
        }
        m_cursor = end;
        m_started = false;
    }

    const Track& m_track;
    AVStream* m_ost;
    QList<Edit> m_pieces;
    qsizetype m_next = 0;
    OpenSources m_open;
    Edit m_piece;
    PayloadOutput* m_payloads = nullptr;
    AVFormatContext* m_in = nullptr; // the current piece's source, one of m_open
    SampleFile* m_file = nullptr;    // the file it reads
    int m_copyFd = -1;               // its descriptor for copies from it, or -1
    bool m_unread = false;           // its samples' bytes are not read
    int m_si = -1;
    AVRational m_tb{1, 1};
    std::deque<CopiedPacket> m_held;
    bool m_done = false;
    bool m_started = false;
    int64_t m_d0 = AV_NOPTS_VALUE;
    int64_t m_cursor = 0; // where the current piece starts in the output media timeline
    int64_t m_lastOutDts = INT64_MIN;
    std::vector<int64_t> m_ptsSeen;
    int64_t m_maxPts = INT64_MIN, m_maxDts = INT64_MIN, m_lastDur = 1;
    int64_t m_position = 0;
    QList<PieceResult> m_results;
};

struct TrackPlan {
    const Track* track = nullptr;
    AVStream* ost = nullptr;
    std::unique_ptr<TrackCopier> copier;
};

int64_t toMovie(int64_t ticks, uint32_t movieTs) {
    return av_rescale(ticks, movieTs, kTimescale);
}

// One edit per piece, empty edits for gaps, in the movie timescale; the video edits are
// stretched or shortened (within the frames they show) to stay on the timeline's grid.
QList<mp4::EditEntry> editsFor(const TrackPlan& plan, uint32_t movieTs, int64_t* shownFrames) {
    QList<mp4::EditEntry> edits;
    const AVRational otb = plan.ost->time_base;
    auto mediaToMovie = [&](int64_t v) { return av_rescale_q(v, otb, {1, int(movieTs)}); };
    int64_t placed = 0;
    *shownFrames = 0;
    for (const PieceResult& r : plan.copier->results()) {
        const int64_t start = toMovie(r.timelineStart, movieTs);
        if (start > placed) {
            edits.append({start - placed, -1});
            placed = start;
        }
        const int64_t want = toMovie(r.timelineStart + r.timelineDuration, movieTs) - placed;
        int64_t d;
        if (plan.track->type == MediaType::video) {
            const int64_t lo = mediaToMovie(r.shownSpan) + 1;
            const int64_t hi = std::max(lo, mediaToMovie(r.nextAfter));
            d = std::clamp(want, lo, hi);
            *shownFrames += r.shownFrames;
        } else {
            d = std::min(want, mediaToMovie(r.available));
            if (d <= 0)
                continue;
        }
        edits.append({d, r.mediaTime});
        placed += d;
    }
    const int64_t end = toMovie(plan.track->duration(), movieTs);
    if (!edits.isEmpty() && end > placed + 1 && plan.track->edits.last().isEmpty())
        edits.append({end - placed, -1});
    return edits;
}

// An upper bound for the size of the movie box, so the muxer can reserve room for it in
// front of the media (fast start without moving the data).
int64_t moovReserve(const QList<int64_t>& samplesPerTrack, qsizetype edits) {
    int64_t bytes = 64 * 1024 + edits * 24;
    for (int64_t n : samplesPerTrack)
        bytes += 4096 + n * 40;
    return std::min<int64_t>(bytes * 2, INT32_MAX / 2);
}

// Reads the finished file's edit lists back and compares each piece's place with the
// timeline's: one edit per piece with no empty time between, each starting where its piece
// starts (within a frame for video, a tick for sound), lasting as long within the stream's
// tolerance, and showing the media the copy put there. A total length that matches can hide
// pieces that came out short or shifted; this cannot.
void verifyPieces(const QString& path, uint32_t movieTs, const std::vector<TrackPlan>& plans,
                  const QList<mp4::TrackEdits>& planned, const QList<Expect>& expect) {
    const auto mismatch = [] {
        return QuenError(L("The exported file does not match the timeline."));
    };
    uint32_t readTs = 0;
    const QList<mp4::TrackEdits> written = mp4::readEditLists(path, &readTs);
    if (readTs != movieTs)
        throw mismatch();
    for (size_t i = 0; i < plans.size(); ++i) {
        const TrackPlan& p = plans[i];
        const auto it = std::find_if(written.begin(), written.end(), [&](const mp4::TrackEdits& t) {
            return t.trackID == planned[qsizetype(i)].trackID;
        });
        if (it == written.end())
            throw mismatch();
        QList<Edit> pieces;
        for (const Edit& e : p.track->edits)
            if (!e.isEmpty())
                pieces.append(e);
        const QList<PieceResult>& results = p.copier->results();
        const QList<mp4::EditEntry>& edits = it->edits;
        if (results.size() != pieces.size() || edits.size() != pieces.size())
            throw mismatch();
        const bool video = p.track->type == MediaType::video;
        const int64_t frame = video ? toMovie(expect[int(i)].toleranceTicks, movieTs) : 0;
        const int64_t startTolerance = video ? frame : toMovie(1, movieTs) + 1;
        const int64_t lengthTolerance = toMovie(expect[int(i)].toleranceTicks, movieTs);
        int64_t at = 0;
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            const mp4::EditEntry& e = edits[k];
            if (e.mediaTime != results[k].mediaTime ||
                std::llabs(at - toMovie(pieces[k].timelineStart, movieTs)) > startTolerance ||
                std::llabs(e.segmentDuration - toMovie(pieces[k].timelineDuration, movieTs)) >
                    lengthTolerance)
                throw mismatch();
            at += e.segmentDuration;
        }
    }
}

// The muxer for the file type, with no file yet.
void allocOutput(const ExportSession& s, FormatOutputPtr* out) {
    AVFormatContext* raw = nullptr;
    const QByteArray path = s.destination().toUtf8();
    const int err =
        avformat_alloc_output_context2(&raw, nullptr, muxerName(s.fileType()), path.constData());
    if (err < 0 || !raw)
        throw QuenError(writeFailure(s.destination(), err < 0 ? err : AVERROR(EINVAL)));
    out->reset(raw);
}

// The movie's output, writing the sample data through `payloads`.
void openMovieOutput(const ExportSession& s, PayloadOutput& payloads, FormatOutputPtr* out) {
    allocOutput(s, out);
    const int err = payloads.open(s.destination());
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));
    (*out)->pb = payloads.io();
    (*out)->flags |= AVFMT_FLAG_CUSTOM_IO;
}

void openOutput(const ExportSession& s, FormatOutputPtr* out) {
    allocOutput(s, out);
    const QByteArray path = s.destination().toUtf8();
    const int err = avio_open(&(*out)->pb, ("file:" + path).constData(), AVIO_FLAG_WRITE);
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));
}

bool isPcm(AVCodecID id);

// ---- One continuous timeline per track --------------------------------------------------
//
// H.264 and HEVC video (and any sound) of the MPEG-4 family is written as one increasing run of
// samples per track, every one of them shown: where a piece's in point is not on an IDR
// picture, the frames from the in point to the next IDR are decoded and encoded again as a
// closed GOP, and where its out point would cut into frames that copied samples still need,
// the frames from the last clean boundary to the out point are. Everything between is copied
// byte for byte. One edit per track hides only the reorder delay (video) or the decoder's
// priming and the first piece's offset into its first packet (sound), after an empty edit
// for the time before the track's first clip.
//
// Encoded HEVC frames: x265 cannot choose its parameter sets' ids, so they are renumbered
// after encoding to ids the source does not use and added to the source's configuration
// record, as H.264's are: the track keeps one sample description, and a reader that keeps
// to one (a remux to Matroska, the browsers, VLC) decodes every frame with its own parameter
// sets. Before each encoded IDR picture the source's parameter sets and then the renumbered
// ones also go in band (Firefox builds its decoder from the first of each kind it finds, and
// the encoder's reach it in the packet). Where the encoder's output cannot be renumbered,
// each run of encoded frames points at a sample description of its own instead, and such a
// reader decodes the copied IDR picture after it with the encoder's parameter sets.
//
// H.264 clips of several encoder settings: one sample description for the track, with the first
// clip's parameter sets and the encoder's (whose ids no clip uses). Readers differ on a change
// of description within a track (several stop or show a decode error there, and a remux keeps
// only the first), but all of them take parameter sets in band: each copied sync sample gets
// its own clip's SPS and PPS in front of its slices, which stay as stored. That covers the
// first sample after each switch (a piece's copied run starts at an IDR picture) and every
// place a seek starts decoding.
//
// Video times: the track's time base is the least common multiple of the sources' and the
// timeline's (1/600 s), so every frame's slot on the timeline is an exact integer. A frame
// shows at its slot: the piece's start plus its time after the in point, or the piece's start
// for the frame on screen at an in point that lies between frames (which then shows only the
// rest of its time), and lasts until the next frame's slot.

struct OutSample {
    int64_t slot = 0;    // presentation time in the track's media, before the reorder delay
    int64_t dts = 0;     // final decode time
    int64_t pts = 0;     // final presentation time
    int64_t duration = 0;
    int fd = -1;         // copied: the source's descriptor for reads, and where the bytes lie
    int copyFd = -1;     // the output's descriptor of that file, or -1
    bool unseen = false; // the muxer writes it without looking into it
    int64_t pos = -1;
    int size = 0;
    QByteArray data;   // encoded
    QByteArray prefix; // copied with these NAL units in front: its source's parameter sets
    bool key = false;
    int64_t sourceTicks = 0; // where it lies in its source, for writing in the source's order
};

struct ContinuousTrack {
    const Track* track = nullptr;
    AVStream* ost = nullptr; // until the muxer is closed
    uint32_t trackID = 0;
    AVRational timeBase{1, 1};
    int64_t leadIn = 0;    // ticks before the first clip
    int64_t mediaTime = 0; // of the one media edit
    int64_t mediaLength = 0; // of the media edit, in the track's time base
    std::vector<OutSample> samples;
    std::vector<int64_t> pieceStarts; // sound: where each piece's first sample goes (media)
    // Video of several encoder settings: the configuration records and which samples use each.
    QList<QByteArray> records;
    QList<mp4::SampleDescriptionRange> descriptions;
    size_t next = 0;
    int64_t encodedFrames = 0;
    int nalLengthSize = 0; // video: of the samples' NAL units
};

int64_t lcm64(int64_t a, int64_t b) {
    return a / std::gcd(a, b) * b;
}

// The samples of one stream from the sync sample at or before `fromTicks` (video) or a second
// before it (sound) on, as stored, until `stop` says so or the stream ends. Only the demuxer's
// index is read, never the samples' bytes.
template <typename Stop>
std::vector<smartcut::SourceSample> readSamples(SampleSource& src, int si, int64_t fromTicks,
                                                bool video, Stop stop) {
    AVFormatContext* in = src.fmt.get();
    in->pb->direct = 1;
    in->flags |= AVFMT_FLAG_NOPARSE;
    src.file->setSkipping(!src.fragmented);
    for (unsigned i = 0; i < in->nb_streams; ++i)
        in->streams[i]->discard = int(i) == si ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream* st = in->streams[si];
    const AVRational tb = st->time_base;
    const int64_t second = std::max<int64_t>(1, av_rescale_q(1, {1, 1}, tb));
    const AVRational fr = st->avg_frame_rate;
    const int64_t frameDur = video && fr.num > 0 && fr.den > 0
                                 ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(fr), tb))
                                 : 1;
    const int fs = st->codecpar->frame_size;
    const int64_t packetDur =
        fs > 0 ? std::max<int64_t>(1, av_rescale_q(fs, {1, std::max(1, st->codecpar->sample_rate)}, tb))
               : 1;
    int64_t target = av_rescale_q(fromTicks, kTickBase, tb) - (video ? 0 : second);
    PacketPtr pkt = makePacket();
    auto readOne = [&]() -> bool {
        for (;;) {
            av_packet_unref(pkt.get());
            const int err = av_read_frame(in, pkt.get());
            if (err == AVERROR_EOF)
                return false;
            if (err < 0)
                throw QuenError(readFailure(QString::fromUtf8(in->url), err));
            if (pkt->stream_index != si)
                continue;
            if (pkt->dts == AV_NOPTS_VALUE || pkt->pts == AV_NOPTS_VALUE)
                throw NotExact(notExact(L("a source's packets have no timestamps.")));
            return true;
        }
    };
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt >= 11;
        const int64_t seekTo = last ? INT64_MIN / 2 : target;
        if (av_seek_frame(in, si, seekTo, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(in, si, seekTo, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0 && !last)
            throw QuenError(readFailure(QString::fromUtf8(in->url), AVERROR(EIO)));
        if (!readOne()) {
            if (last)
                return {};
            target -= second;
            continue;
        }
        const bool ok = !video || ((pkt->flags & AV_PKT_FLAG_KEY) &&
                                   atOrBefore(pkt->pts, tb, fromTicks));
        if (ok || last)
            break;
        target = std::min(target, pkt->dts) - second;
    }
    std::vector<smartcut::SourceSample> out;
    do {
        smartcut::SourceSample s;
        s.pts = pkt->pts;
        s.dts = pkt->dts;
        s.duration = pkt->duration; // when unknown, until the next sample (below)
        s.pos = pkt->pos;
        s.size = pkt->size;
        s.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        if (s.size > 0 && s.pos < 0)
            throw SampleNotAsStored(readFailure(QString::fromUtf8(in->url), AVERROR_BUG));
        out.push_back(s);
        if (stop(out.back()))
            break;
    } while (readOne());
    // Sound samples follow each other; the demuxer of a fragmented file leaves some lengths
    // unsaid.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].duration > 0)
            continue;
        if (!video && i + 1 < out.size() && out[i + 1].pts > out[i].pts)
            out[i].duration = out[i + 1].pts - out[i].pts;
        else if (i > 0)
            out[i].duration = out[i - 1].duration;
        else
            out[i].duration = video ? frameDur : packetDur;
    }
    return out;
}

// Whether the composition can be written on one continuous timeline here: MPEG-4 family
// sources, and video (if any) in H.264 or HEVC (8 or 10 bits) with a configuration record.
bool continuousApplies(const QList<const Track*>& tracks, const QList<SourceInfo*>& infos,
                       const std::vector<OpenSources>& sources) {
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const AVCodecParameters* p = infos[i]->par;
        if (!p)
            return false;
        if (tracks[i]->type == MediaType::video) {
            smartcut::AvcConfig config;
            const bool h264 = p->codec_id == AV_CODEC_ID_H264 && hasConfigurationRecord(p) &&
                              config.parse(p->extradata, p->extradata_size) &&
                              config.allowsSmartCut();
            const bool hevc =
                p->codec_id == AV_CODEC_ID_HEVC &&
                smartcut::hevcLengthSize(p->extradata, p->extradata_size) > 0 &&
                smartcut::hevcPixelFormat(p->extradata, p->extradata_size) != AV_PIX_FMT_NONE;
            if (!h264 && !hevc)
                return false;
        }
        if (infos[i]->timeBase.num != 1)
            return false;
        for (const auto& [path, src] : sources[size_t(i)])
            if (!storesWholeSamples(src.fmt.get()))
                return false;
    }
    return true;
}

int64_t leadInOf(const Track& t) {
    for (const Edit& e : t.edits)
        if (!e.isEmpty())
            return e.timelineStart;
    return 0;
}

// Plans the video track: which samples are copied, which frames are encoded again, and each
// one's slot. Sets the output's configuration record when frames are encoded.
void planVideo(ContinuousTrack& ct, const SourceInfo& info, OpenSources& open,
               PayloadOutput* payloads, AVCodecParameters* outPar) {
    using smartcut::SourceSample;
    const bool hevc = info.par->codec_id == AV_CODEC_ID_HEVC;
    smartcut::AvcConfig config;
    if (hevc)
        config.lengthSize = smartcut::hevcLengthSize(info.par->extradata, info.par->extradata_size);
    if (hevc ? config.lengthSize <= 0 : !config.parse(info.par->extradata, info.par->extradata_size))
        throw NotExact(notExact(L("the stream has no configuration record.")));
    ct.nalLengthSize = config.lengthSize;
    const AVRational otb = ct.timeBase;
    struct Segment {
        int job = -1; // encoded, or copied samples [from, to) of `samples`
        size_t from = 0, to = 0;
    };
    struct PiecePlan {
        SampleSource* src = nullptr;
        const AVCodecParameters* par = nullptr; // its source's stream
        int settings = 0;                       // index into `sourceSettings`
        AVRational tb{1, 1};
        int64_t startOut = 0; // the piece's start in the track's media
        int64_t inOut = 0;    // its in point in output units
        int64_t firstShown = 0; // source pts of the frame shown at the in point
        std::vector<SourceSample> samples;
        std::vector<Segment> segments;
        QString path;
    };
    std::vector<PiecePlan> plans;
    // The descriptions' configuration records: the first source's, and HEVC encoded runs' own.
    QList<QByteArray> sourceRecords;
    // H.264: each distinct encoder setting of the sources (its configuration record, the first
    // source's first), and taken apart.
    QList<QByteArray> sourceSettings;
    QList<smartcut::AvcConfig> sourceConfigs;
    sourceRecords.append(QByteArray(reinterpret_cast<const char*>(info.par->extradata),
                                    info.par->extradata_size));
    sourceSettings.append(sourceRecords.front());
    sourceConfigs.append(config);
    std::vector<smartcut::EncodeJob> jobs;
    std::vector<size_t> jobPiece;
    bool reorders = false;
    for (const Edit& e : ct.track->edits) {
        if (e.isEmpty())
            continue;
        SampleSource& src = open[e.sourcePath];
        if (!src.fmt)
            src = openSampleSource(e.sourcePath);
        const int si = firstStream(src.fmt.get(), MediaType::video);
        if (si < 0)
            throw NotExact(notExact(L("a source has no stream of this kind.")));
        const AVRational tb = src.fmt->streams[si]->time_base;
        const AVCodecParameters* par = src.fmt->streams[si]->codecpar;
        const QByteArray record(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
        int settingsIndex = int(sourceSettings.indexOf(record));
        if (settingsIndex < 0) {
            if (hevc)
                throw NotExact(notExact(L("the clips' codec settings differ.")));
            smartcut::AvcConfig other;
            if (!other.parse(par->extradata, par->extradata_size) || !other.allowsSmartCut() ||
                other.lengthSize != config.lengthSize)
                throw NotExact(notExact(L("the clips' codec settings differ.")));
            settingsIndex = int(sourceSettings.size());
            sourceSettings.append(record);
            sourceConfigs.append(other);
        }
        const int fd = src.file->fd();
        const int64_t outTicks = e.sourceStart + e.sourceDuration;
        std::vector<SourceSample> samples =
            readSamples(src, si, e.sourceStart, true, [&](SourceSample& s) {
                if (!s.key)
                    return false;
                s.idr = hevc ? smartcut::hevcSampleIsIdr(fd, s.pos, s.size, config.lengthSize)
                             : smartcut::sampleIsIdr(fd, s.pos, s.size, config.lengthSize);
                return s.idr && !startsBefore(s.pts, tb, outTicks);
            });
        PiecePlan plan;
        plan.src = &src;
        plan.par = par;
        plan.settings = settingsIndex;
        plan.tb = tb;
        plan.path = e.sourcePath;
        plan.startOut = av_rescale_q(e.timelineStart - ct.leadIn, kTickBase, otb);
        plan.inOut = av_rescale_q(e.sourceStart, kTickBase, otb);
        const size_t n = samples.size();
        for (size_t i = 1; i < n; ++i)
            reorders = reorders || samples[i].pts < samples[i - 1].pts;
        int64_t firstShown = INT64_MIN, lowest = INT64_MAX;
        for (const SourceSample& s : samples) {
            if (atOrBefore(s.pts, tb, e.sourceStart))
                firstShown = std::max(firstShown, s.pts);
            lowest = std::min(lowest, s.pts);
        }
        if (firstShown == INT64_MIN)
            firstShown = lowest;
        plan.firstShown = firstShown;
        const auto shown = [&](const SourceSample& s) {
            return s.pts >= firstShown && startsBefore(s.pts, tb, outTicks);
        };
        size_t c0 = n, c1 = n;
        for (size_t i = 0; i < n && c0 == n; ++i)
            if (samples[i].idr && shown(samples[i]))
                c0 = i;
        if (c0 < n) {
            std::vector<int64_t> sufmin(n + 1, INT64_MAX);
            for (size_t i = n; i-- > 0;)
                sufmin[i] = std::min(sufmin[i + 1], samples[i].pts);
            int64_t prefmax = INT64_MIN;
            c1 = c0;
            for (size_t b = c0 + 1; b <= n; ++b) {
                prefmax = std::max(prefmax, samples[b - 1].pts);
                if (!startsBefore(prefmax, tb, outTicks))
                    break;
                if (prefmax < sufmin[b])
                    c1 = b;
            }
        }
        // The frames before the copy (from the in point) and after it (to the out point).
        std::vector<size_t> head, tail;
        for (size_t i = 0; i < n; ++i) {
            if (!shown(samples[i]) || (i >= c0 && i < c1))
                continue;
            (c0 < n && i >= c1 ? tail : head).push_back(i);
        }
        auto addJob = [&](const std::vector<size_t>& frames) {
            smartcut::EncodeJob job;
            job.path = e.sourcePath;
            job.source = par;
            job.timeBase = tb;
            size_t firstDecode = frames.front(), lastDecode = frames.front();
            int64_t minPts = INT64_MAX;
            for (size_t i : frames) {
                firstDecode = std::min(firstDecode, i);
                lastDecode = std::max(lastDecode, i);
                minPts = std::min(minPts, samples[i].pts);
                job.wanted.push_back(samples[i].pts);
            }
            std::sort(job.wanted.begin(), job.wanted.end());
            // Decoding starts at the last sync sample that shows no later than the first
            // frame wanted: the pictures from there on need nothing before it.
            size_t from = 0;
            for (size_t i = firstDecode + 1; i-- > 0;)
                if (samples[i].key && samples[i].pts <= minPts) {
                    from = i;
                    break;
                }
            job.decode.assign(samples.begin() + qsizetype(from),
                              samples.begin() + qsizetype(lastDecode + 1));
            plan.segments.push_back({int(jobs.size()), 0, 0});
            jobPiece.push_back(plans.size());
            jobs.push_back(std::move(job));
        };
        if (!head.empty())
            addJob(head);
        if (c0 < n && c1 > c0)
            plan.segments.push_back({-1, c0, c1});
        if (!tail.empty())
            addJob(tail);
        plan.samples = std::move(samples);
        plans.push_back(std::move(plan));
    }

    std::vector<int> jobRecord(jobs.size(), -1); // HEVC: each job's record in sourceRecords
    if (!jobs.empty() && hevc) {
        smartcut::EncodeSettings settings;
        settings.source = info.par;
        settings.frameRate = info.frameRate;
        settings.reorders = reorders;
        settings.crf = 12;
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        smartcut::encodeAll(jobs, settings, config.lengthSize, {}, cores);
        // All sources share one record here; the encoded frames join it when their
        // parameter sets can be renumbered, and get descriptions of their own otherwise.
        QByteArray shared;
        if (smartcut::shareHevcDescription(jobs, sourceRecords.front(), config.lengthSize,
                                           &shared)) {
            av_freep(&outPar->extradata);
            outPar->extradata_size = 0;
            outPar->extradata = static_cast<uint8_t*>(
                av_mallocz(size_t(shared.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!outPar->extradata)
                throw QuenError(L("Out of memory."));
            std::memcpy(outPar->extradata, shared.constData(), size_t(shared.size()));
            outPar->extradata_size = int(shared.size());
            sourceRecords.front() = shared;
        } else {
            for (size_t j = 0; j < jobs.size(); ++j) {
                qsizetype r = sourceRecords.indexOf(jobs[j].record);
                if (r < 0) {
                    r = sourceRecords.size();
                    sourceRecords.append(jobs[j].record);
                }
                jobRecord[j] = int(r);
            }
        }
    } else if (!jobs.empty()) {
        smartcut::EncodeSettings settings;
        settings.source = info.par;
        settings.frameRate = info.frameRate;
        settings.reorders = reorders;
        // An id that no source's parameter sets use.
        settings.parameterSetId = -1;
        for (int id = 1; id < 32 && settings.parameterSetId < 0; ++id) {
            bool free = true;
            for (const smartcut::AvcConfig& c : sourceConfigs)
                free = free && !c.usesId(id);
            if (free)
                settings.parameterSetId = id;
        }
        if (settings.parameterSetId < 0)
            throw NotExact(notExact(L("the frames at a cut cannot be encoded again.")));
        QByteArray sps, pps;
        smartcut::encoderParameterSets(settings, &sps, &pps);
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        smartcut::encodeAll(jobs, settings, config.lengthSize, sps, cores);
        for (smartcut::AvcConfig& c : sourceConfigs) {
            c.sps.append(sps);
            c.pps.append(pps);
        }
        sourceRecords.front() = sourceConfigs.front().serialize();
        const QByteArray avcc = sourceRecords.front();
        av_freep(&outPar->extradata);
        outPar->extradata_size = 0;
        outPar->extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(avcc.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!outPar->extradata)
            throw QuenError(L("Out of memory."));
        std::memcpy(outPar->extradata, avcc.constData(), size_t(avcc.size()));
        outPar->extradata_size = int(avcc.size());
    }
    // H.264 of several encoder settings: every copied sync sample carries its source's parameter
    // sets in band, ahead of its slices, and the encoder's with them. The one description holds
    // the first source's; a decoder replaces a set when another of the same id comes in band,
    // so after a switch it has the right ones, and one that starts at any sync sample (a seek,
    // either way: a decoder keeps the sets it last saw over a flush) is given them there. Some
    // readers take the sets in band for the whole configuration from then on: without the
    // encoder's among them, they fail at the next encoded frames.
    QList<QByteArray> inBand;
    if (sourceSettings.size() > 1)
        for (const smartcut::AvcConfig& c : sourceConfigs) {
            inBand.append(c.inBand());
            if (inBand.back().isEmpty())
                throw NotExact(notExact(L("the clips' codec settings differ.")));
        }

    const bool unseen = writtenUnseen(info.par);
    for (PiecePlan& plan : plans) {
        // The first frame shown is at the in point (it may start up to half a tick after it,
        // or be on screen since before it).
        const auto slot = [&](int64_t pts) {
            if (pts == plan.firstShown)
                return plan.startOut;
            return plan.startOut +
                   std::max<int64_t>(0, av_rescale_q(pts, plan.tb, otb) - plan.inOut);
        };
        int copyFd = -1;
        if (payloads && readAsStored(info.par)) {
            if (plan.src->copyFd < 0)
                plan.src->copyFd = payloads->adoptSource(plan.src->file->fd());
            copyFd = plan.src->copyFd;
        }
        const auto describe = [&](int64_t first, int record) {
            const int64_t count = int64_t(ct.samples.size()) - first;
            if (count <= 0)
                return;
            if (!ct.descriptions.isEmpty() && ct.descriptions.back().record == record &&
                ct.descriptions.back().firstSample + ct.descriptions.back().sampleCount == first)
                ct.descriptions.back().sampleCount += count;
            else
                ct.descriptions.append({first, count, record});
        };
        for (const Segment& seg : plan.segments) {
            const int64_t firstSample = int64_t(ct.samples.size());
            if (seg.job >= 0) {
                smartcut::EncodeJob& job = jobs[size_t(seg.job)];
                for (smartcut::EncodeJob::Packet& p : job.packets) {
                    OutSample o;
                    o.slot = slot(job.wanted[size_t(p.frame)]);
                    o.data = std::move(p.data);
                    o.size = int(o.data.size());
                    o.key = p.key;
                    o.sourceTicks = av_rescale_q(job.wanted[size_t(p.frame)], plan.tb, kTickBase);
                    ct.samples.push_back(std::move(o));
                    ++ct.encodedFrames;
                }
                const int r = jobRecord[size_t(seg.job)];
                describe(firstSample, r >= 0 ? r : 0);
                continue;
            }
            for (size_t i = seg.from; i < seg.to; ++i) {
                const SourceSample& s = plan.samples[i];
                OutSample o;
                o.slot = slot(s.pts);
                o.fd = plan.src->file->fd();
                o.copyFd = copyFd;
                o.unseen = unseen;
                o.pos = s.pos;
                o.size = s.size;
                o.key = s.key;
                o.sourceTicks = av_rescale_q(s.dts, plan.tb, kTickBase);
                if (s.key && !inBand.isEmpty()) {
                    o.prefix = inBand[plan.settings];
                    o.size += int(o.prefix.size());
                    o.unseen = false;
                }
                ct.samples.push_back(std::move(o));
            }
            describe(firstSample, 0);
        }
    }
    if (sourceRecords.size() > 1)
        ct.records = sourceRecords;
    // Decode times: the slots in order, shifted back by the reorder delay, which the edit
    // hides again.
    std::vector<int64_t> sorted;
    sorted.reserve(ct.samples.size());
    for (const OutSample& o : ct.samples)
        sorted.push_back(o.slot);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw NotExact(notExact(L("a source's timestamps are out of order.")));
    int64_t delay = 0;
    for (size_t k = 0; k < ct.samples.size(); ++k)
        delay = std::max(delay, sorted[k] - ct.samples[k].slot);
    const int64_t end = av_rescale_q(ct.track->duration() - ct.leadIn, kTickBase, otb);
    for (size_t k = 0; k < ct.samples.size(); ++k) {
        OutSample& o = ct.samples[k];
        o.dts = sorted[k];
        o.pts = o.slot + delay;
        const auto it = std::upper_bound(sorted.begin(), sorted.end(), o.slot);
        o.duration = std::max<int64_t>(1, (it == sorted.end() ? end : *it) - o.slot);
    }
    ct.mediaTime = delay;
    ct.mediaLength = end;
}

// Plans a sound track. PCM is cut to the sample. Other codecs are cut at packet boundaries:
// the first piece keeps the packet before its in point (the decoder's overlap) and the edit
// starts at the in point; each later piece starts with the packet nearest to where the
// timeline wants the piece's source at that point of the output, so no piece lies more than
// half a packet from its place and the error never adds up. AAC-LC joins of unrelated packets
// are then encoded again, each piece's sound switching in at the timeline's exact cut.
void planAudio(ContinuousTrack& ct, const SourceInfo& info, OpenSources& open,
               PayloadOutput* payloads) {
    using smartcut::SourceSample;
    const int rate = info.par->sample_rate;
    if (rate <= 0)
        throw NotExact(notExact(L("the container cannot hold this codec.")));
    const AVRational otb = ct.timeBase; // 1/rate
    const bool pcm = isPcm(info.par->codec_id);
    const int blockAlign =
        pcm ? av_get_bits_per_sample(info.par->codec_id) / 8 * info.par->ch_layout.nb_channels : 0;
    const bool unseen = writtenUnseen(info.par);
    int64_t cursor = 0;
    bool first = true;
    std::vector<audiojoins::Piece> joinPieces; // AAC: where each piece's packets went
    std::vector<audiojoins::Slot> joinSlots;
    qsizetype remaining = 0;
    for (const Edit& e : ct.track->edits)
        remaining += e.isEmpty() ? 0 : 1;
    for (const Edit& e : ct.track->edits) {
        if (e.isEmpty())
            continue;
        --remaining;
        SampleSource& src = open[e.sourcePath];
        if (!src.fmt)
            src = openSampleSource(e.sourcePath);
        const int si = firstStream(src.fmt.get(), MediaType::audio);
        if (si < 0)
            throw NotExact(notExact(L("a source has no stream of this kind.")));
        const AVRational tb = src.fmt->streams[si]->time_base;
        const int64_t outEnd = e.sourceStart + e.sourceDuration + kTimescale;
        std::vector<SourceSample> samples =
            readSamples(src, si, e.sourceStart, false, [&](const SourceSample& s) {
                return !startsBefore(s.pts, tb, outEnd);
            });
        int copyFd = -1;
        if (payloads && readAsStored(info.par)) {
            if (src.copyFd < 0)
                src.copyFd = payloads->adoptSource(src.file->fd());
            copyFd = src.copyFd;
        }
        const auto toOut = [&](int64_t v) { return av_rescale_q(v, tb, otb); };
        const int64_t start = av_rescale_q(e.timelineStart - ct.leadIn, kTickBase, otb);
        const int64_t length = av_rescale_q(e.timelineEnd() - ct.leadIn, kTickBase, otb) - start;
        const int64_t inAt = av_rescale_q(e.sourceStart, kTickBase, otb);
        auto put = [&](const SourceSample& s, int64_t skip, int64_t count) {
            OutSample o;
            o.slot = o.dts = o.pts = cursor;
            o.duration = count;
            o.fd = src.file->fd();
            o.copyFd = copyFd;
            o.unseen = unseen && skip == 0 && count == toOut(s.duration);
            o.pos = s.pos + skip * blockAlign;
            o.size = pcm ? int(count * blockAlign) : s.size;
            o.key = true;
            o.sourceTicks = av_rescale_q(s.dts, tb, kTickBase);
            ct.samples.push_back(std::move(o));
            cursor += count;
        };
        ct.pieceStarts.push_back(cursor);
        if (pcm) {
            // Exactly the samples of [in, out): the edit needs no offset.
            int64_t want = inAt;
            const int64_t stop = inAt + length;
            for (const SourceSample& s : samples) {
                const int64_t a = toOut(s.pts);
                const int64_t b = a + int64_t(s.size / std::max(1, blockAlign));
                const int64_t from = std::max(a, want);
                const int64_t to = std::min(b, stop);
                if (to > from && from == want) {
                    put(s, from - a, to - from);
                    want = to;
                }
            }
            if (want < stop)
                throw NotExact(notExact(L("a source ends before the clip does.")));
            first = false;
            continue;
        }
        if (samples.empty())
            throw NotExact(notExact(L("a source ends before the clip does.")));
        size_t j = 0;
        if (first) {
            size_t holding = 0;
            while (holding + 1 < samples.size() && toOut(samples[holding + 1].pts) <= inAt)
                ++holding;
            j = holding > 0 ? holding - 1 : 0;
            ct.mediaTime = std::max<int64_t>(0, inAt - toOut(samples[j].pts));
            first = false;
        } else {
            // The source time the output's next sample stands for.
            const int64_t x = inAt + (cursor - ct.mediaTime - start);
            int64_t best = INT64_MAX;
            for (size_t i = 0; i < samples.size(); ++i) {
                const int64_t d = std::llabs(toOut(samples[i].pts) - x);
                if (d < best) {
                    best = d;
                    j = i;
                }
            }
        }
        audiojoins::Piece& piece = joinPieces.emplace_back();
        piece.path = e.sourcePath;
        piece.fd = src.file->fd();
        for (const SourceSample& x : samples)
            piece.packets.push_back({toOut(x.pts), x.pos, x.size});
        piece.startAt = start + ct.mediaTime;
        piece.offset = j < samples.size() ? toOut(samples[j].pts) - cursor : inAt - piece.startAt;
        const int64_t end = start + length + ct.mediaTime;
        for (; j < samples.size(); ++j) {
            const int64_t dur = toOut(samples[j].duration);
            if (remaining > 0 ? cursor + dur / 2 >= end : cursor >= end)
                break;
            joinSlots.push_back({cursor, dur, int(joinPieces.size() - 1), int(j)});
            put(samples[j], 0, dur);
        }
    }
    // The packets around joins of unrelated packets are encoded again, so they do not click.
    if (!pcm && joinPieces.size() > 1 && audiojoins::encodable(info.par))
        for (audiojoins::Replacement& r :
             audiojoins::encodeJoins(info.par, joinPieces, joinSlots).packets) {
            OutSample& o = ct.samples[r.slot];
            o.size = int(r.data.size());
            o.data = std::move(r.data);
            o.fd = o.copyFd = -1;
            o.unseen = false;
        }
    ct.mediaLength = std::min(cursor - ct.mediaTime,
                              av_rescale_q(ct.track->duration() - ct.leadIn, kTickBase, otb));
}

// Writes the movie box; one that outgrew the room reserved for it in front is said apart, so
// that the copy can be made again with the box after the samples.
void finishMovie(ExportSession& s, AVFormatContext* out, bool reserveMoov) {
    const int err = av_write_trailer(out);
    if (err < 0) {
        if (s.fastStart() && reserveMoov && err == AVERROR(EINVAL))
            throw MoovTooSmall(writeFailure(s.destination(), err));
        throw QuenError(writeFailure(s.destination(), err));
    }
}

// Writes the composition on one continuous timeline per track, or returns false (having
// written nothing) when that is not possible here.
bool passthroughContinuous(ExportSession& s, const QList<const Track*>& tracks,
                           bool reserveMoov, bool copyFromFiles) {
    std::vector<std::unique_ptr<SourceInfo>> infos;
    QList<SourceInfo*> infoPtrs;
    std::vector<OpenSources> sources;
    for (const Track* t : tracks) {
        infos.push_back(std::make_unique<SourceInfo>());
        checkSources(*t, s.fileType(), infos.back().get(), sources.emplace_back(), true);
        infoPtrs << infos.back().get();
    }
    if (!continuousApplies(tracks, infoPtrs, sources))
        return false;

    PayloadOutput payloads; // outlives `out`, which writes through it
    FormatOutputPtr out;
    openMovieOutput(s, payloads, &out);
    std::vector<ContinuousTrack> cts(size_t(tracks.size()));
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        ContinuousTrack& ct = cts[size_t(i)];
        const SourceInfo& info = *infos[size_t(i)];
        ct.track = tracks[i];
        ct.leadIn = leadInOf(*ct.track);
        AVStream* ost = newStreamLike(out.get(), info);
        if (ct.track->type == MediaType::video) {
            int64_t den = kTimescale;
            for (const Edit& e : ct.track->edits) {
                if (e.isEmpty())
                    continue;
                SampleSource& src = sources[size_t(i)][e.sourcePath];
                const AVRational tb =
                    src.fmt->streams[firstStream(src.fmt.get(), MediaType::video)]->time_base;
                if (tb.num != 1)
                    throw NotExact(notExact(L("a source's timestamps are out of order.")));
                den = lcm64(den, tb.den);
                if (den > INT32_MAX)
                    throw NotExact(notExact(L("a source's timestamps are out of order.")));
            }
            ct.timeBase = {1, int(den)};
        } else {
            ct.timeBase = {1, info.par->sample_rate};
        }
        ost->time_base = ct.timeBase;
        ost->avg_frame_rate = info.frameRate;
        keepSourceFacts(ost, info);
        ct.ost = ost;
        ct.trackID = uint32_t(ost->index + 1); // the muxer numbers tracks from 1 in order
        PayloadOutput* p = copyFromFiles ? &payloads : nullptr;
        if (ct.track->type == MediaType::video)
            planVideo(ct, info, sources[size_t(i)], p, ost->codecpar);
        else
            planAudio(ct, info, sources[size_t(i)], p);
        if (ct.samples.empty())
            throw NotExact(notExact(L("a source ends before the clip does.")));
        s.reportProgress(0.3 * double(i + 1) / double(tracks.size()));
    }

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "write_tmcd", "0", 0);
    if (s.fastStart() && reserveMoov) {
        // Each sample costs at most a size, a time, a composition offset, a sync mark, a chunk
        // offset and a chunk run in the index; the boxes around them about a kilobyte a track.
        // Room that runs short costs a second pass, room left over stays as padding.
        int64_t bytes = 4096;
        for (const ContinuousTrack& ct : cts)
            bytes += 1024 + int64_t(ct.samples.size()) * 40;
        av_dict_set_int(&opts, "moov_size", bytes, 0);
    }
    int err = avformat_write_header(out.get(), &opts);
    av_dict_free(&opts);
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));
    for (const ContinuousTrack& ct : cts)
        if (ct.ost->time_base.num != ct.timeBase.num || ct.ost->time_base.den != ct.timeBase.den)
            throw QuenError(writeFailure(s.destination(), AVERROR_BUG));

    size_t total = 0, done = 0;
    for (const ContinuousTrack& ct : cts)
        total += ct.samples.size();
    const auto before = [](const ContinuousTrack& a, const ContinuousTrack& b) {
        const OutSample& x = a.samples[a.next];
        const OutSample& y = b.samples[b.next];
        if (x.copyFd >= 0 && x.copyFd == y.copyFd &&
            std::llabs(x.sourceTicks - y.sourceTicks) < 2 * kTimescale)
            return x.pos < y.pos;
        return av_compare_ts(x.dts, a.timeBase, y.dts, b.timeBase) < 0;
    };
    for (;;) {
        ContinuousTrack* best = nullptr;
        for (ContinuousTrack& ct : cts)
            if (ct.next < ct.samples.size() && (!best || before(ct, *best)))
                best = &ct;
        if (!best)
            break;
        OutSample& o = best->samples[best->next++];
        PacketPtr pkt = makePacket();
        if (!pkt || av_new_packet(pkt.get(), o.size) < 0)
            throw QuenError(L("Out of memory."));
        int fromFd = -1;
        bool unread = false;
        if (!o.data.isEmpty()) {
            std::memcpy(pkt->data, o.data.constData(), size_t(o.size));
            o.data = QByteArray();
        } else if (!o.prefix.isEmpty()) {
            // Read, as the sample's bytes no longer lie in one piece in the source.
            QByteArray stored(o.size - o.prefix.size(), Qt::Uninitialized);
            if (::pread(o.fd, stored.data(), size_t(stored.size()), off_t(o.pos)) !=
                ssize_t(stored.size()))
                throw QuenError(readFailure(s.destination(), AVERROR(EIO)));
            const QByteArray sample =
                smartcut::withParameterSets(stored, o.prefix, best->nalLengthSize);
            if (sample.size() != o.size)
                throw QuenError(writeFailure(s.destination(), AVERROR_BUG));
            std::memcpy(pkt->data, sample.constData(), size_t(o.size));
        } else {
            fromFd = o.copyFd;
            unread = fromFd >= 0 && o.unseen;
            if (unread)
                std::memset(pkt->data, 0, size_t(std::min(o.size, 64)));
            else if (o.size > 0 && ::pread(o.fd, pkt->data, size_t(o.size), off_t(o.pos)) !=
                                       ssize_t(o.size))
                throw QuenError(readFailure(s.destination(), AVERROR(EIO)));
        }
        pkt->pts = o.pts;
        pkt->dts = o.dts;
        pkt->duration = o.duration;
        pkt->flags = o.key ? AV_PKT_FLAG_KEY : 0;
        pkt->stream_index = best->ost->index;
        err = payloads.writeFrame(out.get(), std::move(pkt), fromFd, fromFd >= 0 ? o.pos : -1,
                                  unread);
        if (err == PayloadOutput::kNotAsStored)
            throw SampleNotAsStored(writeFailure(s.destination(), AVERROR_BUG));
        if (err < 0)
            throw QuenError(writeFailure(s.destination(), err));
        if ((++done & 63) == 0)
            s.reportProgress(0.3 + 0.65 * double(done) / double(std::max<size_t>(total, 1)));
    }
    finishMovie(s, out.get(), reserveMoov);

    uint32_t movieTs = 0;
    for (const ContinuousTrack& ct : cts)
        if (ct.track->type == MediaType::video)
            movieTs = uint32_t(ct.timeBase.den);
    if (movieTs == 0)
        movieTs = uint32_t(cts.front().timeBase.den);
    QList<mp4::TrackEdits> allEdits;
    QList<Expect> expect;
    int64_t frameTicks = 20;
    for (const ContinuousTrack& ct : cts)
        if (ct.track->type == MediaType::video && ct.ost->avg_frame_rate.num > 0)
            frameTicks = std::max<int64_t>(
                frameTicks, av_rescale_q(1, av_inv_q(ct.ost->avg_frame_rate), kTickBase));
    for (const ContinuousTrack& ct : cts) {
        mp4::TrackEdits te;
        te.trackID = ct.trackID;
        if (ct.leadIn > 0)
            te.edits.append({toMovie(ct.leadIn, movieTs), -1});
        te.edits.append(
            {av_rescale_q(ct.mediaLength, ct.timeBase, {1, int(movieTs)}), ct.mediaTime});
        allEdits.append(te);
        int64_t tol = frameTicks;
        const AVCodecParameters* cp = ct.ost->codecpar;
        if (cp->codec_type == AVMEDIA_TYPE_AUDIO && cp->sample_rate > 0)
            tol = std::max<int64_t>(
                tol, av_rescale(std::max(cp->frame_size, 1024), kTimescale, cp->sample_rate));
        // A reader starts the stream after the empty edit and gives its length from there.
        expect.append({ct.track->type, ct.track->duration() - ct.leadIn,
                       int64_t(ct.samples.size()), tol + 1});
    }
    out.reset();
    if (const int e = payloads.finish(); e < 0)
        throw QuenError(writeFailure(s.destination(), e));
    for (const ContinuousTrack& ct : cts)
        if (ct.records.size() > 1)
            if (const auto failure = mp4::setSampleDescriptions(
                    s.destination(), ct.trackID, ct.records, ct.descriptions))
                throw QuenError(L("Cannot write the file “%@”: %@",
                                  {QFileInfo(s.destination()).fileName(), *failure}, ""));
    if (const auto failure =
            mp4::rewriteEditLists(s.destination(), movieTs, allEdits, s.fastStart()))
        throw QuenError(L("Cannot write the file “%@”: %@",
                          {QFileInfo(s.destination()).fileName(), *failure}, ""));
    s.reportProgress(0.98);
    // The edits are as planned: nothing else hides or moves a sample.
    uint32_t readTs = 0;
    const QList<mp4::TrackEdits> written = mp4::readEditLists(s.destination(), &readTs);
    bool same = readTs == movieTs && written.size() == allEdits.size();
    for (const mp4::TrackEdits& te : allEdits) {
        const auto it = std::find_if(written.begin(), written.end(),
                                     [&](const mp4::TrackEdits& w) { return w.trackID == te.trackID; });
        same = same && it != written.end() && it->edits == te.edits;
    }
    if (!same)
        throw QuenError(L("The exported file does not match the timeline."));
    verifyMovie(s.destination(), expect);
    // As a player reads it: every frame at its slot, every piece of sound at its place.
    QList<ExpectedTrack> played;
    for (const ContinuousTrack& ct : cts) {
        ExpectedTrack x;
        x.type = ct.track->type;
        x.timeBaseNum = ct.timeBase.num;
        x.timeBaseDen = ct.timeBase.den;
        const int64_t lead = av_rescale_q(ct.leadIn, kTickBase, ct.timeBase);
        if (x.type == MediaType::video)
            for (const OutSample& o : ct.samples)
                x.framePts.append(lead + o.slot);
        else
            for (int64_t at : ct.pieceStarts)
                x.pieceStarts.append(lead + std::max<int64_t>(0, at - ct.mediaTime));
        played.append(x);
    }
    verifyAsPlayed(s.destination(), played);
    return true;
}

void passthroughMovie(ExportSession& s, bool reserveMoov, bool copyFromFiles) {
    const Composition& comp = s.composition();
    const bool audioOnly = isAudioOnly(s.fileType());
    QList<const Track*> tracks;
    const QList<const Track*> video = comp.tracksOf(MediaType::video);
    const QList<const Track*> audio = comp.tracksOf(MediaType::audio);
    if (!audioOnly) {
        if (video.size() > 1)
            throw NotExact(notExact(L("there is more than one video track.")));
        tracks += video;
    }
    if (audio.size() > 1)
        throw NotExact(notExact(L("audio clips overlap and would have to be mixed.")));
    tracks += audio;
    QList<const Track*> nonEmpty;
    for (const Track* t : tracks) {
        bool any = false;
        for (const Edit& e : t->edits)
            any = any || !e.isEmpty();
        if (any)
            nonEmpty << t;
    }
    // Empty edits are not read back frame-exact by every reader (a gap inside a video track
    // shows frames it should hide), so a timeline with gaps is re-encoded with black instead.
    // The time before a track's first clip is one empty edit in front, which every reader
    // honours.
    for (const Track* t : nonEmpty) {
        bool started = false;
        for (const Edit& e : t->edits) {
            started = started || !e.isEmpty();
            if (started && e.isEmpty() && e.timelineDuration > 0)
                throw NotExact(notExact(L("the timeline has gaps.")));
        }
    }
    if (nonEmpty.isEmpty())
        throw QuenError(L("The composition has no tracks to export."));
    if (passthroughContinuous(s, nonEmpty, reserveMoov, copyFromFiles))
        return;
    // With an edit per piece, a reader's view of a track after an empty edit (its length and
    // where it starts) cannot be checked exactly: such a timeline is re-encoded.
    for (const Track* t : nonEmpty)
        if (leadInOf(*t) > 0)
            throw NotExact(notExact(L("the timeline has gaps.")));

    PayloadOutput payloads; // outlives `out`, which writes through it
    FormatOutputPtr out;
    openMovieOutput(s, payloads, &out);
    std::vector<TrackPlan> plans;
    std::vector<OpenSources> sources; // per track, as its check opened them
    QList<int64_t> samples;
    qsizetype editCount = 0;
    for (const Track* t : nonEmpty) {
        SourceInfo info;
        checkSources(*t, s.fileType(), &info, sources.emplace_back());
        AVStream* ost = newStreamLike(out.get(), info);
        ost->time_base = info.timeBase;
        ost->avg_frame_rate = info.frameRate;
        keepSourceFacts(ost, info);
        samples.append(info.samples);
        editCount += t->edits.size();
        plans.push_back({t, ost, nullptr});
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "write_tmcd", "0", 0);
    if (s.fastStart() && reserveMoov)
        av_dict_set_int(&opts, "moov_size", moovReserve(samples, editCount), 0);
    int err = avformat_write_header(out.get(), &opts);
    av_dict_free(&opts);
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));
    int64_t total = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        TrackPlan& p = plans[i];
        p.copier = std::make_unique<TrackCopier>(*p.track, p.ost, std::move(sources[i]),
                                                 copyFromFiles ? &payloads : nullptr);
        total += p.track->duration();
    }

    // The loop interleaves by decode time itself, so the muxer writes each packet as it comes.
    // Packets from about the same time of one source file go in the file's order instead: the
    // output then holds the file's bytes in long runs, which are copied in few large pieces.
    const auto before = [](const TrackPlan& a, const TrackPlan& b) {
        const CopiedPacket& x = a.copier->front();
        const CopiedPacket& y = b.copier->front();
        if (x.fromFd >= 0 && x.fromFd == y.fromFd &&
            std::llabs(x.sourceTicks - y.sourceTicks) < 2 * kTimescale)
            return x.fromPos < y.fromPos;
        return av_compare_ts(x.pkt->dts, a.ost->time_base, y.pkt->dts, b.ost->time_base) < 0;
    };
    for (;;) {
        TrackPlan* best = nullptr;
        for (TrackPlan& p : plans)
            if (p.copier->peek() && (!best || before(p, *best)))
                best = &p;
        if (!best)
            break;
        CopiedPacket next = best->copier->take();
        err = payloads.writeFrame(out.get(), std::move(next.pkt), next.fromFd, next.fromPos,
                                  next.unread);
        if (err == PayloadOutput::kNotAsStored)
            throw SampleNotAsStored(writeFailure(s.destination(), AVERROR_BUG));
        if (err < 0)
            throw QuenError(writeFailure(s.destination(), err));
        int64_t done = 0;
        for (const TrackPlan& p : plans)
            done += p.copier->position();
        if (total > 0)
            s.reportProgress(0.95 * double(done) / double(total));
    }
    finishMovie(s, out.get(), reserveMoov);

    // The movie timescale is the video's own, so the video edits are exact.
    uint32_t movieTs = 0;
    for (const TrackPlan& p : plans)
        if (p.track->type == MediaType::video)
            movieTs = uint32_t(p.ost->time_base.den);
    if (movieTs == 0)
        movieTs = uint32_t(plans.front().ost->time_base.den);
    QList<mp4::TrackEdits> allEdits;
    QList<Expect> expect;
    int64_t videoFrameTicks = 0;
    for (const TrackPlan& p : plans) {
        int64_t shown = 0;
        mp4::TrackEdits te;
        te.trackID = uint32_t(p.ost->index + 1); // the muxer numbers tracks from 1 in order
        te.edits = editsFor(p, movieTs, &shown);
        if (p.track->type == MediaType::video && p.ost->avg_frame_rate.num > 0)
            videoFrameTicks = av_rescale_q(1, av_inv_q(p.ost->avg_frame_rate), kTickBase);
        allEdits.append(te);
        expect.append({p.track->type, p.track->duration(), shown, 0});
    }
    const int64_t frameTicks = std::max<int64_t>(videoFrameTicks, 20);
    for (int i = 0; i < expect.size(); ++i) {
        const AVCodecParameters* cp = plans[i].ost->codecpar;
        int64_t tol = frameTicks;
        if (cp->codec_type == AVMEDIA_TYPE_AUDIO && cp->sample_rate > 0)
            tol = std::max<int64_t>(
                tol, av_rescale(std::max(cp->frame_size, 1024), kTimescale, cp->sample_rate));
        expect[i].toleranceTicks = tol + 1;
    }
    out.reset();
    if (const int e = payloads.finish(); e < 0)
        throw QuenError(writeFailure(s.destination(), e));
    if (const auto failure =
            mp4::rewriteEditLists(s.destination(), movieTs, allEdits, s.fastStart()))
        throw QuenError(L("Cannot write the file “%@”: %@",
                          {QFileInfo(s.destination()).fileName(), *failure}, ""));
    s.reportProgress(0.98);
    verifyPieces(s.destination(), movieTs, plans, allEdits, expect);
    verifyMovie(s.destination(), expect);
}

bool isPcm(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT &&
           av_get_bits_per_sample(id) > 0 && !(d->props & AV_CODEC_PROP_LOSSY);
}

void passthroughWave(ExportSession& s) {
    const QList<const Track*> audio = s.composition().tracksOf(MediaType::audio);
    if (audio.size() > 1)
        throw NotExact(notExact(L("audio clips overlap and would have to be mixed.")));
    if (audio.isEmpty() || audio.first()->duration() <= 0)
        throw QuenError(L("The composition has no tracks to export."));
    const Track& track = *audio.first();
    SourceInfo info;
    OpenSources open;
    checkSources(track, FileType::wave, &info, open);
    const AVCodecParameters* ref = info.par;
    if (!ref)
        throw QuenError(L("The composition has no tracks to export."));
    if (!isPcm(ref->codec_id) || ref->sample_rate <= 0 || ref->ch_layout.nb_channels <= 0)
        throw NotExact(notExact(L("the container cannot hold this codec.")));
    FormatOutputPtr out;
    openOutput(s, &out);
    AVStream* ost = avformat_new_stream(out.get(), nullptr);
    const int rate = ref->sample_rate;
    const int sampleBytes = av_get_bits_per_sample(ref->codec_id) / 8 * ref->ch_layout.nb_channels;
    const bool unsignedSilence = ref->codec_id == AV_CODEC_ID_PCM_U8;
    if (!ost || avcodec_parameters_copy(ost->codecpar, ref) < 0)
        throw QuenError(L("Out of memory."));
    ost->codecpar->codec_tag = 0;
    ost->time_base = {1, rate};
    int err = avformat_write_header(out.get(), nullptr);
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));

    int64_t written = 0; // samples
    auto write = [&](const char* data, int64_t samples) {
        while (samples > 0) {
            const int64_t n = std::min<int64_t>(samples, 8192);
            PacketPtr pkt = makePacket();
            if (av_new_packet(pkt.get(), int(n * sampleBytes)) < 0)
                throw QuenError(L("Out of memory."));
            if (data) {
                std::memcpy(pkt->data, data, size_t(n * sampleBytes));
                data += n * sampleBytes;
            } else {
                std::memset(pkt->data, unsignedSilence ? 0x80 : 0, size_t(n * sampleBytes));
            }
            pkt->pts = pkt->dts = written;
            pkt->duration = n;
            pkt->stream_index = ost->index;
            err = av_write_frame(out.get(), pkt.get());
            if (err < 0)
                throw QuenError(writeFailure(s.destination(), err));
            written += n;
            samples -= n;
        }
    };
    const int64_t total = av_rescale(track.duration(), rate, kTimescale);
    for (const Edit& e : track.edits) {
        const int64_t start = av_rescale(e.timelineStart, rate, kTimescale);
        const int64_t end = av_rescale(e.timelineEnd(), rate, kTimescale);
        if (start > written)
            write(nullptr, start - written);
        if (e.isEmpty() || end <= written)
            continue;
        const int64_t want = end - written;
        const int64_t from = av_rescale(e.sourceStart, rate, kTimescale);
        FormatInputPtr in = openSource(e.sourcePath);
        const int si = firstStream(in.get(), MediaType::audio);
        AVStream* st = in->streams[si];
        for (unsigned i = 0; i < in->nb_streams; ++i)
            in->streams[i]->discard = int(i) == si ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVRational srate{1, rate};
        av_seek_frame(in.get(), si, av_rescale_q(from, srate, st->time_base), AVSEEK_FLAG_BACKWARD);
        int64_t got = 0;
        PacketPtr pkt = makePacket();
        while (got < want) {
            err = av_read_frame(in.get(), pkt.get());
            if (err == AVERROR_EOF)
                break;
            if (err < 0)
                throw QuenError(readFailure(e.sourcePath, err));
            if (pkt->stream_index != si || pkt->pts == AV_NOPTS_VALUE) {
                av_packet_unref(pkt.get());
                continue;
            }
            const int64_t p0 = av_rescale_q(pkt->pts, st->time_base, srate);
            const int64_t n = pkt->size / sampleBytes;
            const int64_t a = std::max<int64_t>(from + got, p0);
            const int64_t b = std::min<int64_t>(from + want, p0 + n);
            if (a > from + got && got == 0 && p0 > from) {
                // The source starts after the in point: silence until it does.
                write(nullptr, std::min(want, a - from));
                got = std::min(want, a - from);
            }
            if (b > a && a == from + got) {
                write(reinterpret_cast<const char*>(pkt->data) + (a - p0) * sampleBytes, b - a);
                got += b - a;
            }
            av_packet_unref(pkt.get());
            if (total > 0)
                s.reportProgress(0.95 * double(written) / double(total));
        }
        if (got < want)
            write(nullptr, want - got); // the source ends early: silence keeps the timing
    }
    if (total > written)
        write(nullptr, total - written);
    err = av_write_trailer(out.get());
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));
    out.reset();

    FormatInputPtr check;
    try {
        check = openSource(s.destination());
    } catch (const QuenError&) {
        throw QuenError(L("The exported file cannot be opened."));
    }
    const AVStream* cst = check->nb_streams == 1 ? check->streams[0] : nullptr;
    const int64_t tolerance = 20 + 1; // one frame at 30 frames per second
    if (!cst || cst->duration == AV_NOPTS_VALUE ||
        std::llabs(av_rescale_q(cst->duration, cst->time_base, kTickBase) - track.duration()) >
            tolerance)
        throw QuenError(L("The exported file does not match the timeline."));
}

} // namespace

// A source that vanished while it was copied fails the export, as one missing at the start.
void checkSourcesStillPresent(const Composition& c) {
    for (const Track& t : c.tracks)
        for (const Edit& e : t.edits)
            if (!e.isEmpty() && !QFileInfo(e.sourcePath).isFile())
                throw QuenError(L("The source file “%@” is missing.",
                                  {QFileInfo(e.sourcePath).fileName()}, ""));
}

void runPassthrough(ExportSession& s) {
    if (s.videoComposition() || s.customVideoComposition())
        throw NotExact(notExact(L("the picture is composed.")));
    switch (s.fileType()) {
    case FileType::wave:
        passthroughWave(s);
        checkSourcesStillPresent(s.composition());
        return;
    case FileType::mpegLayer3:
        throw NotExact(notExact(L("the container cannot hold this codec.")));
    default:
        break;
    }
    // Each attempt writes the file from the start: first with the movie box in front and the
    // samples copied from the sources' files, then without what failed.
    bool reserveMoov = true;
    bool copyFromFiles = true;
    for (;;) {
        try {
            passthroughMovie(s, reserveMoov, copyFromFiles);
            break;
        } catch (const MoovTooSmall&) {
            if (!reserveMoov)
                throw;
            // The movie box outgrew the room reserved for it: it goes after the samples.
            reserveMoov = false;
        } catch (const SampleNotAsStored&) {
            if (!copyFromFiles)
                throw;
            copyFromFiles = false;
        }
        QFile::remove(s.destination());
    }
    checkSourcesStillPresent(s.composition());
}

} // namespace av::detail
