#include "av/composition_reader.h"

#include "av/audio_track_reader.h"
#include "av/composition_reader_io.h"
#include "av/ffmpeg_util.h"
#include "av/frame_cache.h"
#include "av/pixel_formats.h"
#include "av/sws_image.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace av {

namespace {

using i128 = __int128;

// A source time as an exact fraction of seconds (den > 0), so that a frame that starts exactly
// at the mapped time is never mistaken for one that starts just after it.
struct SourceTime {
    i128 num = 0;
    i128 den = 1;
};

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

constexpr int kMaxOpenSources = 4;

// The size of the length before each NAL unit in the packets of a length-prefixed H.264 or
// HEVC stream (as MP4 and Matroska carry them), by its configuration record; 0 for any other
// stream, start-code streams included.
int nalLengthSize(const AVCodecParameters* par) {
    const uint8_t* x = par->extradata;
    const int n = par->extradata_size;
    if (!x || n < 1 || x[0] != 1)
        return 0;
    if (par->codec_id == AV_CODEC_ID_H264 && n >= 7)
        return (x[4] & 3) + 1;
    if (par->codec_id == AV_CODEC_ID_HEVC && n >= 23)
        return (x[21] & 3) + 1;
    return 0;
}

// HEVC: the temporal sub-layer whose sub-layer non-reference pictures no picture refers to,
// the highest one the configuration record declares (pictures of a higher sub-layer may refer
// to those of a lower one); -1 when it does not say, or for any other stream.
int topTemporalLayer(const AVCodecParameters* par) {
    const uint8_t* x = par->extradata;
    if (par->codec_id != AV_CODEC_ID_HEVC || !x || par->extradata_size < 23 || x[0] != 1)
        return -1;
    const int layers = (x[21] >> 3) & 7;
    return layers >= 1 ? layers - 1 : -1;
}

// True when the packet is a picture that no other picture refers to, made only of such
// slices and of units that change nothing for the pictures after it (delimiters, filler);
// false when unsure (a parameter set, supplemental information such as a recovery point, a
// sequence end, a malformed length). Left out before the decoder, it never takes up a
// decoding thread. `hevcTopLayer`: see topTemporalLayer().
bool nothingRefersTo(const AVPacket& pkt, AVCodecID codec, int lengthSize, int hevcTopLayer) {
    if (lengthSize <= 0 || !pkt.data)
        return false;
    const uint8_t* p = pkt.data;
    int64_t left = pkt.size;
    bool picture = false;
    while (left > 0) {
        if (left < lengthSize)
            return false;
        int64_t len = 0;
        for (int i = 0; i < lengthSize; ++i)
            len = (len << 8) | p[i];
        p += lengthSize;
        left -= lengthSize;
        if (len < 2 || len > left)
            return false;
        if (codec == AV_CODEC_ID_H264) {
            const int type = p[0] & 0x1f;
            const bool reference = (p[0] & 0x60) != 0;
            if (type >= 1 && type <= 5) {
                if (reference)
                    return false;
                picture = true;
            } else if (type != 9 && type != 12) {
                return false;
            }
        } else {
            const int type = (p[0] >> 1) & 0x3f;
            if (type < 32) {
                // Sub-layer non-reference slices have the even types below 16.
                if (type >= 16 || type % 2 != 0)
                    return false;
                if (hevcTopLayer < 0 || (p[1] & 7) - 1 != hevcTopLayer)
                    return false;
                picture = true;
            } else if (type != 35 && type != 38) {
                return false;
            }
        }
        p += len;
        left -= len;
    }
    return picture;
}

// What the sources of one reader share.
struct SourceShared {
    const io::Interrupt* interrupt = nullptr;
    const std::function<bool()>* yield = nullptr; // asked between frames

    QSize limit; // pictures are scaled down to fit within it; empty: full size
    FrameCache cache;
    bool skipWithCache = true; // see setSkipping
    int decoderThreads = 0;    // see setDecoderThreads
};

// Frames of one source file's first video stream, decoded forward. With the shared frame cache
// on, the frames the decoder passes are remembered, and a position that the cache answers is
// shown from there without moving the decoder: the "view" is then the cached frame.
class VideoSource {
public:
    VideoSource(QString path, int id, SourceShared* shared)
        : m_path(std::move(path)), m_interrupt(shared->interrupt), m_id(id), m_shared(shared) {}

    const QString& path() const { return m_path; }
    bool isOpen() const { return bool(m_dec); }
    qint64 lastUse = 0;

    // Makes the current frame the latest one at or before `s`. False when the source cannot be
    // read, has no frame at all, or the read was interrupted.
    bool position(const SourceTime& s) {
        if (!ensureOpen())
            return false;
        if (cache().enabled()) {
            cache().setFocus(m_id, tsFor(s));
            if (viewFromCache(s))
                return true;
        }
        m_viewCached = false;
        return decoderPosition(s);
    }

    // Makes the current frame one at hand near `s` on `side` (see CompositionReader::
    // nearbyFrame), within the source range [lo, hi) of the edit. False when there is none.
    bool nearby(const SourceTime& s, int side, bool keyframe, const SourceTime& lo,
                const SourceTime& hi) {
        if (!ensureOpen())
            return false;
        if (cache().enabled())
            cache().setFocus(m_id, tsFor(s));
        int64_t at = 0;
        if (cache().enabled() && entryFor(s, &at)) // the exact frame
            return viewFromCache(exactTime(at));
        const bool decoderExact = m_valid && m_hasCur && compare(m_curPts, s) <= 0 &&
                                  (!m_hasAhead || compare(m_aheadPts, s) > 0);
        if (decoderExact) {
            m_viewCached = false;
            return true;
        }
        const auto inEdit = [&](int64_t pts) {
            return side < 0 ? compare(pts, lo) >= 0 && compare(pts, s) <= 0
                            : compare(pts, s) > 0 && compare(pts, hi) < 0;
        };
        bool have = false;
        bool cached = false;
        int64_t best = 0;
        const auto consider = [&](int64_t pts, bool fromCache) {
            if (inEdit(pts) && (!have || (side < 0 ? pts > best : pts < best))) {
                have = true;
                best = pts;
                cached = fromCache;
            }
        };
        if (cache().enabled()) {
            if (side < 0 && cache().atOrBefore(m_id, tsFor(s), &at))
                consider(at, true);
            else if (side > 0 && cache().after(m_id, tsFor(s), &at))
                consider(at, true);
        }
        if (m_valid && m_hasCur)
            consider(m_curPts, false);
        // A decoder on its way to `s` is not moved: that work would be lost.
        const bool onItsWay = m_valid && m_hasCur && compare(m_curPts, s) <= 0 && !seekPays(s);
        if (keyframe && !onItsWay) {
            const int64_t k = keyframeTs(s, side);
            // The keyframe shows a few frames after its decoding time.
            const AVStream* st = m_fmt->streams[m_index];
            const int64_t shows = k + m_step * (int64_t(st->codecpar->video_delay) + 1);
            // Its decoding time comes no later than its presentation: a keyframe decoded after
            // `s` cannot show at or before it.
            if (k != AV_NOPTS_VALUE && (side > 0 || compare(k, s) <= 0) &&
                (!have || (side < 0 ? k > best : shows < best)) && landOnKeyframe(shows) &&
                inEdit(m_curPts) && (!have || (side < 0 ? m_curPts > best : m_curPts < best))) {
                m_viewCached = false;
                return true;
            }
        }
        if (!have)
            return false;
        if (cached)
            return viewFromCache(exactTime(best));
        if (!(m_valid && m_hasCur && m_curPts == best))
            return false;
        m_viewCached = false;
        return true;
    }

