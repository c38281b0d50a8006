// Re-encode: the composition as the shared CompositionReader shows it, encoded again.
//
// A producer thread takes the reader's pictures at the output frame times (the picture on
// screen at each time, black in gaps), has the custom compositor draw them when there is
// one, and converts them for the encoder; this thread encodes video and the reader's audio
// mix and writes them interleaved. The reader shows what it can of a source that fails (black,
// a held picture, silence), so the run fails instead when the reader reports a source that
// could not be read to the end of its edit, when a source is shorter than its edit, or when a
// source vanished or changed during the run; and the finished file must show the timeline:
// each stream as long as its track within one frame, every picture there.
#include "av/composition_reader.h"
#include "av/export_session_internal.h"
#include "av/pixel_formats.h"
#include "platform/localization.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRect>
#include <QThread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace av::detail {
namespace {

constexpr AVRational kTickBase{1, kTimescale};
constexpr int kAacFrame = 1024;
// Pictures waiting for the encoder. A shared decoded frame holds its decoder buffer until the
// encoder has taken it (x264 copies its input), so at most this many, the one being encoded and
// the one the producer holds are kept from the decoder, whose buffer pools grow to meet that.
constexpr size_t kQueueDepth = 6;
constexpr int kDecoderThreads = 2;

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

std::set<QString> sourcesOf(const Composition& c) {
    std::set<QString> out;
    for (const Track& t : c.tracks)
        for (const Edit& e : t.edits)
            if (!e.isEmpty())
                out.insert(e.sourcePath);
    return out;
}

// Why a source cannot be read: gone, or there but unreadable or not media (the opener says which).
QString missing(const QString& path) {
    if (QFileInfo(path).isFile()) {
        try {
            detail::openSource(path);
        } catch (const QuenError& e) {
            return e.message();
        }
        return L("The source file “%@” could not be opened.", {QFileInfo(path).fileName()}, "");
    }
    return L("The source file “%@” is missing.", {QFileInfo(path).fileName()}, "");
}

QString ranDry(const QString& path) {
    return L("The source file “%@” could not be read to the end of its clip.",
             {QFileInfo(path).fileName()}, "");
}

// The source of the video edit at `seconds` of the timeline, or empty.
QString sourceAt(const Composition& c, double seconds) {
    const int64_t ticks = int64_t(std::floor(seconds * kTimescale));
    for (const Track* t : c.tracksOf(MediaType::video))
        for (const Edit& e : t->edits)
            if (!e.isEmpty() && ticks >= e.timelineStart && ticks < e.timelineEnd())
                return e.sourcePath;
    return {};
}

// How far an edit may reach past its source's duration: the rounding of a clip's end to ticks
// and a file whose streams end a frame apart.
constexpr int64_t kSourceEndSlack = kTimescale / 24 + 1;

// Each source as it was when the run started, to see that it stays so.
struct SourceState {
    qint64 size = 0;
    QDateTime modified;
};
using SourceStates = std::map<QString, SourceState>;

// Every source opens and is long enough for its edits.
SourceStates checkSourcesBefore(const Composition& c) {
    SourceStates states;
    for (const QString& path : sourcesOf(c)) {
        const QFileInfo info(path);
        const SourceInfo probe = info.isFile() ? probeSource(path) : SourceInfo{};
        if (!probe.opened)
            throw QuenError(missing(path));
        const int64_t length = ticksFromSeconds(probe.durationSeconds);
        for (const Track& t : c.tracks)
            for (const Edit& e : t.edits)
                if (e.sourcePath == path && length > 0 &&
                    e.sourceStart + e.sourceDuration > length + kSourceEndSlack)
                    throw QuenError(L("The source file “%@” ends before its clip does.",
                                      {info.fileName()}, ""));
        states[path] = {info.size(), info.lastModified()};
    }
    return states;
}

// Every source is still there and unchanged: a file cut short or rewritten while it was read
// may have given pictures and sound that no longer match it.
void checkSourcesAfter(const SourceStates& before) {
    for (const auto& [path, state] : before) {
        const QFileInfo info(path);
        if (!info.isFile())
            throw QuenError(missing(path));
        if (info.size() != state.size || info.lastModified() != state.modified)
            throw QuenError(
                L("The source file “%@” changed during the export.", {info.fileName()}, ""));
    }
}

bool hasMedia(const Composition& c, MediaType type) {
    for (const Track* t : c.tracksOf(type))
        for (const Edit& e : t->edits)
            if (!e.isEmpty())
                return true;
    return false;
}

int64_t mediaDuration(const Composition& c, MediaType type) {
    int64_t d = 0;
    for (const Track* t : c.tracksOf(type))
        d = std::max(d, t->duration());
    return d;
}

// The output's frame rate when no source gives one that will do.
constexpr AVRational kFallbackRate{30, 1};
// A rate below this is not taken from a source or a caller: a picture lasting a long time
// would stand for a frame of the output, a timeline that ends within it would end in the
// middle of that frame, and one frame would be all the check allows (a file that says one
// picture a second or 1/512 of one is broken rather than slow).
constexpr double kMinFrameRate = 10;

// The rate a video is made at: `rate` when it is a usable one, else the fallback.
AVRational outputRate(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) < kMinFrameRate || av_q2d(rate) > 240)
        return kFallbackRate;
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 20);
    return rate;
}

