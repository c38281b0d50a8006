#include "av/image_generator.h"

#include "av/asset.h"
#include "av/ffmpeg_util.h"
#include "av/pixel_formats.h"
#include "av/sws_image.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QThread>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace av {

namespace {

// A still frame of local media decodes in milliseconds; this only stops pathological input.
constexpr int kRequestTimeLimitMs = 10000;
// Seeks in containers without a sample index land by byte position and can overshoot.
constexpr int kSeekRetries = 3;
constexpr int kDefaultDecoderThreads = 2;
// How far a request reads ahead of decoding to learn which pictures it needs: well past any
// real GOP. Beyond it the request decodes everything on its way, as with unknown timestamps.
constexpr size_t kMaxAheadPackets = 1024;
constexpr int64_t kMaxAheadBytes = int64_t(128) << 20;

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

int swsColorspace(const AVFrame* f) {
    switch (f->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    // Untagged video is read the way FFmpeg writes it, and our exports write it, untagged.
    default:
        return SWS_CS_DEFAULT;
    }
}

// Aspect fit of `box` into `limit`, scaling down only; never below 1 x 1.
QSize fitWithin(QSize box, QSize limit) {
    // An empty box gives an empty size, which convert treats as failure; a limit with a side of 0
    // or less means no limit.
    if (box.width() <= 0 || box.height() <= 0)
        return {};
    // 1920 x 1080 into 320 x 320 offers the factors 1, 0.167 and 0.296; the smallest wins and
    // gives 320 x 180.
    double scale = 1.0;
    if (limit.width() > 0 && limit.height() > 0)
        scale = std::min(
            {1.0, double(limit.width()) / box.width(), double(limit.height()) / box.height()});
    return QSize(std::max(1, int(std::lround(box.width() * scale))),
                 std::max(1, int(std::lround(box.height() * scale))));
}

} // namespace

struct ImageGenerator::Impl {
    Asset& asset;
    AVFormatContext* fmt = nullptr;
    AVStream* stream = nullptr;
    AssetTrack track;
    CodecContextPtr dec;
    bool decoderFailed = false;
    std::unique_ptr<SwsContext, SwsDeleter> sws;
    PacketPtr pkt = makePacket();
    FramePtr frame = makeFrame();
    FramePtr held = makeFrame();
    // Packets read after a seek and not yet decoded (see plan()).
    std::vector<PacketPtr> ahead;
    // Packets read after a seek before the first keyframe (see plan()).
    std::vector<PacketPtr> unkeyed;
    QSize maxSize;
    int threads = kDefaultDecoderThreads;
    bool rotate = false;
    double before = kUnbounded;
    double after = kUnbounded;

    explicit Impl(Asset& a) : asset(a), fmt(a.formatContext()) {
        if (const AssetTrack* t = a.firstTrack(MediaType::video)) {
            track = *t;
            stream = fmt->streams[t->streamIndex];
        }
    }