    // Moves on to the next frame. False when there is none or the read was interrupted.
    bool advance() {
        if (!m_viewCached)
            return decoderAdvance();
        if (!m_viewHasNext)
            return false;
        const int64_t next = m_viewNext;
        if (cache().enabled())
            cache().setFocus(m_id, next);
        if (const FrameCache::Entry* e = cache().find(m_id, next)) {
            m_viewPts = next;
            m_viewNext = e->next;
            m_viewHasNext = e->hasNext;
            return true;
        }
        m_viewCached = false;
        return decoderPosition(exactTime(next)) && m_curPts == next;
    }

    bool hasAhead() const { return m_viewCached ? m_viewHasNext : (m_valid && m_hasAhead); }
    // The current frame is the source's last one: nothing follows it.
    bool exhausted() const {
        return m_viewCached ? !m_viewHasNext : (m_valid && m_hasCur && !m_hasAhead);
    }
    // Whether a read or decoding error has been met since the source was opened.
    bool faulted() const { return m_failed || m_faults > 0; }
    double frameSeconds() const { return double(m_step) * av_q2d(m_tb); }
    // How long the current frame lasts by its own packet, at least one nominal frame.
    double curFrameSeconds() {
        const AVFrame* f = m_cur.get();
        if (m_viewCached) {
            const FrameCache::Entry* e = cache().find(m_id, m_viewPts);
            f = e ? e->frame.get() : nullptr;
        }
        const int64_t d = f ? f->pkt_duration : 0;
        return std::max(frameSeconds(), d > 0 ? double(d) * av_q2d(m_tb) : 0.0);
    }
    io::DeclaredEnd declaredEnd() const {
        return io::declaredEnd(m_fmt.get(), m_index, frameSeconds());
    }
    int64_t curPts() const { return m_viewCached ? m_viewPts : m_curPts; }
    int64_t aheadPts() const { return m_viewCached ? m_viewNext : m_aheadPts; }

    // Decodes into the cache the frames of source times [from, to) that it lacks, leaving what
    // is shown as it is. False when it yielded or was interrupted; true when they are all there
    // or the rest does not fit.
    bool fill(const SourceTime& fromTime, const SourceTime& to) {
        if (!cache().enabled() || !ensureOpen() || !pinView())
            return true;
        // When reaching the start takes a seek, decoding starts at a keyframe anyway: its frames
        // are kept from there, and a window that moves back by a frame does not decode the
        // frames before it again.
        int64_t at = 0;
        const bool forward =
            m_valid && m_hasCur && compare(m_curPts, fromTime) <= 0 && !seekPays(fromTime);
        const SourceTime from =
            entryFor(fromTime, &at) || forward ? fromTime : keyframeAtOrBefore(fromTime);
        cache().setKeep(tsFor(from), tsFor(to));
        return decodeRange(from, to);
    }

    // Sign of (time of pts − s).
    int compare(int64_t pts, const SourceTime& s) const {
        const i128 lhs = i128(pts - m_zero) * m_tb.num * s.den;
        const i128 rhs = s.num * m_tb.den;
        return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
    }
    double seconds(int64_t pts) const { return double(pts - m_zero) * av_q2d(m_tb); }

    // The current frame as an upright RGB32 picture; null when it cannot be converted.
    QImage image() {
        const int64_t pts = curPts();
        if (m_imageValid && m_imagePts == pts)
            return m_image;
        m_imageValid = true;
        m_imagePts = pts;
        m_image = convert(currentFrame());
        return m_image;
    }

    // The current frame as decoded when it is shown as it is, accepted by `take` and can be
    // shared (a new reference to the decoder's buffers, no copy); else null.
    std::shared_ptr<const AVFrame> decoded(const std::function<bool(const AVFrame&)>& take) {
        const AVFrame* frame = currentFrame();
        if (!frame || m_rotation != 0 || !m_shared->limit.isEmpty() || !frame->buf[0] ||
            frame->width <= 0 || frame->height <= 0 || !take(*frame))
            return {};
        FramePtr ref = makeFrame();
        if (!ref || av_frame_ref(ref.get(), frame) < 0)
            return {};
        return std::shared_ptr<const AVFrame>(ref.release(), [](const AVFrame* f) {
            auto* own = const_cast<AVFrame*>(f);
            av_frame_free(&own);
        });
    }

    // Size as shown; invalid when the source cannot be opened.
    QSize displaySize() {
        if (!ensureOpen())
            return {};
        const AVCodecParameters* par = m_fmt->streams[m_index]->codecpar;
        QSize size(par->width, par->height);
        return (m_rotation == 90 || m_rotation == 270) ? size.transposed() : size;
    }

    // Frees the decoder; the next use opens the file again.
    void close() {
        m_dec.reset();
        m_fmt.reset();
        m_sws.reset();
        m_shrinkSws.reset();
        m_valid = m_hasCur = m_hasAhead = false;
        m_skippedUpTo = INT64_MIN;
        m_imageValid = false;
        m_image = QImage();
        m_viewCached = false;
        cache().dropSource(m_id);
    }