// The highest frame rate among the video sources, the fallback when none gives a usable one.
AVRational sourceFrameRate(const Composition& c, int* colorspace) {
    AVRational best{0, 1};
    *colorspace = AVCOL_SPC_UNSPECIFIED;
    bool first = true;
    for (const Track* t : c.tracksOf(MediaType::video)) {
        std::set<QString> seen;
        for (const Edit& e : t->edits) {
            if (e.isEmpty() || !seen.insert(e.sourcePath).second)
                continue;
            try {
                FormatInputPtr in = openSource(e.sourcePath);
                const int si = firstStream(in.get(), MediaType::video);
                if (si < 0)
                    continue;
                const AVStream* st = in->streams[si];
                AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
                if (r.num > 0 && r.den > 0 && av_q2d(r) >= kMinFrameRate && av_q2d(r) <= 240 &&
                    av_cmp_q(r, best) > 0)
                    best = r;
                if (first)
                    *colorspace = st->codecpar->color_space;
                first = false;
            } catch (const QuenError&) {
                // Checked before the run starts.
            }
        }
    }
    return outputRate(best);
}

// Pictures converted for the encoder, handed from the producer thread.
class FrameQueue {
public:
    bool push(FramePtr f) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_items.size() < kQueueDepth || m_stop; });
        if (m_stop)
            return false;
        m_items.push_back(std::move(f));
        m_cv.notify_all();
        return true;
    }
    // Null at the end or after a failure.
    FramePtr pop() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_items.empty() || m_finished || m_stop; });
        if (m_items.empty())
            return nullptr;
        FramePtr f = std::move(m_items.front());
        m_items.pop_front();
        m_cv.notify_all();
        return f;
    }
    void finish(std::optional<QString> error) {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_error = std::move(error);
        m_cv.notify_all();
    }
    void stop() {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_cv.notify_all();
    }
    bool stopped() const {
        std::lock_guard lock(m_mutex);
        return m_stop;
    }
    std::optional<QString> error() const {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<FramePtr> m_items;
    bool m_finished = false;
    bool m_stop = false;
    std::optional<QString> m_error;
};

struct VideoPlan {
    QSize size;         // even output size
    AVRational rate;    // frames per second
    int64_t frames = 0; // how many
    int colorspace = AVCOL_SPC_UNSPECIFIED;
};

// Output frame n starts at n / rate; it is on the timeline when it starts before `ticks`.
int64_t frameCount(int64_t ticks, AVRational rate) {
    if (ticks <= 0)
        return 0;
    // n * den / num < ticks / 600 - 1/1200  <=>  n * den * 1200 < (2 * ticks - 1) * num
    const __int128 lim = __int128(2 * ticks - 1) * rate.num;
    const __int128 step = __int128(rate.den) * 2 * kTimescale;
    return int64_t((lim + step - 1) / step);
}

double frameSeconds(int64_t n, AVRational rate) {
    return double(n) * rate.den / rate.num;
}

// The colour matrix a frame's YUV is in, as the conversions read it: BT.601 unless it says
// BT.709 or BT.2020.
int matrixOf(int colorspace) {
    switch (colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_DEFAULT;
    }
}