    bool openDecoder() {
        if (dec)
            return true;
        if (decoderFailed || !stream || !pkt || !frame || !held)
            return false;
        decoderFailed = true;
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            return false;
        CodecContextPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0)
            return false;
        ctx->pkt_timebase = stream->time_base;
        // Every request flushes the decoder, and frame threads decode up to thread_count frames
        // past the one we take: a few threads beat many here, and callers that want more speed
        // run several generators side by side (the filmstrip does).
        ctx->thread_count = std::clamp(QThread::idealThreadCount(), 1, threads);
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        AVDictionary* opts = nullptr;
        av_dict_set_int(&opts, "max_pixels", Asset::kMaxPixels, 0);
        const int err = avcodec_open2(ctx.get(), codec, &opts);
        av_dict_free(&opts);
        if (err < 0)
            return false;
        dec = std::move(ctx);
        decoderFailed = false;
        return true;
    }

    // Media time counts from the asset's start, stream timestamps from the container's origin.
    // With a start of 1.4 s and a time base of 1/90000, 2.0 s becomes 3.4 * 90000 = 306000.
    int64_t toStreamTs(double mediaSeconds) const {
        const double ts = (mediaSeconds + asset.startSeconds()) / av_q2d(stream->time_base);
        if (!std::isfinite(ts))
            return ts < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
        // The clamp keeps the value inside the int64 range, where the cast is defined.
        return int64_t(std::clamp(std::round(ts), -4.0e18, 4.0e18));
    }
    double toMediaSeconds(int64_t ts) const {
        return double(ts) * av_q2d(stream->time_base) - asset.startSeconds();
    }

    bool seek(int64_t ts) {
        // From the first frame on, the start of the file: a stream container without a sample
        // index seeks by decoding times, which lie before the presentation times with
        // reordered pictures, and would land past the first keyframe.
        const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const int streamLike = AVFMT_TS_DISCONT | AVFMT_GENERIC_INDEX;
        if (ts <= first && (fmt->iformat->flags & streamLike) &&
            !(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
            av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(dec.get());
            return true;
        }
        if (av_seek_frame(fmt, stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(fmt, -1, INT64_MIN, 0, 0, 0) < 0 &&
            av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(dec.get());
        return true;
    }

    enum class Verdict { more, take, takeHeld, retry };

    // Decides about one decoded frame. `first` is the first frame after the seek.
    Verdict judge(int64_t ts, bool first, int64_t target, int64_t lo, int64_t hi,
                  bool canRetry) const {
        if (ts == AV_NOPTS_VALUE)
            return Verdict::take;
        const bool exact = before == 0 && after == 0;
        // The first frame after the seek must not be later than the first one the request
        // may take: a seek that overshot (by byte position, by decoding time) may have skipped
        // that one, even when what it landed on lies inside the window.
        if (first && ts > (exact || lo == INT64_MIN ? target : lo) && canRetry)
            return Verdict::retry;
        if (exact) {
            if (ts <= target)
                return Verdict::more;
            return held->data[0] ? Verdict::takeHeld : Verdict::take;
        }
        if (ts < lo)
            return Verdict::more;
        if (ts <= hi)
            return Verdict::take;
        // Nothing inside the window: the nearer of its two neighbours.
        if (held->data[0] && target - held->best_effort_timestamp <= ts - target)
            return Verdict::takeHeld;
        return Verdict::take;
    }

    // Which frames of the GOP a request needs, told from the packets' timestamps before any is
    // decoded: a picture is the one judge() takes only if it is the first at or after the
    // window's start (the latest not after the time, for an exact request), or, when no picture
    // lies inside the window, the one just before it. Every other picture on the way is needed
    // only when others refer to it, so the decoder may drop the ones nothing refers to, and
    // nothing after the last needed packet in decoding order has to be read: the decoder is
    // drained there instead of fed up to its reordering and threading delay.
    struct Plan {
        bool known = false;
        int64_t wanted[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
        size_t end = 0; // packets of `ahead` to decode
        bool keyless = false; // no keyframe came after the seek
        bool wants(int64_t pts) const { return pts == wanted[0] || pts == wanted[1]; }
    };

    // Reads packets of the stream into `ahead` until the plan is certain: decoding timestamps
    // rise and a picture is never shown before it is decoded, so once a packet is decoded at or
    // after a candidate's time, no later packet can be shown before it. Not known when the
    // packets do not keep that order or carry no timestamps, or the GOP is too long to hold;
    // the packets read stay in `ahead` either way.
    //
    // A seek in a container without a sample index can land between keyframes: the packets
    // before the next keyframe cannot be decoded from there and are dropped (when the first
    // frame is then too late, the request starts earlier). With no keyframe up to the end or
    // the read-ahead limit, they are all kept as read, and the plan says so.
    Plan plan(int64_t target, int64_t lo, int64_t hi) {
        Plan p = readPlan(target, lo, hi);
        if (ahead.empty() && !unkeyed.empty()) {
            ahead.swap(unkeyed);
            p.keyless = true;
        }
        unkeyed.clear();
        return p;
    }
    Plan readPlan(int64_t target, int64_t lo, int64_t hi) {
        Plan p;
        ahead.clear();
        const bool exact = before == 0 && after == 0;
        int64_t below = AV_NOPTS_VALUE; // latest shown before lo (exact: not after target)
        int64_t above = AV_NOPTS_VALUE; // first shown from lo on (exact: after target)
        int64_t lastDts = AV_NOPTS_VALUE;
        int64_t bytes = 0;
        unkeyed.clear();
        for (;;) {
            const bool certain = exact ? lastDts != AV_NOPTS_VALUE && lastDts > target
                                       : above != AV_NOPTS_VALUE && lastDts >= above;
            if (certain)
                break;
            if (ahead.size() + unkeyed.size() >= kMaxAheadPackets || bytes >= kMaxAheadBytes)
                return p;
            PacketPtr packet = makePacket();
            if (!packet)
                return p;
            const int err = readInterruptible(fmt, packet.get());
            if (err == AVERROR_EXIT)
                return p;
            if (err < 0)
                break; // the end: the plan holds what there is
            if (packet->stream_index != stream->index)
                continue;
            if (ahead.empty() && !(packet->flags & AV_PKT_FLAG_KEY)) {
                bytes += packet->size;
                unkeyed.push_back(std::move(packet));
                continue;
            }
            const int64_t pts = packet->pts;
            const int64_t dts = packet->dts;
            bytes += packet->size;
            ahead.push_back(std::move(packet));
            // A packet the demuxer marks for dropping (before an edit's start) is decoded but
            // never shown: what is shown first is then not told by the timestamps.
            if (pts == AV_NOPTS_VALUE || dts == AV_NOPTS_VALUE || pts < dts ||
                (lastDts != AV_NOPTS_VALUE && dts <= lastDts) ||
                (ahead.back()->flags & AV_PKT_FLAG_DISCARD))
                return p;
            lastDts = dts;
            if (exact ? pts <= target : pts < lo)
                below = below == AV_NOPTS_VALUE ? pts : std::max(below, pts);
            else
                above = above == AV_NOPTS_VALUE ? pts : std::min(above, pts);
        }
        if (exact) {
            // No picture up to the time: what is shown first decides (a retry or that one).
            if (below == AV_NOPTS_VALUE)
                return p;
            p.wanted[0] = below;
        } else if (above != AV_NOPTS_VALUE && above <= hi) {
            p.wanted[0] = above;
        } else {
            if (below == AV_NOPTS_VALUE && above == AV_NOPTS_VALUE)
                return p;
            p.wanted[0] = below;
            p.wanted[1] = above;
        }
        for (size_t i = 0; i < ahead.size(); ++i)
            if (p.wants(ahead[i]->pts))
                p.end = i + 1;
        p.known = p.end > 0;
        return p;
    }

    // Decoders that drop unreferenced pictures by the stream's own marks, leaving every
    // picture that others are predicted from intact.
    bool canSkipUnreferenced() const {
        const AVCodecID id = stream->codecpar->codec_id;
        return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
    }

    // Decodes from the current position; returns the chosen frame in `held`, or false.
    bool decodeTo(int64_t target, int64_t lo, int64_t hi, bool canRetry, bool* retry) {
        bool first = true;
        bool draining = false;
        av_frame_unref(held.get());
        const Plan planned = plan(target, lo, hi);
        // Landed past the last keyframe before the end: start earlier.
        if (planned.keyless && canRetry) {
            ahead.clear();
            *retry = true;
            return false;
        }
        const bool skip = planned.known && canSkipUnreferenced();
        // Without a plan every packet read ahead is decoded, then the stream goes on.
        const size_t queued = planned.known ? planned.end : ahead.size();
        size_t next = 0;
        struct Restore {
            AVCodecContext* c;
            std::vector<PacketPtr>& ahead;
            ~Restore() {
                c->skip_frame = AVDISCARD_DEFAULT;
                ahead.clear();
            }
        } restore{dec.get(), ahead};
        for (;;) {
            if (!draining) {
                if (next < queued) {
                    AVPacket* p = ahead[next++].get();
                    if (skip)
                        dec->skip_frame = planned.wants(p->pts) ? AVDISCARD_DEFAULT
                                                                : AVDISCARD_NONREF;
                    avcodec_send_packet(dec.get(), p); // a broken packet is skipped
                    av_packet_unref(p);
                } else if (planned.known) {
                    // Everything the plan needs is in: the rest comes out of the decoder.
                    draining = true;
                    avcodec_send_packet(dec.get(), nullptr);
                } else {
                    const int err = readInterruptible(fmt, pkt.get());
                    if (err == AVERROR_EXIT)
                        return false;
                    if (err < 0) {
                        draining = true;
                        avcodec_send_packet(dec.get(), nullptr);
                    } else {
                        const bool ours = pkt->stream_index == stream->index;
                        if (ours)
                            avcodec_send_packet(dec.get(), pkt.get()); // a broken one is skipped
                        av_packet_unref(pkt.get());
                        if (!ours)
                            continue;
                    }
                }
            }
            int got;
            while ((got = avcodec_receive_frame(dec.get(), frame.get())) == 0) {
                const int64_t ts = frame->best_effort_timestamp;
                switch (judge(ts, first, target, lo, hi, canRetry)) {
                case Verdict::retry:
                    *retry = true;
                    return false;
                case Verdict::more:
                    av_frame_unref(held.get());
                    av_frame_move_ref(held.get(), frame.get());
                    break;
                case Verdict::take:
                    av_frame_unref(held.get());
                    av_frame_move_ref(held.get(), frame.get());
                    return true;
                case Verdict::takeHeld:
                    av_frame_unref(frame.get());
                    return true;
                }
                first = false;
            }
            if (asset.timedOut())
                return false;
            if (draining)
                return got == AVERROR_EOF && held->data[0]; // the last frame before the end
        }
    }

    QImage convert(const AVFrame* f) {
        QSize display = track.naturalSize;
        if (display.isEmpty())
            display = QSize(f->width, f->height);
        const bool quarter = rotate && (track.rotation == 90 || track.rotation == 270);
        QSize out = fitWithin(quarter ? display.transposed() : display, maxSize);
        if (out.isEmpty() || f->width <= 0 || f->height <= 0)
            return {};
        if (quarter)
            out = out.transposed();

        bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
        const auto srcFormat = plainPixelFormat(AVPixelFormat(f->format), &fullRange);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(srcFormat);
        if (!desc)
            return {};
        const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
        sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, srcFormat, out.width(),
                                       out.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr));
        if (!sws)
            return {};
        const int* coeffs = sws_getCoefficients(swsColorspace(f));
        sws_setColorspaceDetails(sws.get(), coeffs, fullRange, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);

        QImage image = newSwsImage(out, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull())
            return {};
        uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0)
            return {};
        if (rotate && track.rotation != 0)
            image = image.transformed(QTransform().rotate(track.rotation));
        return image;
    }

    // Where a request for `t` (clamped into the media) starts and the first time it may take.
    struct Span {
        int64_t seekTs;
        int64_t firstWanted;
    };
    Span spanOf(double t) const {
        const int64_t target = toStreamTs(t);
        const int64_t lo = std::isfinite(before) ? toStreamTs(t - before) : INT64_MIN;
        const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // Seeking before the first frame fails in some demuxers; start there instead.
        const int64_t seekTs =
            std::max(first, std::isfinite(before) ? std::min(lo, target) : target);
        return {seekTs, std::max(first, lo)};
    }

    // The bytes of the packets a request decodes before its window, in decoding order: from
    // the keyframe it seeks to up to the first frame it may take, counted over at most the
    // packets a request reads ahead (a longer stretch costs more than any GOP anyway, and a file
    // with keyframes minutes apart must not be walked through for every request). 0 when the
    // index does not tell.
    int64_t leadInBytes(double seconds) const {
        if (!stream || !std::isfinite(seconds) || !std::isfinite(before) ||
            (fmt->iformat->flags & AVFMT_GENERIC_INDEX))
            return 0;
        const Span span = spanOf(std::clamp(seconds, 0.0, asset.durationSeconds()));
        const int from = av_index_search_timestamp(stream, span.seekTs, AVSEEK_FLAG_BACKWARD);
        const int64_t count = std::min<int64_t>(avformat_index_get_entries_count(stream),
                                                int64_t(from) + int64_t(kMaxAheadPackets));
        int64_t bytes = 0;
        for (int i = from; i >= 0 && i < count; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(stream, i);
            if (!e || e->timestamp > span.firstWanted)
                break;
            bytes += e->size;
        }
        return bytes;
    }

    double leadIn(double seconds) const {
        // Without a bound before the time, the keyframe itself is taken.
        if (!stream || !std::isfinite(seconds) || !std::isfinite(before))
            return 0;
        const Span span = spanOf(std::clamp(seconds, 0.0, asset.durationSeconds()));
        // The generic index holds only what was read so far: it tells nothing.
        if (fmt->iformat->flags & AVFMT_GENERIC_INDEX)
            return 0;
        const int i = av_index_search_timestamp(stream, span.seekTs, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* e = i >= 0 ? avformat_index_get_entry(stream, i) : nullptr;
        if (!e || e->timestamp > span.firstWanted)
            return 0;
        return double(span.firstWanted - e->timestamp) * av_q2d(stream->time_base);
    }

    QImage imageAt(double seconds, double* actual) {
        if (!std::isfinite(seconds) || !openDecoder())
            return {};
        const double t = std::clamp(seconds, 0.0, asset.durationSeconds());
        const int64_t target = toStreamTs(t);
        const int64_t lo = std::isfinite(before) ? toStreamTs(t - before) : INT64_MIN;
        const int64_t hi = std::isfinite(after) ? toStreamTs(t + after) : INT64_MAX;
        const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        int64_t seekTs = spanOf(t).seekTs;

        asset.setTimeLimit(kRequestTimeLimitMs);
        struct ClearLimit {
            Asset& a;
            ~ClearLimit() { a.setTimeLimit(0); }
        } clearLimit{asset};
        double backOff = 1.0;
        for (int attempt = 0;; ++attempt) {
            if (!seek(seekTs))
                return {};
            bool retry = false;
            const bool canRetry = attempt < kSeekRetries && seekTs > first;
            if (decodeTo(target, lo, hi, canRetry, &retry)) {
                if (actual)
                    *actual = toMediaSeconds(held->best_effort_timestamp);
                QImage image = convert(held.get());
                av_frame_unref(held.get());
                return image;
            }
            if (!retry)
                return {};
            seekTs = std::max(first, seekTs - toStreamTs(backOff) + toStreamTs(0));
            backOff *= 2;
        }
    }
};

ImageGenerator::ImageGenerator(Asset& asset) : d(std::make_unique<Impl>(asset)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
ImageGenerator::~ImageGenerator() = default;

void ImageGenerator::setMaximumSize(QSize size) {
    d->maxSize = size;
}
void ImageGenerator::setAppliesRotation(bool apply) {
    d->rotate = apply;
}

void ImageGenerator::setTolerance(double before, double after) {
    // The negated comparisons also reject NaN, and one bad value leaves both tolerances as they
    // were.
    if (!(before >= 0) || !(after >= 0))
        return;
    d->before = before;
    d->after = after;
}

void ImageGenerator::setDecoderThreads(int threads) {
    d->threads = std::max(1, threads);
}

int64_t ImageGenerator::leadInBytes(double seconds) const {
    return d->leadInBytes(seconds);
}

double ImageGenerator::leadIn(double seconds) const {
    return d->leadIn(seconds);
}

QImage ImageGenerator::imageAt(double seconds, double* actualSeconds) {
    return d->imageAt(seconds, actualSeconds);
}

} // namespace av