    // After a change of the picture size or of the cache: the next picture is made afresh.
    void forgetPicture() {
        m_imageValid = false;
        m_image = QImage();
        m_viewCached = false;
    }

private:
    // The frame shown now: the cached one when there is one (the decoder's, scaled down
    // already, which converts quicker), else the decoder's.
    const AVFrame* currentFrame() const {
        const FrameCache::Entry* e = cache().enabled() ? cache().find(m_id, curPts()) : nullptr;
        return e ? e->frame.get() : m_viewCached ? nullptr : m_cur.get();
    }

    bool interrupted() const { return m_interrupt && *m_interrupt && (*m_interrupt)(); }
    bool yielding() const {
        const std::function<bool()>* y = m_shared->yield;
        return y && *y && (*y)();
    }

    // Walks [from, to) in frame order, decoding where nothing is cached. A frame that is not
    // kept (the far end of a window larger than the cache) is decoded past, so that the nearer
    // frames after it are reached.
    bool decodeRange(const SourceTime& from, const SourceTime& to) {
        SourceTime p = from;
        for (;;) {
            if (yielding())
                return false;
            int64_t at = 0;
            if (const FrameCache::Entry* e = entryFor(p, &at)) {
                if (!e->hasNext || compare(e->next, to) >= 0)
                    return true;
                p = exactTime(e->next);
                continue;
            }
            if (!decoderPosition(p))
                return !interrupted() && !yielding();
            if (!entryFor(p, &at)) {
                if (!m_hasAhead || compare(m_aheadPts, to) >= 0)
                    return true;
                p = exactTime(m_aheadPts);
            }
        }
    }

    FrameCache& cache() const { return m_shared->cache; }

    // The time of the first frame that the keyframe at or before `s` starts; `s` itself when
    // the file has no index.
    SourceTime keyframeAtOrBefore(const SourceTime& s) const {
        const AVStream* st = m_fmt->streams[m_index];
        const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(
            const_cast<AVStream*>(st), tsFor(s), AVSEEK_FLAG_BACKWARD);
        if (!entry)
            return s;
        // Index times are decoding times; the keyframe shows a few frames later.
        const int64_t pts = entry->timestamp + m_step * (int64_t(st->codecpar->video_delay) + 1);
        return compare(pts, s) < 0 ? exactTime(pts) : s;
    }

    SourceTime exactTime(int64_t pts) const {
        return {i128(pts - m_zero) * m_tb.num, i128(m_tb.den)};
    }

    // The cached entry whose frame is the one shown at `s`, or null; `at` receives its pts. A
    // time before the first cached frame of a run is left to the decoder.
    const FrameCache::Entry* entryFor(const SourceTime& s, int64_t* at) {
        // tsFor rounds toward zero: the exact comparisons settle the frame on either side.
        int64_t pts = 0;
        const FrameCache::Entry* e = cache().atOrBefore(m_id, tsFor(s) + 1, &pts);
        if (e && compare(pts, s) > 0)
            e = cache().atOrBefore(m_id, pts - 1, &pts);
        if (!e || compare(pts, s) > 0 || (e->hasNext && compare(e->next, s) <= 0))
            return nullptr;
        *at = pts;
        return e;
    }

    bool viewFromCache(const SourceTime& s) {
        int64_t pts = 0;
        const FrameCache::Entry* e = entryFor(s, &pts);
        if (!e)
            return false;
        m_viewCached = true;
        m_viewPts = pts;
        m_viewNext = e->next;
        m_viewHasNext = e->hasNext;
        return true;
    }

    // Lets the decoder move without changing what is shown: the frame shown from the decoder
    // becomes the cached one. False when it cannot be kept.
    bool pinView() {
        if (m_viewCached || !m_valid || !m_hasCur)
            return true;
        remember();
        return cache().find(m_id, m_curPts) && viewFromCache(exactTime(m_curPts));
    }

    // Stores the decoder's current frame, at the size it is shown, with its successor once that
    // is known. Frames before the skipped ones may have lost a neighbour and are left out.
    void remember() {
        if (!cache().enabled() || !m_valid || !m_hasCur || m_curPts < m_skipBelow ||
            m_curPts < m_skippedUpTo)
            return;
        const bool last = !m_hasAhead;
        if (last && (!m_demuxEof || interrupted()))
            return;
        if (FrameCache::Entry* e = cache().find(m_id, m_curPts)) {
            e->next = m_aheadPts;
            e->hasNext = !last;
            return;
        }
        const QSize size = outputSize(m_cur.get());
        const int bytes =
            av_image_get_buffer_size(AVPixelFormat(m_cur->format), size.width(), size.height(), 1);
        if (bytes <= 0 || !cache().wouldKeep(m_id, m_curPts, bytes))
            return;
        if (FramePtr small = shrink(m_cur.get(), size))
            cache().store(m_id, m_curPts, m_aheadPts, !last, std::move(small));
    }

    // The frame at `size`: a new reference when that is its own size, else scaled in its own
    // pixel format with its colour properties kept. Null when that fails.
    FramePtr shrink(const AVFrame* frame, QSize size) {
        FramePtr out = makeFrame();
        if (!out)
            return {};
        if (size == QSize(frame->width, frame->height))
            return av_frame_ref(out.get(), frame) < 0 ? FramePtr() : std::move(out);
        const auto format = AVPixelFormat(frame->format);
        if (!sws_isSupportedOutput(format))
            return av_frame_ref(out.get(), frame) < 0 ? FramePtr() : std::move(out);
        // Only the size changes, so the range stays as it is: the plain twin scales alike.
        bool jpegRange = false;
        const auto plain = plainPixelFormat(format, &jpegRange);
        m_shrinkSws.reset(sws_getCachedContext(m_shrinkSws.release(), frame->width, frame->height,
                                               plain, size.width(), size.height(), plain, SWS_AREA,
                                               nullptr, nullptr, nullptr));
        out->format = format;
        out->width = size.width();
        out->height = size.height();
        if (!m_shrinkSws || av_frame_get_buffer(out.get(), 0) < 0 ||
            av_frame_copy_props(out.get(), frame) < 0)
            return {};
        if (sws_scale(m_shrinkSws.get(), frame->data, frame->linesize, 0, frame->height, out->data,
                      out->linesize) <= 0)
            return {};
        return out;
    }