bool isFullRange(const AVFrame& f) {
    const auto format = AVPixelFormat(f.format);
    return f.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// The picture the encoder is given for a source of `size`: the whole of it when the size
// matches, its top-left part when it is one pixel larger (an odd size made even), else all of
// it scaled.
QSize usedPart(QSize size, QSize out) {
    const int w = size.width() - out.width() == 1 ? out.width() : size.width();
    const int h = size.height() - out.height() == 1 ? out.height() : size.height();
    return {w, h};
}

// Where a picture of `part` lands in the encoder's frame of `out`: all of it when the two have
// the same shape, else scaled to fit inside and centred on black, so that a picture of another
// shape (a portrait clip beside a landscape one, 4:3 beside 16:9) keeps its proportions instead
// of being stretched. Shapes within a hundredth of each other count as the same: bars of a
// pixel or two would show more than such a stretch. Places and sizes are even, as the halved
// chroma planes need.
QRect placeIn(QSize part, QSize out) {
    const QRect whole(QPoint(0, 0), out);
    if (part.isEmpty() || out.isEmpty())
        return whole;
    const double scale = std::min(double(out.width()) / part.width(),
                                  double(out.height()) / part.height());
    const double w = part.width() * scale;
    const double h = part.height() * scale;
    if (w >= out.width() * 0.99 && h >= out.height() * 0.99)
        return whole;
    const int evenW = std::clamp(int(std::lround(w)) & ~1, 2, out.width() & ~1);
    const int evenH = std::clamp(int(std::lround(h)) & ~1, 2, out.height() & ~1);
    return QRect(((out.width() - evenW) / 2) & ~1, ((out.height() - evenH) / 2) & ~1, evenW,
                 evenH);
}

// A frame that refers to `src`'s pixels, no copy, cut to `size`, with none of its properties:
// the encoder must not take a decoder's picture type or side data for instructions.
FramePtr shareFrame(const AVFrame& src, QSize size) {
    FramePtr f = makeFrame();
    if (!f)
        throw QuenError(L("Out of memory."));
    f->format = src.format;
    f->width = size.width();
    f->height = size.height();
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        if (src.buf[i] && !(f->buf[i] = av_buffer_ref(src.buf[i])))
            throw QuenError(L("Out of memory."));
        f->data[i] = src.data[i];
        f->linesize[i] = src.linesize[i];
    }
    return f;
}

// Makes the encoder's frames: from BGRA pictures, from decoded YUV frames (shared as they
// are when their layout and colours are the encoder's, converted in YUV otherwise) and black.
class ToYuv {
public:
    explicit ToYuv(const VideoPlan& plan)
        : m_plan(plan),
          m_matrix(plan.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT) {}

    // Whether a decoded frame can reach the encoder without RGB: YUV in the encoder's matrix
    // (a conversion from YUV to YUV changes size, sampling, depth and range, not the matrix).
    std::function<bool(const AVFrame&)> takes() const {
        return [matrix = m_matrix](const AVFrame& f) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f.format));
            return desc && desc->nb_components >= 3 &&
                   !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                    AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER)) &&
                   sws_isSupportedInput(AVPixelFormat(f.format)) &&
                   matrixOf(f.colorspace) == matrix;
        };
    }

    // How many frames went to the encoder as decoded.
    int64_t shared() const { return m_shared; }

    FramePtr convert(const AVFrame& src, int64_t pts) {
        const QSize part = usedPart(QSize(src.width, src.height), m_plan.size);
        if (src.format == AV_PIX_FMT_YUV420P && part == m_plan.size && !isFullRange(src) &&
            src.buf[0] && src.nb_extended_buf == 0) {
            FramePtr f = shareFrame(src, m_plan.size);
            f->pts = pts;
            ++m_shared;
            return f;
        }
        const QRect place = placeIn(part, m_plan.size);
        FramePtr f = newFrame(place);
        const auto format = AVPixelFormat(src.format);
        prepare(m_yuv, part, place.size(), format, matrixOf(src.colorspace), isFullRange(src));
        sws_scale(m_yuv.sws.get(), src.data, src.linesize, 0, part.height(),
                  placed(*f, place).data(), f->linesize);
        f->pts = pts;
        return f;
    }

    FramePtr convert(const QImage& image, int64_t pts) {
        const QSize part = usedPart(image.size(), m_plan.size);
        const QRect place = placeIn(part, m_plan.size);
        FramePtr f = newFrame(place);
        prepare(m_rgb, part, place.size(), AV_PIX_FMT_BGRA, SWS_CS_DEFAULT, true);
        const uint8_t* src[4] = {image.constBits(), nullptr, nullptr, nullptr};
        const int stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(m_rgb.sws.get(), src, stride, 0, part.height(), placed(*f, place).data(),
                  f->linesize);
        f->pts = pts;
        return f;
    }

    // Black, made once: every gap frame shares it.
    FramePtr black(int64_t pts) {
        if (!m_black) {
            m_black = newFrame(QRect());
        }
        FramePtr f = shareFrame(*m_black, m_plan.size);
        f->pts = pts;
        return f;
    }

