// Passthrough: the sources' own packets, frame-exact at every in and out point.
//
// MPEG-4 family: each track is copied piece by piece. A video piece starts at the keyframe
// before its in point and ends before the first packet whose decode time reaches the out
// point; its timestamps are rebased so that it follows the previous piece in the track's
// media timeline. Audio pieces keep one packet before the in point so the decoder has its
// overlap. After the file is written, each track gets one edit per piece (the muxer writes
// at most one) whose media time is the first frame the timeline shows, so what the decoder
// needs but the timeline does not show is decoded and hidden. The result is checked before
// it counts: it must open, each stream must last its track within one frame, and the video
// must show exactly the frames of the timeline.
//
// The sample data of MPEG-4 sources is copied from file to file: video and AAC samples are not
// even read by the demuxer (it only says where they lie), and packets of one source from about
// the same time go out in the source's order, so its bytes are copied in long runs.
//
// WAV: PCM samples are cut at sample positions and gaps are written as silence.
#include "av/export_session_internal.h"
#include "av/mp4_edit_lists.h"
#include "av/payload_output.h"
#include "av/sample_file.h"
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
    ~SourceInfo() { avcodec_parameters_free(&par); }
};

// A source as the copy reads it. The file is declared first, so the demuxer reading through it
// is closed before it.
struct SampleSource {
    std::unique_ptr<SampleFile> file;
    FormatInputPtr fmt;
    int copyFd = -1; // the output's own descriptor of the file, for copies straight from it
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
void checkSources(const Track& track, FileType fileType, SourceInfo* info, OpenSources& open) {
    const AVOutputFormat* ofmt = av_guess_format(muxerName(fileType), nullptr, nullptr);
    for (const Edit& e : track.edits) {
        if (e.isEmpty())
            continue;
        if (std::llabs(e.timelineDuration - e.sourceDuration) > 1)
            throw NotExact(notExact(L("a clip changes speed.")));
        auto it = open.find(e.sourcePath);
        if (it == open.end()) {
            // The demuxer's view of a fragmented file's samples is not exact enough to copy
            // from: pieces came out short and shifted.
            if (mp4::isFragmented(e.sourcePath))
                throw NotExact(notExact(L("a source is a fragmented movie.")));
            it = open.emplace(e.sourcePath, openSampleSource(e.sourcePath)).first;
        }
        AVFormatContext* in = it->second.fmt.get();
        const int si = firstStream(in, track.type);
        if (si < 0)
            throw NotExact(notExact(L("a source has no stream of this kind.")));
        AVStream* st = in->streams[si];
        const AVCodecParameters* p = st->codecpar;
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
            throw NotExact(notExact(L("the clips' codec settings differ.")));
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
    for (const Track* t : nonEmpty)
        for (const Edit& e : t->edits)
            if (e.isEmpty() && e.timelineDuration > 0)
                throw NotExact(notExact(L("the timeline has gaps.")));
    if (nonEmpty.isEmpty())
        throw QuenError(L("The composition has no tracks to export."));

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
        AVStream* ost = avformat_new_stream(out.get(), nullptr);
        if (!ost || avcodec_parameters_copy(ost->codecpar, info.par) < 0)
            throw QuenError(L("Out of memory."));
        const AVCodecTag* const* tags = out->oformat->codec_tag;
        if (!tags || av_codec_get_id(tags, ost->codecpar->codec_tag) != ost->codecpar->codec_id)
            ost->codecpar->codec_tag = 0;
        ost->codecpar->initial_padding = 0;
        ost->codecpar->trailing_padding = 0;
        ost->time_base = info.timeBase;
        ost->avg_frame_rate = info.frameRate;
        if (!info.language.isEmpty())
            av_dict_set(&ost->metadata, "language", info.language.constData(), 0);
        if (!info.displayMatrix.isEmpty()) {
            // Keep the sources' orientation.
            uint8_t* d = av_stream_new_side_data(ost, AV_PKT_DATA_DISPLAYMATRIX,
                                                 size_t(info.displayMatrix.size()));
            if (d)
                std::memcpy(d, info.displayMatrix.constData(), size_t(info.displayMatrix.size()));
        }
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
    err = av_write_trailer(out.get());
    if (err < 0) {
        if (s.fastStart() && reserveMoov && err == AVERROR(EINVAL))
            throw MoovTooSmall(writeFailure(s.destination(), err));
        throw QuenError(writeFailure(s.destination(), err));
    }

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