    // The decoder's own positioning: see position().
    bool decoderPosition(const SourceTime& s) {
        bool ok = false;
        if (m_valid && m_hasCur && compare(m_curPts, s) <= 0 &&
            (!m_hasAhead || compare(m_aheadPts, s) > 0))
            ok = true;
        else if (m_valid && m_hasCur && compare(m_curPts, s) <= 0 && !seekPays(s))
            ok = skipping(s, [&] { return forwardTo(s); });
        else
            ok = skipping(s, [&] { return seekTo(s); });
        if (ok)
            remember();
        return ok;
    }

    bool decoderAdvance() {
        if (!m_valid || !m_hasAhead)
            return false;
        remember();
        std::swap(m_cur, m_ahead);
        m_curPts = m_aheadPts;
        m_imageValid = false;
        m_hasAhead = decodeNext(m_ahead.get());
        if (m_hasAhead)
            m_aheadPts = m_ahead->pts;
        else if (interrupted())
            m_valid = false;
        remember();
        return true;
    }

    bool ensureOpen() {
        if (m_failed)
            return false;
        if (m_dec)
            return true;
        m_fmt = io::openFormat(m_path, m_interrupt);
        m_index = io::firstStream(m_fmt.get(), AVMEDIA_TYPE_VIDEO);
        if (m_index >= 0)
            m_dec = io::openDecoder(m_fmt.get(), m_index, m_shared->decoderThreads);
        if (!m_dec) {
            // An interrupted open is tried again later; anything else stays black.
            if (!interrupted())
                m_failed = true;
            m_fmt.reset();
            return false;
        }
        AVStream* st = m_fmt->streams[m_index];
        for (unsigned i = 0; i < m_fmt->nb_streams; ++i)
            if (int(i) != m_index)
                m_fmt->streams[i]->discard = AVDISCARD_ALL;
        m_tb = st->time_base;
        m_zero = io::zeroPts(m_fmt.get(), m_index);
        const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
                                    ? st->avg_frame_rate
                                    : AVRational{30, 1};
        m_step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), m_tb));
        m_rotation = io::rotationDegrees(st);
        m_nalLengthSize = nalLengthSize(st->codecpar);
        m_topTemporalLayer = topTemporalLayer(st->codecpar);
        m_cur = makeFrame();
        m_ahead = makeFrame();
        m_pkt = makePacket();
        m_valid = m_hasCur = m_hasAhead = false;
        return m_cur && m_ahead && m_pkt;
    }

    // The decoding time of the keyframe at or before `s` (side < 0) or of the first one after
    // it (side > 0) by the index; AV_NOPTS_VALUE without one.
    int64_t keyframeTs(const SourceTime& s, int side) const {
        AVStream* st = m_fmt->streams[m_index];
        const int64_t ts = tsFor(s);
        if (side < 0) {
            const AVIndexEntry* e =
                avformat_index_get_entry_from_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
            return e ? e->timestamp : AV_NOPTS_VALUE;
        }
        // Decoding times run ahead of presentation by the reorder delay.
        const int64_t margin = m_step * (int64_t(st->codecpar->video_delay) + 1);
        const int n = avformat_index_get_entries_count(st);
        int i = av_index_search_timestamp(st, ts - margin, 0);
        for (; i >= 0 && i < n; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            if (e && (e->flags & AVINDEX_KEYFRAME) && e->timestamp + margin > ts)
                return e->timestamp;
        }
        return AV_NOPTS_VALUE;
    }

    // The demuxer has just been moved: the decoder starts afresh and holds no frame yet.
    void startAfterSeek() {
        avcodec_flush_buffers(m_dec.get());
        m_skippedUpTo = INT64_MIN;
        m_lastPts = AV_NOPTS_VALUE;
        m_demuxEof = false;
        m_hasCur = m_hasAhead = false;
        m_imageValid = false;
    }

    // Seeks to the keyframe shown at `ts` and decodes just it (and the frame after it). Seeks
    // take presentation times (some demuxers shift them back onto decoding times themselves).
    bool landOnKeyframe(int64_t ts) {
        m_valid = false;
        if (interrupted() || av_seek_frame(m_fmt.get(), m_index, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        startAfterSeek();
        if (!decodeNext(m_cur.get()))
            return false;
        m_curPts = m_cur->pts;
        m_hasCur = true;
        m_hasAhead = decodeNext(m_ahead.get());
        if (m_hasAhead)
            m_aheadPts = m_ahead->pts;
        else if (interrupted())
            return false;
        m_valid = true;
        remember();
        return true;
    }

    // A seek pays when the wanted time lies past a keyframe that comes after what has already
    // been decoded; otherwise decoding forward is cheaper.
    bool seekPays(const SourceTime& s) const {
        const int64_t target = tsFor(s);
        const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(
            m_fmt->streams[m_index], target, AVSEEK_FLAG_BACKWARD);
        if (entry)
            return entry->timestamp > m_aheadPts;
        return double(s.num) / double(s.den) - seconds(m_aheadPts) > 2.0;
    }

    int64_t tsFor(const SourceTime& s) const {
        const i128 v = (s.num * m_tb.den) / (s.den * m_tb.num);
        return int64_t(std::clamp<i128>(v, INT64_MIN / 4, INT64_MAX / 4)) + m_zero;
    }

    // Runs a positioning step with pictures that nothing refers to left undecoded while they
    // lie well before `s`: none of them can be the answer unless no picture at all lies near
    // `s`, and then the step is done again in full.
    // Pictures left out are not cached: see remember().
    template <class Step> bool skipping(const SourceTime& s, Step step) {
        if (cache().enabled() && !m_shared->skipWithCache)
            return step();
        const int64_t margin =
            std::max<int64_t>(3 * m_step, av_rescale_q(50, AVRational{1, 1000}, m_tb));
        m_skipBelow = tsFor(s) - margin;
        m_skippedAny = false;
        bool ok = step();
        const bool mayBeWrong = m_skippedAny && ok && m_curPts < m_skipBelow;
        m_skipBelow = INT64_MIN;
        if (mayBeWrong)
            ok = seekTo(s);
        return ok;
    }

    bool forwardTo(const SourceTime& s) {
        while (m_hasAhead && compare(m_aheadPts, s) <= 0) {
            if (yielding())
                return false; // where the decoder stands stays true
            decoderAdvance();
        }
        return m_valid;
    }

    bool seekTo(const SourceTime& s) {
        m_valid = false;
        const AVStream* st = m_fmt->streams[m_index];
        const int64_t oneSecond = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, m_tb));
        // Reordered pictures make a keyframe's timestamp later than its place in the file.
        const int64_t margin = m_step * (int64_t(st->codecpar->video_delay) + 1);
        const int64_t wanted = tsFor(s);
        int64_t target = wanted - margin;
        // A keyframe the index files within that margin before the wanted time most likely
        // shows at or before it: going back past it would decode the whole group before. When
        // it shows after the wanted time, the seek below starts further back.
        if (const int64_t key = keyframeTs(s, -1); key != AV_NOPTS_VALUE && key > target)
            target = wanted;
        const int64_t backs[] = {0, oneSecond, 5 * oneSecond};
        for (int attempt = 0; attempt < 4; ++attempt) {
            const bool fromStart = attempt == 3;
            if (interrupted())
                return false;
            int err = 0;
            if (fromStart)
                err = avformat_seek_file(m_fmt.get(), m_index, INT64_MIN, INT64_MIN, INT64_MIN, 0);
            else
                err = av_seek_frame(m_fmt.get(), m_index, target - backs[attempt],
                                    AVSEEK_FLAG_BACKWARD);
            if (err < 0 && fromStart) {
                // A file that cannot seek back to its start is read again from the beginning.
                close();
                if (!ensureOpen())
                    return false;
            } else if (err < 0) {
                continue;
            }
            startAfterSeek();
            if (!decodeNext(m_cur.get())) {
                if (interrupted())
                    return false;
                continue;
            }
            m_curPts = m_cur->pts;
            m_hasCur = true;
            if (compare(m_curPts, s) > 0 && !fromStart)
                continue; // landed after the wanted time: start further back
            m_hasAhead = decodeNext(m_ahead.get());
            if (m_hasAhead)
                m_aheadPts = m_ahead->pts;
            else if (interrupted())
                return false;
            m_valid = true;
            return forwardTo(s);
        }
        return false;
    }

    // The next frame in presentation order. A packet or picture that fails to decode is
    // skipped, so the previous good frame stays the latest one.
    bool decodeNext(AVFrame* out) {
        int readErrors = 0;
        for (;;) {
            if (interrupted())
                return false;
            int r = avcodec_receive_frame(m_dec.get(), out);
            if (r == 0) {
                if (out->decode_error_flags || (out->flags & AV_FRAME_FLAG_CORRUPT)) {
                    decodeFault();
                    av_frame_unref(out);
                    continue;
                }
                int64_t pts = out->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE)
                    pts = m_lastPts == AV_NOPTS_VALUE ? m_zero : m_lastPts + m_step;
                if (m_lastPts != AV_NOPTS_VALUE && pts <= m_lastPts) {
                    av_frame_unref(out);
                    continue;
                }
                out->pts = pts;
                m_lastPts = pts;
                return true;
            }
            if (r == AVERROR_EOF || (r != AVERROR(EAGAIN) && m_demuxEof))
                return false;
            if (m_demuxEof)
                return false;
            if (r != AVERROR(EAGAIN))
                decodeFault();
            r = readInterruptible(m_fmt.get(), m_pkt.get());
            if (r < 0) {
                if (r == AVERROR_EXIT)
                    return false;
                if (r != AVERROR_EOF)
                    ++m_faults;
                if (r == AVERROR_EOF || avio_feof(m_fmt->pb) || ++readErrors > 32) {
                    m_demuxEof = true;
                    avcodec_send_packet(m_dec.get(), nullptr);
                }
                continue;
            }
            readErrors = 0;
            if (m_pkt->stream_index == m_index) {
                const bool skip = m_pkt->pts != AV_NOPTS_VALUE && m_pkt->pts < m_skipBelow;
                m_skippedAny = m_skippedAny || skip;
                if (skip)
                    m_skippedUpTo = std::max(m_skippedUpTo, m_pkt->pts);
                m_dec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                if (!skip || !nothingRefersTo(*m_pkt, m_dec->codec_id, m_nalLengthSize,
                                                  m_topTemporalLayer)) {
                    // A refused packet is skipped.
                    const int sent = avcodec_send_packet(m_dec.get(), m_pkt.get());
                    if (sent < 0 && sent != AVERROR(EAGAIN))
                        decodeFault();
                }
            }
            av_packet_unref(m_pkt.get());
        }
    }

    // The frame's size scaled down (never up) to fit the picture limit as shown, aspect kept.
    QSize outputSize(const AVFrame* frame) const {
        const QSize full(frame->width, frame->height);
        const QSize limit = m_shared->limit;
        if (limit.isEmpty())
            return full;
        const bool quarter = m_rotation == 90 || m_rotation == 270;
        const QSize shown = quarter ? full.transposed() : full;
        const double scale = std::min(
            {1.0, double(limit.width()) / shown.width(), double(limit.height()) / shown.height()});
        const QSize fit(std::max(1, int(std::lround(shown.width() * scale))),
                        std::max(1, int(std::lround(shown.height() * scale))));
        return quarter ? fit.transposed() : fit;
    }

    // The decoder failed on what it was given. Right after a seek, pictures that refer to
    // what came before the keyframe may fail by design; once a picture came out, it counts.
    void decodeFault() {
        if (m_lastPts != AV_NOPTS_VALUE)
            ++m_faults;
    }

    QImage convert(const AVFrame* frame) {
        if (!frame || frame->width <= 0 || frame->height <= 0)
            return {};
        bool jpegRange = false;
        const auto format = plainPixelFormat(AVPixelFormat(frame->format), &jpegRange);
        const QSize out = outputSize(frame);
        // Area averaging scales down in about half the time of bilinear, and as well.
        const int flags = out == QSize(frame->width, frame->height) ? SWS_BILINEAR : SWS_AREA;
        SwsContext* sws =
            sws_getCachedContext(m_sws.release(), frame->width, frame->height, format, out.width(),
                                 out.height(), AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
        m_sws.reset(sws);
        if (!sws)
            return {};
        const int space =
            frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
            : frame->colorspace == AVCOL_SPC_BT2020_NCL || frame->colorspace == AVCOL_SPC_BT2020_CL
                ? SWS_CS_BT2020
                : SWS_CS_DEFAULT;
        const int fullRange = frame->color_range == AVCOL_RANGE_JPEG || jpegRange;
        sws_setColorspaceDetails(sws, sws_getCoefficients(space), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        QImage image = newSwsImage(out, QImage::Format_RGB32);
        if (image.isNull())
            return {};
        uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0)
            return {};
        if (m_rotation != 0)
            image = image.transformed(QTransform().rotate(m_rotation));
        return image;
    }

    QString m_path;
    const io::Interrupt* m_interrupt = nullptr;
    bool m_failed = false;
    FormatInputPtr m_fmt;
    CodecContextPtr m_dec;
    std::unique_ptr<SwsContext, SwsDeleter> m_sws;
    int m_index = -1;
    AVRational m_tb{1, 1};
    int64_t m_zero = 0;
    int64_t m_step = 1;
    int m_rotation = 0;
    int m_nalLengthSize = 0; // see nalLengthSize()
    int m_topTemporalLayer = -1; // see topTemporalLayer()
    FramePtr m_cur;
    FramePtr m_ahead;
    PacketPtr m_pkt;
    int64_t m_curPts = 0;
    int64_t m_aheadPts = 0;
    int64_t m_lastPts = AV_NOPTS_VALUE;
    bool m_hasCur = false;
    bool m_hasAhead = false;
    bool m_valid = false; // cur/ahead describe the decoder's true position
    bool m_demuxEof = false;
    int m_faults = 0;
    int64_t m_skipBelow = INT64_MIN; // packets before this may leave unreferenced pictures out
    bool m_skippedAny = false;
    int64_t m_skippedUpTo = INT64_MIN; // the latest picture left out since the decoder was flushed
    QImage m_image;
    bool m_imageValid = false;
    int64_t m_imagePts = 0; // the frame m_image shows
    std::unique_ptr<SwsContext, SwsDeleter> m_shrinkSws;
    int m_id = 0;
    SourceShared* m_shared = nullptr;
    // What is shown when it comes from the cache rather than from the decoder.
    bool m_viewCached = false;
    int64_t m_viewPts = 0;
    int64_t m_viewNext = 0;
    bool m_viewHasNext = false;
};

} // namespace