private:
    // A new frame of the encoder's size, black wherever `place` leaves it uncovered.
    FramePtr newFrame(QRect place) const {
        FramePtr f = makeFrame();
        if (!f)
            throw QuenError(L("Out of memory."));
        f->format = AV_PIX_FMT_YUV420P;
        f->width = m_plan.size.width();
        f->height = m_plan.size.height();
        if (av_frame_get_buffer(f.get(), 0) < 0)
            throw QuenError(L("Out of memory."));
        if (place.size() != m_plan.size) {
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? f->height : (f->height + 1) / 2;
                std::memset(f->data[plane], plane == 0 ? 16 : 128,
                            size_t(f->linesize[plane]) * rows);
            }
        }
        return f;
    }

    // The planes of `f` from the top-left corner of `place` (even, so the chroma planes start
    // at half of it).
    static std::array<uint8_t*, 4> placed(const AVFrame& f, QRect place) {
        return {f.data[0] + ptrdiff_t(place.y()) * f.linesize[0] + place.x(),
                f.data[1] + ptrdiff_t(place.y() / 2) * f.linesize[1] + place.x() / 2,
                f.data[2] + ptrdiff_t(place.y() / 2) * f.linesize[2] + place.x() / 2, nullptr};
    }

    // A conversion of `part` of pictures in `format` to the encoder's frames, made afresh when
    // what it converts changes. The ranges are set before it starts: between two equal layouts
    // swscale otherwise settles on a plain copy and a later change of range is lost.
    struct Scaler {
        SwsPtr sws;
        QSize part;
        QSize out;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        int matrix = 0;
        bool fullRange = false;
    };

    // `out`: the size the picture is given in the encoder's frame.
    void prepare(Scaler& s, QSize part, QSize out, AVPixelFormat format, int matrix,
                 bool fullRange) const {
        if (s.sws && s.part == part && s.out == out && s.format == format && s.matrix == matrix &&
            s.fullRange == fullRange)
            return;
        s.sws.reset(sws_alloc_context());
        // At one to one only the colour conversion runs; a cheap filter does for it.
        const int flags = part == out ? SWS_BILINEAR : SWS_BICUBIC;
        SwsContext* c = s.sws.get();
        bool full = fullRange;
        const AVPixelFormat plain = plainPixelFormat(format, &full);
        if (!c || av_opt_set_int(c, "srcw", part.width(), 0) < 0 ||
            av_opt_set_int(c, "srch", part.height(), 0) < 0 ||
            av_opt_set_int(c, "src_format", plain, 0) < 0 ||
            av_opt_set_int(c, "dstw", out.width(), 0) < 0 ||
            av_opt_set_int(c, "dsth", out.height(), 0) < 0 ||
            av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0) < 0 ||
            av_opt_set_int(c, "sws_flags", flags, 0) < 0 ||
            av_opt_set_int(c, "src_range", full ? 1 : 0, 0) < 0 ||
            av_opt_set_int(c, "dst_range", 0, 0) < 0 || sws_init_context(c, nullptr, nullptr) < 0) {
            s.sws.reset();
            throw QuenError(L("The picture cannot be converted."));
        }
        sws_setColorspaceDetails(c, sws_getCoefficients(matrix), full ? 1 : 0,
                                 sws_getCoefficients(m_matrix), 0, 0, 1 << 16, 1 << 16);
        s.part = part;
        s.out = out;
        s.format = format;
        s.matrix = matrix;
        s.fullRange = fullRange;
    }

    VideoPlan m_plan;
    int m_matrix; // the encoder's
    Scaler m_rgb;
    Scaler m_yuv;
    FramePtr m_black;
    int64_t m_shared = 0;
};