struct CompositionReader::Impl {
    Composition composition;
    std::optional<VideoComposition> videoComposition;
    const Track* video = nullptr;
    int64_t duration = 0;
    std::function<bool()> interrupt;
    std::function<bool()> yield;
    std::function<bool(const AVFrame&)> takeDecoded; // see setDecodedFrames
    SourceShared shared;
    std::map<QString, std::unique_ptr<VideoSource>> sources;
    int sourceIds = 0;
    qint64 useClock = 0;
    std::optional<QSize> canvas;
    QImage blank;

    // Where sequential reading stands.
    enum class Kind { none, frame, blank, end };
    Kind kind = Kind::none;
    int edit = -1;
    int64_t edgeTicks = 0; // where the piece of the current picture ends
    double start = 0;
    double end = 0;
    VideoSource* src = nullptr;

    // Audio.
    std::vector<std::unique_ptr<AudioTrackReader>> audio;
    bool audioReady = false;
    int64_t audioPos = 0; // samples

    bool interrupted() const { return interrupt && interrupt(); }
    bool stopped() const { return interrupted() || (yield && yield()); }

    VideoSource* source(const QString& path) {
        auto& slot = sources[path];
        if (!slot)
            slot = std::make_unique<VideoSource>(path, ++sourceIds, &shared);
        slot->lastUse = ++useClock;
        int open = 0;
        for (auto& [p, s] : sources)
            open += s->isOpen() ? 1 : 0;
        while (open >= kMaxOpenSources) {
            VideoSource* oldest = nullptr;
            for (auto& [p, s] : sources)
                // The source being read stays open: a cache fill must not move reading.
                if (s->isOpen() && s.get() != slot.get() && s.get() != src &&
                    (!oldest || s->lastUse < oldest->lastUse))
                    oldest = s.get();
            if (!oldest)
                break;
            oldest->close();
            --open;
        }
        return slot.get();
    }

    static SourceTime sourceTime(const Edit& e, int64_t ticks) {
        if (e.timelineDuration <= 0)
            return {i128(e.sourceStart), kTimescale};
        return {i128(e.sourceStart) * e.timelineDuration +
                    i128(ticks - e.timelineStart) * e.sourceDuration,
                i128(e.timelineDuration) * kTimescale};
    }

    static double timelineSeconds(const Edit& e, double sourceSeconds) {
        const double t0 = secondsFromTicks(e.timelineStart);
        if (e.sourceDuration <= 0)
            return t0;
        return t0 + (sourceSeconds - secondsFromTicks(e.sourceStart)) * double(e.timelineDuration) /
                        double(e.sourceDuration);
    }

    // The picture at `ticks`, without converting it.
    void locate(int64_t ticks) {
        ticks = std::max<int64_t>(ticks, 0);
        src = nullptr;
        edit = -1;
        if (ticks >= duration) {
            kind = Kind::end;
            start = end = secondsFromTicks(duration);
            return;
        }
        const QList<Edit> empty;
        const QList<Edit>& edits = video ? video->edits : empty;
        auto it = std::upper_bound(edits.begin(), edits.end(), ticks,
                                   [](int64_t t, const Edit& e) { return t < e.timelineStart; });
        if (it == edits.begin() || ticks >= std::prev(it)->timelineEnd()) {
            // Before the first edit, in a hole or past the track: black up to what comes next.
            const int64_t holeStart = it == edits.begin() ? 0 : std::prev(it)->timelineEnd();
            const int64_t holeEnd =
                it == edits.end() ? duration : std::min(duration, it->timelineStart);
            kind = Kind::blank;
            edgeTicks = std::max(holeEnd, ticks + 1);
            start = secondsFromTicks(holeStart);
            end = secondsFromTicks(edgeTicks);
            return;
        }
        --it;
        edit = int(it - edits.begin());
        const Edit& e = *it;
        edgeTicks = e.timelineEnd();
        start = secondsFromTicks(e.timelineStart);
        end = secondsFromTicks(e.timelineEnd());
        kind = Kind::blank;
        if (e.isEmpty())
            return;
        VideoSource* s = source(e.sourcePath);
        if (!s->position(sourceTime(e, ticks))) {
            if (stopped())
                kind = Kind::none; // read again next time
            else
                noteFault(e.sourcePath);
            return;
        }
        src = s;
        kind = Kind::frame;
        frameBounds(e);
    }