// Produces every output picture in order on its own thread.
void produceVideo(CompositionReader& reader, const VideoPlan& plan,
                  const std::optional<CustomVideoComposition>& custom, FrameQueue& queue,
                  ExportSession& session) {
    try {
        ToYuv yuv(plan);
        // The encoder is the slow end of the run: two decoding threads stay ahead of it, and
        // each thread more would only add its share of waiting and handing over.
        reader.setDecoderThreads(kDecoderThreads);
        // A compositor draws on RGB pictures; otherwise the reader hands on what it can as YUV.
        if (!custom)
            reader.setDecodedFrames(yuv.takes());
        if (custom)
            custom->compositor->renderContextChanged(RenderContext(custom->renderSize));
        constexpr double kSlack = 0.5 / kTimescale; // half a tick, as the passthrough counts
        VideoFrame cur = reader.nextVideoFrame();
        for (int64_t n = 0; n < plan.frames; ++n) {
            if (queue.stopped())
                break;
            const double at = frameSeconds(n, plan.rate) + kSlack;
            // A reader that was stopped, or that gives no later picture, would be asked for
            // ever: each answer must move on, and a fault or a stop ends the run.
            while (!cur.atEnd && cur.endSeconds <= at) {
                const double before = cur.endSeconds;
                cur = reader.nextVideoFrame(at);
                if (queue.stopped() || !reader.videoFault().isEmpty())
                    break;
                if (!cur.atEnd && cur.endSeconds <= before) {
                    queue.finish(ranDry(sourceAt(reader.composition(), at)));
                    return;
                }
            }
            if (queue.stopped())
                break;
            if (const QString fault = reader.videoFault(); !fault.isEmpty()) {
                queue.finish(ranDry(fault));
                return;
            }
            // Without a compositor, a picture that needs no RGB goes to the encoder as YUV.
            if (!custom && (cur.decoded || cur.atEnd || cur.isBlank)) {
                if (!queue.push(cur.decoded ? yuv.convert(*cur.decoded, n) : yuv.black(n)))
                    break;
                continue;
            }
            // Past the video (audio runs longer): black, like a gap.
            QImage picture = cur.atEnd || cur.image.isNull() ? QImage() : cur.image;
            if (picture.isNull()) {
                picture = QImage(reader.canvasSize(), QImage::Format_RGB32);
                picture.fill(Qt::black);
            }
            if (custom) {
                auto request = std::make_shared<CompositionRequest>(
                    int64_t(std::llround(frameSeconds(n, plan.rate) * kTimescale)), QList<int>{1},
                    QList<QImage>{picture});
                custom->compositor->startRequest(request);
                FrameError err;
                const std::optional<QImage> composed = request->wait(&err);
                if (!composed) {
                    queue.finish(err.description);
                    return;
                }
                picture = composed->format() == QImage::Format_ARGB32 ||
                                  composed->format() == QImage::Format_RGB32
                              ? *composed
                              : composed->convertToFormat(QImage::Format_ARGB32);
            }
            if (!queue.push(yuv.convert(picture, n)))
                break;
        }
        session.noteSharedFrames(yuv.shared());
        queue.finish(std::nullopt);
    } catch (const QuenError& e) {
        queue.finish(e.message());
    } catch (const std::exception& e) {
        queue.finish(QString::fromUtf8(e.what()));
    }
}

class Encoder {
public:
    Encoder(AVFormatContext* out, AVCodecContext* ctx, AVStream* st, const QString& dest)
        : m_out(out), m_ctx(ctx), m_st(st), m_dest(dest) {}

    // Where the stream's last picture ends, in the stream's time base: the packets of the last
    // pictures are kept back until the end, and the last one shown lasts up to there (an
    // encoder gives it a whole frame, which runs past the timeline when it ends mid-frame).
    void endAt(int64_t end) { m_end = end; }

    // Sends a frame (null drains) and writes what comes out.
    void encode(AVFrame* frame) {
        int err = avcodec_send_frame(m_ctx, frame);
        if (err < 0)
            throw QuenError(L("The encoder failed: %@", {errorText(err)}, ""));
        for (;;) {
            PacketPtr pkt = makePacket();
            if (!pkt)
                throw QuenError(L("Out of memory."));
            err = avcodec_receive_packet(m_ctx, pkt.get());
            if (err == AVERROR(EAGAIN))
                return;
            if (err == AVERROR_EOF) {
                finish();
                return;
            }
            if (err < 0)
                throw QuenError(L("The encoder failed: %@", {errorText(err)}, ""));
            av_packet_rescale_ts(pkt.get(), m_ctx->time_base, m_st->time_base);
            pkt->stream_index = m_st->index;
            if (!m_end) {
                write(pkt.get());
                continue;
            }
            m_held.push_back(std::move(pkt));
            // Pictures leave the encoder at most its reorder depth apart from their order.
            if (m_held.size() > kHeldPackets) {
                write(m_held.front().get());
                m_held.pop_front();
            }
        }
    }

private:
    static constexpr size_t kHeldPackets = 32;