    // See CompositionReader::nearbyFrame.
    bool nearby(int64_t ticks, int side, bool keyframe, int64_t from) {
        ticks = std::max<int64_t>(ticks, 0);
        if (!video || ticks >= duration) {
            locate(ticks);
            return kind != Kind::none;
        }
        const QList<Edit>& edits = video->edits;
        auto it = std::upper_bound(edits.begin(), edits.end(), ticks,
                                   [](int64_t t, const Edit& e) { return t < e.timelineStart; });
        if (it == edits.begin() || ticks >= std::prev(it)->timelineEnd() ||
            std::prev(it)->isEmpty()) {
            locate(ticks); // black: at hand
            return kind != Kind::none;
        }
        --it;
        const Edit& e = *it;
        VideoSource* s = source(e.sourcePath);
        src = nullptr;
        kind = Kind::none;
        SourceTime lo = sourceTime(e, e.timelineStart);
        SourceTime hi = {i128(e.sourceStart) + e.sourceDuration, kTimescale};
        if (from >= 0 && side < 0 && from > e.timelineStart && from <= ticks)
            lo = sourceTime(e, from);
        if (from >= 0 && side > 0 && from < e.timelineEnd() && from >= ticks)
            hi = sourceTime(e, from);
        if (!s->nearby(sourceTime(e, ticks), side, keyframe, lo, hi))
            return false;
        src = s;
        edit = int(it - edits.begin());
        edgeTicks = e.timelineEnd();
        kind = Kind::frame;
        frameBounds(e);
        return true;
    }

    void frameBounds(const Edit& e) {
        start = std::max(secondsFromTicks(e.timelineStart),
                         timelineSeconds(e, src->seconds(src->curPts())));
        end = secondsFromTicks(e.timelineEnd());
        if (aheadInEdit(e))
            end = std::min(end, timelineSeconds(e, src->seconds(src->aheadPts())));
        checkSource(e);
    }

    void noteFault(const QString& path) {
        if (videoFault.isEmpty())
            videoFault = path;
    }

    // A source that failed, or whose pictures ran out before both the edit and the stream's
    // own end: its last picture is held for more than another frame.
    void checkSource(const Edit& e) {
        if (src->faulted()) {
            noteFault(e.sourcePath);
            return;
        }
        if (!src->exhausted() || interrupted())
            return;
        const double frame = src->frameSeconds();
        const io::DeclaredEnd declared = src->declaredEnd();
        const double shownUntil = src->seconds(src->curPts()) + src->curFrameSeconds();
        const double editEnd = secondsFromTicks(e.sourceStart + e.sourceDuration);
        const double slack = 0.5 / kTimescale;
        if (editEnd - shownUntil > frame + slack &&
            declared.seconds - shownUntil > declared.slack + slack)
            noteFault(e.sourcePath);
    }

    bool aheadInEdit(const Edit& e) const {
        return src && src->hasAhead() &&
               src->compare(src->aheadPts(), {i128(e.sourceStart) + e.sourceDuration, kTimescale}) <
                   0;
    }

    // See CompositionReader::fillCache.
    bool fill(int64_t from, int64_t to) {
        if (!video || !shared.cache.enabled())
            return true;
        const QList<Edit>& edits = video->edits;
        for (int64_t t = std::max<int64_t>(from, 0); t < std::min(to, duration);) {
            if (stopped())
                return false;
            auto it = std::upper_bound(edits.begin(), edits.end(), t, [](int64_t v, const Edit& e) {
                return v < e.timelineStart;
            });
            if (it == edits.begin() || t >= std::prev(it)->timelineEnd()) {
                if (it == edits.end())
                    return true;
                t = it->timelineStart; // a hole: on to the next piece
                continue;
            }
            const Edit& e = *std::prev(it);
            const int64_t end = std::min(e.timelineEnd(), to);
            if (!e.isEmpty() && e.sourceDuration > 0 &&
                !source(e.sourcePath)->fill(sourceTime(e, t), sourceTime(e, end)))
                return false;
            t = e.timelineEnd();
        }
        return true;
    }

    void step() {
        switch (kind) {
        case Kind::none:
            locate(0);
            return;
        case Kind::end:
            return;
        case Kind::blank:
            locate(edgeTicks);
            return;
        case Kind::frame: {
            const Edit& e = video->edits[edit];
            if (aheadInEdit(e) && src->advance() && !interrupted()) {
                src->lastUse = ++useClock;
                frameBounds(e);
                return;
            }
            if (stopped()) {
                kind = Kind::none;
                return;
            }
            locate(e.timelineEnd());
            return;
        }
        }
    }

    QString videoFault; // the first source that failed while pictures were read

    QSize canvasSize() {
        if (canvas)
            return *canvas;
        QSize size;
        if (videoComposition) {
            const QSizeF r = videoComposition->renderSize;
            if (std::isfinite(r.width()) && std::isfinite(r.height()) && r.width() >= 1 &&
                r.height() >= 1 && r.width() <= 16384 && r.height() <= 16384)
                size = QSize(int(std::lround(r.width())), int(std::lround(r.height())));
        } else if (video) {
            std::map<QString, bool> seen;
            for (const Edit& e : video->edits) {
                if (e.isEmpty() || seen[e.sourcePath])
                    continue;
                seen[e.sourcePath] = true;
                const auto it = sources.find(e.sourcePath);
                const QSize s = (it != sources.end() && it->second->isOpen())
                                    ? it->second->displaySize()
                                    : probeSource(e.sourcePath).videoSize;
                if (s.isValid() &&
                    qint64(s.width()) * s.height() > qint64(size.width()) * size.height())
                    size = s;
            }
        }
        if (!size.isValid() || size.isEmpty())
            size = QSize(16, 16);
        canvas = size;
        return size;
    }

    QImage blankCanvas() {
        QSize size = canvasSize();
        if (!videoComposition && !shared.limit.isEmpty())
            size = size.scaled(size.boundedTo(shared.limit), Qt::KeepAspectRatio);
        if (blank.size() != size) {
            blank = QImage(size, QImage::Format_RGB32);
            blank.fill(Qt::black);
        }
        return blank;
    }