    void write(AVPacket* pkt) {
        const int err = av_interleaved_write_frame(m_out, pkt);
        if (err < 0)
            throw QuenError(writeFailure(m_dest, err));
    }

    void finish() {
        if (m_end && !m_held.empty()) {
            AVPacket* last = nullptr;
            for (const PacketPtr& p : m_held)
                if (p->pts != AV_NOPTS_VALUE && (!last || p->pts > last->pts))
                    last = p.get();
            if (last && *m_end > last->pts)
                last->duration = *m_end - last->pts;
        }
        for (const PacketPtr& p : m_held)
            write(p.get());
        m_held.clear();
    }

    AVFormatContext* m_out;
    AVCodecContext* m_ctx;
    AVStream* m_st;
    QString m_dest;
    std::optional<int64_t> m_end;
    std::deque<PacketPtr> m_held;
};

CodecContextPtr openVideoEncoder(const VideoPlan& plan, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw QuenError(L("The H.264 encoder is not available."));
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        throw QuenError(L("Out of memory."));
    ctx->width = plan.size.width();
    ctx->height = plan.size.height();
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = av_inv_q(plan.rate);
    ctx->framerate = plan.rate;
    ctx->sample_aspect_ratio = {1, 1};
    // Its own default thread count oversubscribes the machine: one per core.
    ctx->thread_count = std::max(1, QThread::idealThreadCount());
    if (plan.colorspace == AVCOL_SPC_BT709) {
        ctx->colorspace = AVCOL_SPC_BT709;
        ctx->color_primaries = AVCOL_PRI_BT709;
        ctx->color_trc = AVCOL_TRC_BT709;
    }
    ctx->color_range = AVCOL_RANGE_MPEG;
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "medium", 0);
    av_dict_set(&opts, "crf", "18", 0);
    av_dict_set(&opts, "profile", "high", 0);
    const int err = avcodec_open2(ctx.get(), codec, &opts);
    av_dict_free(&opts);
    if (err < 0)
        throw QuenError(L("The H.264 encoder cannot start: %@", {errorText(err)}, ""));
    return ctx;
}

CodecContextPtr openAudioEncoder(bool pcm, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder(pcm ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_AAC);
    if (!codec)
        throw QuenError(L("The audio encoder is not available."));
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        throw QuenError(L("Out of memory."));
    ctx->sample_fmt = pcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = kAudioSampleRate;
    av_channel_layout_default(&ctx->ch_layout, kAudioChannels);
    ctx->time_base = {1, kAudioSampleRate};
    if (!pcm)
        ctx->bit_rate = 256000;
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int err = avcodec_open2(ctx.get(), codec, nullptr);
    if (err < 0)
        throw QuenError(L("The audio encoder cannot start: %@", {errorText(err)}, ""));
    return ctx;
}

// 16-bit samples from floats: clamped to -1...1, scaled by 32767 and rounded to the nearest
// (ties to even, as lrint does); not-a-number gives 0.
void toPcm16(const float* in, int16_t* out, int count) {
    int i = 0;
#if defined(__SSE2__)
    // Eight at a time: this runs for every sample of a long sound export.
    const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
    for (; i + 8 <= count; i += 8) {
        __m128 a = _mm_loadu_ps(in + i);
        __m128 b = _mm_loadu_ps(in + i + 4);
        a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
        b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
        a = _mm_mul_ps(_mm_min_ps(_mm_max_ps(a, lo), hi), scale);
        b = _mm_mul_ps(_mm_min_ps(_mm_max_ps(b, lo), hi), scale);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < count; ++i) {
        const float x = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], -1.0f, 1.0f);
        out[i] = int16_t(std::lrint(x * 32767.0f));
    }
}

// Fills an encoder frame from interleaved float stereo.
void fillAudio(AVFrame* f, const float* mix, int frames, bool pcm) {
    if (pcm) {
        toPcm16(mix, reinterpret_cast<int16_t*>(f->data[0]), frames * kAudioChannels);
        return;
    }
    for (int c = 0; c < kAudioChannels; ++c) {
        auto* dst = reinterpret_cast<float*>(f->data[c]);
        for (int i = 0; i < frames; ++i)
            dst[i] = mix[i * kAudioChannels + c];
    }
}

} // namespace