    // The crop canvas: the picture moved by the instruction that covers `seconds`.
    QImage compose(const QImage& picture, double seconds) {
        if (!videoComposition)
            return picture;
        const int64_t t = int64_t(std::floor(seconds * kTimescale + 1e-6));
        for (const VideoInstruction& in : videoComposition->instructions) {
            if (t < in.timelineStart || t >= in.timelineStart + in.timelineDuration)
                continue;
            const QSize size = canvasSize();
            const double dx = in.translation.x(), dy = in.translation.y();
            if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) > 1e6 ||
                std::abs(dy) > 1e6)
                return blankCanvas();
            // QImage::copy fills what lies outside the picture with black.
            return picture.copy(
                QRect(int(std::lround(-dx)), int(std::lround(-dy)), size.width(), size.height()));
        }
        return blankCanvas();
    }

    VideoFrame materialize(int skipped) {
        VideoFrame f;
        f.skipped = skipped;
        f.incomplete = kind == Kind::none;
        f.startSeconds = start;
        f.endSeconds = end;
        switch (kind) {
        case Kind::end:
            f.atEnd = true;
            f.isBlank = true;
            return f;
        case Kind::frame: {
            if (takeDecoded && !videoComposition) {
                if (auto frame = src->decoded(takeDecoded)) {
                    f.decoded = std::move(frame);
                    f.isBlank = false;
                    return f;
                }
            }
            QImage picture = src->image();
            if (!picture.isNull()) {
                f.image = compose(picture, start);
                f.isBlank = false;
                return f;
            }
            break;
        }
        case Kind::none:
        case Kind::blank:
            break;
        }
        f.image = blankCanvas();
        f.isBlank = true;
        return f;
    }

    void ensureAudio() {
        if (audioReady)
            return;
        audioReady = true;
        for (const Track& t : composition.tracks)
            if (t.type == MediaType::audio)
                audio.push_back(std::make_unique<AudioTrackReader>(t, &interrupt));
    }
};

CompositionReader::CompositionReader(Composition composition,
                                     std::optional<VideoComposition> videoComposition)
    : d(std::make_unique<Impl>()) {
    d->composition = std::move(composition);
    d->videoComposition = std::move(videoComposition);
    for (const Track& t : d->composition.tracks) {
        if (t.type == MediaType::video) {
            d->video = &t;
            break;
        }
    }
    d->duration = std::max<int64_t>(0, d->composition.duration());
    d->shared.interrupt = &d->interrupt;
    d->shared.yield = &d->yield;
}

CompositionReader::~CompositionReader() = default;

const Composition& CompositionReader::composition() const {
    return d->composition;
}

double CompositionReader::durationSeconds() const {
    return secondsFromTicks(d->duration);
}

void CompositionReader::setInterrupt(std::function<bool()> interrupt) {
    d->interrupt = std::move(interrupt);
}

void CompositionReader::setPictureLimit(QSize limit) {
    // A crop canvas is laid out in full-size pixels.
    if (d->videoComposition || !limit.isValid() || limit.isEmpty())
        limit = QSize();
    if (limit == d->shared.limit)
        return;
    d->shared.limit = limit;
    d->shared.cache.clear(); // its pictures are of the old size
    d->blank = QImage();
    d->kind = Impl::Kind::none;
    for (auto& [path, source] : d->sources)
        source->forgetPicture();
}

void CompositionReader::setDecodedFrames(std::function<bool(const AVFrame&)> take) {
    d->takeDecoded = std::move(take);
}

void CompositionReader::setDecoderThreads(int threads) {
    d->shared.decoderThreads = std::max(threads, 0);
}

void CompositionReader::setFrameCache(qint64 bytes) {
    d->shared.cache.setLimit(bytes);
    d->kind = Impl::Kind::none;
    for (auto& [path, source] : d->sources)
        source->forgetPicture();
}

bool CompositionReader::fillCache(int64_t fromTicks, int64_t toTicks) {
    return d->fill(fromTicks, toTicks);
}

void CompositionReader::setSkipping(bool skip) {
    d->shared.skipWithCache = skip;
}

void CompositionReader::setYield(std::function<bool()> yield) {
    d->yield = std::move(yield);
}

VideoFrame CompositionReader::videoFrameAt(int64_t ticks) {
    d->locate(ticks);
    return d->materialize(0);
}

std::optional<VideoFrame> CompositionReader::nearbyFrame(int64_t ticks, int side, bool keyframe,
                                                         int64_t from) {
    if (!d->nearby(ticks, side, keyframe, from))
        return std::nullopt;
    return d->materialize(0);
}

VideoFrame CompositionReader::nextVideoFrame(double notBeforeSeconds) {
    d->step();
    int skipped = 0;
    while (d->kind != Impl::Kind::end && d->kind != Impl::Kind::none &&
           d->end <= notBeforeSeconds) {
        ++skipped;
        const auto before = std::tuple(d->kind, d->edit, d->start, d->end);
        d->step();
        // A step that leaves reading where it was would be taken for ever: the caller gets
        // this picture and sees that it did not move on.
        if (std::tuple(d->kind, d->edit, d->start, d->end) == before)
            break;
    }
    return d->materialize(skipped);
}

QSize CompositionReader::canvasSize() {
    return d->canvasSize();
}

QString CompositionReader::videoFault() const {
    return d->videoFault;
}

QString CompositionReader::audioFault() const {
    for (const auto& track : d->audio)
        if (!track->fault().isEmpty())
            return track->fault();
    return {};
}

void CompositionReader::seekAudio(int64_t ticks) {
    d->ensureAudio();
    ticks = std::clamp<int64_t>(ticks, 0, d->duration);
    d->audioPos = ticks * kSamplesPerTick;
    for (auto& track : d->audio)
        track->seek(ticks);
}

int CompositionReader::readAudio(float* out, int frames) {
    d->ensureAudio();
    if (!out || frames <= 0)
        return 0;
    const int64_t total = d->duration * kSamplesPerTick;
    const int n = int(std::clamp<int64_t>(total - d->audioPos, 0, frames));
    std::fill(out, out + size_t(n) * kAudioChannels, 0.0f);
    for (auto& track : d->audio) {
        if (!track->mixInto(out, n))
            return 0;
    }
    d->audioPos += n;
    return n;
}

SourceInfo probeSource(const QString& path) {
    SourceInfo info;
    FormatInputPtr fmt = io::openFormat(path, nullptr);
    if (!fmt)
        return info;
    info.opened = true;
    const int v = io::firstStream(fmt.get(), AVMEDIA_TYPE_VIDEO);
    const int a = io::firstStream(fmt.get(), AVMEDIA_TYPE_AUDIO);
    info.hasVideo = v >= 0;
    info.hasAudio = a >= 0;
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        info.durationSeconds = double(fmt->duration) / AV_TIME_BASE;
    if (v >= 0) {
        AVStream* st = fmt->streams[v];
        QSize size(st->codecpar->width, st->codecpar->height);
        const int rot = io::rotationDegrees(st);
        info.videoSize = (rot == 90 || rot == 270) ? size.transposed() : size;
    }
    return info;
}

} // namespace av