void runReencode(ExportSession& s) {
    const Composition& comp = s.composition();
    const bool audioOnly = isAudioOnly(s.fileType());
    const bool pcm = s.fileType() == FileType::wave;
    if (s.fileType() == FileType::mpegLayer3)
        throw QuenError(L("This file type cannot be written."));
    const auto& custom = s.customVideoComposition();
    const bool withVideo =
        !audioOnly && (hasMedia(comp, MediaType::video) || (custom && !comp.isEmpty()));
    const bool withAudio = hasMedia(comp, MediaType::audio);
    if (!withVideo && !withAudio)
        throw QuenError(L("The composition has no tracks to export."));
    if (custom &&
        (!custom->compositor || custom->renderSize.width() < 2 || custom->renderSize.height() < 2))
        throw QuenError(L("The crop leaves no picture."));
    const SourceStates sources = checkSourcesBefore(comp);

    FrameQueue queue;
    CompositionReader reader(comp, custom ? std::nullopt : s.videoComposition());
    reader.setInterrupt([&queue, &s] { return queue.stopped() || s.isCancelled(); });
    VideoPlan plan;
    int64_t videoTicks = 0; // how long the video lasts
    if (withVideo) {
        plan.rate = sourceFrameRate(comp, &plan.colorspace);
        QSize size = reader.canvasSize();
        if (custom) {
            size = custom->renderSize;
            if (custom->frameDurationNum > 0 && custom->frameDurationDen > 0)
                plan.rate = {custom->frameDurationDen, custom->frameDurationNum};
        } else if (const auto& vc = s.videoComposition()) {
            if (vc->frameDurationNum > 0 && vc->frameDurationDen > 0)
                plan.rate = {vc->frameDurationDen, vc->frameDurationNum};
        }
        plan.rate = outputRate(plan.rate);
        plan.size = QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
        // A crop run covers the whole composition: black where the video row is empty.
        videoTicks = custom ? comp.duration() : mediaDuration(comp, MediaType::video);
        plan.frames = frameCount(videoTicks, plan.rate);
    }
    const int64_t audioFrames =
        withAudio ? mediaDuration(comp, MediaType::audio) * kSamplesPerTick : 0;

    AVFormatContext* raw = nullptr;
    const QByteArray path = s.destination().toUtf8();
    int err =
        avformat_alloc_output_context2(&raw, nullptr, muxerName(s.fileType()), path.constData());
    if (err < 0 || !raw)
        throw QuenError(writeFailure(s.destination(), err < 0 ? err : AVERROR(EINVAL)));
    FormatOutputPtr out(raw);
    const bool globalHeader = out->oformat->flags & AVFMT_GLOBALHEADER;
    CodecContextPtr venc, aenc;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    if (withVideo) {
        venc = openVideoEncoder(plan, globalHeader);
        vst = avformat_new_stream(out.get(), nullptr);
        if (!vst || avcodec_parameters_from_context(vst->codecpar, venc.get()) < 0)
            throw QuenError(L("Out of memory."));
        vst->time_base = venc->time_base;
        vst->avg_frame_rate = plan.rate;
    }
    if (withAudio) {
        aenc = openAudioEncoder(pcm, globalHeader);
        ast = avformat_new_stream(out.get(), nullptr);
        if (!ast || avcodec_parameters_from_context(ast->codecpar, aenc.get()) < 0)
            throw QuenError(L("Out of memory."));
        ast->time_base = aenc->time_base;
    }
    err = avio_open(&out->pb, ("file:" + path).constData(), AVIO_FLAG_WRITE);
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));
    AVDictionary* opts = nullptr;
    if (s.fastStart() && s.fileType() != FileType::wave)
        av_dict_set(&opts, "movflags", "+faststart", 0);
    err = avformat_write_header(out.get(), &opts);
    av_dict_free(&opts);
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));

    std::thread producer;
    if (withVideo)
        producer = std::thread([&] { produceVideo(reader, plan, custom, queue, s); });
    // However this ends, the producer stops and is joined before the reader goes away.
    // A compositor's pending request is answered, so the producer does not wait on it.
    struct Join {
        FrameQueue& q;
        std::thread& t;
        const std::optional<CustomVideoComposition>& custom;
        ~Join() {
            q.stop();
            if (custom && custom->compositor)
                custom->compositor->cancelAllPendingVideoCompositionRequests();
            if (t.joinable())
                t.join();
        }
    } join{queue, producer, custom};
    // A cancel wakes both threads wherever they wait; the hook goes before the queue does.
    struct CancelHook {
        ExportSession& s;
        ~CancelHook() { s.setCancelHook({}); }
    } hook{s};
    s.setCancelHook([&queue, &custom] {
        queue.stop();
        if (custom && custom->compositor)
            custom->compositor->cancelAllPendingVideoCompositionRequests();
    });
    const auto checkCancelled = [&s] {
        if (s.isCancelled())
            throw QuenError(L("The export was cancelled."));
    };

    std::optional<Encoder> video, audio;
    if (venc) {
        video.emplace(out.get(), venc.get(), vst, s.destination());
        // In the muxer's time base, which is finer than a frame once the header is written.
        video->endAt(av_rescale_q(videoTicks, kTickBase, vst->time_base));
    }
    if (aenc)
        audio.emplace(out.get(), aenc.get(), ast, s.destination());
    // PCM takes any number of samples a frame: larger frames cost less each.
    constexpr int kPcmChunk = 8192;
    const int chunk = aenc && aenc->frame_size > 0 ? aenc->frame_size : pcm ? kPcmChunk : kAacFrame;
    std::vector<float> mix(size_t(chunk) * kAudioChannels);
    FramePtr aframe = makeFrame();
    int64_t audioDone = 0;
    int64_t videoDone = 0;
    auto encodeAudioUntil = [&](int64_t sampleLimit) {
        while (audio && audioDone < std::min(sampleLimit, audioFrames)) {
            checkCancelled();
            const int want = int(std::min<int64_t>(chunk, audioFrames - audioDone));
            int got = reader.readAudio(mix.data(), want);
            if (const QString fault = reader.audioFault(); !fault.isEmpty())
                throw QuenError(ranDry(fault));
            std::fill(mix.begin() + got * kAudioChannels, mix.begin() + want * kAudioChannels,
                      0.0f);
            av_frame_unref(aframe.get());
            aframe->format = aenc->sample_fmt;
            aframe->sample_rate = kAudioSampleRate;
            aframe->nb_samples = want;
            av_channel_layout_copy(&aframe->ch_layout, &aenc->ch_layout);
            if (av_frame_get_buffer(aframe.get(), 0) < 0)
                throw QuenError(L("Out of memory."));
            fillAudio(aframe.get(), mix.data(), want, pcm);
            aframe->pts = audioDone;
            audio->encode(aframe.get());
            audioDone += want;
        }
    };
    const double total = double(std::max<int64_t>(plan.frames, 0)) + double(audioFrames) / 1600.0;
    auto progress = [&] {
        if (total > 0)
            s.reportProgress(0.99 * (double(videoDone) + double(audioDone) / 1600.0) / total);
    };
    if (video) {
        while (FramePtr f = queue.pop()) {
            checkCancelled();
            // Audio first up to half a second past this picture, so the muxer interleaves.
            const double at = frameSeconds(f->pts, plan.rate);
            encodeAudioUntil(int64_t((at + 0.5) * kAudioSampleRate));
            video->encode(f.get());
            ++videoDone;
            progress();
        }
        checkCancelled();
        if (const auto failure = queue.error())
            throw QuenError(*failure);
        if (videoDone != plan.frames)
            throw QuenError(L("The video could not be read to its end."));
        video->encode(nullptr);
    }
    encodeAudioUntil(audioFrames);
    if (audio)
        audio->encode(nullptr);
    progress();
    err = av_write_trailer(out.get());
    if (err < 0)
        throw QuenError(writeFailure(s.destination(), err));
    out.reset();
    checkSourcesAfter(sources);

    // One frame of the output, or of the audio codec, whichever is longer.
    const int64_t frameTicks =
        withVideo ? av_rescale(kTimescale, plan.rate.den, plan.rate.num) : 20;
    const int64_t codecTicks = aenc && aenc->frame_size > 0
                                   ? av_rescale(aenc->frame_size, kTimescale, kAudioSampleRate)
                                   : 0;
    QList<Expect> expect;
    if (withVideo)
        expect.append({MediaType::video, videoTicks, plan.frames, frameTicks + 1});
    if (withAudio)
        expect.append({MediaType::audio, mediaDuration(comp, MediaType::audio), 0,
                       std::max(frameTicks, codecTicks) + 1});
    verifyMovie(s.destination(), expect);
}

} // namespace av::detail
