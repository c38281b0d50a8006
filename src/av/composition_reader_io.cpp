/*
 * Turns a local path into a demuxer context, picks a stream in it, opens a decoder for that stream
 * and works out its time origin, end and rotation. The context comes first, since the other
 * functions read from it, and a stream index found by type feeds the rest. Failures come back as
 * null, -1, 0 or infinity rather than as exceptions. The declared end is measured from the same
 * zero timestamp that callers can ask for, so the two can be compared.
 */
#include "av/composition_reader_io.h"

#include "av/input_formats.h"

#include <limits>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <thread>

namespace av::io {

namespace {

// FFmpeg polls this during blocking work, and a nonzero result aborts the call. A null pointer or
// an empty function means no interruption.
int interruptCallback(void* opaque) {
    const auto* interrupt = static_cast<const Interrupt*>(opaque);
    return (interrupt && *interrupt && (*interrupt)()) ? 1 : 0;
}

} // namespace

FormatInputPtr openFormat(const QString& path, const Interrupt* interrupt) {
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return {};
    // Set before the open, so that opening and probing can be interrupted as well as later reads.
    raw->interrupt_callback.callback = &interruptCallback;
    raw->interrupt_callback.opaque = const_cast<Interrupt*>(interrupt);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The "file:" prefix keeps a colon inside the name from being read as a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + info.absoluteFilePath().toUtf8();
    // An open that a newer request interrupts is tried again later, so it fails quietly.
    const QuietWhenInterrupted quiet(raw);
    const int err = avformat_open_input(&raw, url.constData(), nullptr, &options);
    // The open leaves the entries it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (err < 0)
        return {}; // avformat_open_input frees the context on failure
    FormatInputPtr fmt(raw);
    if (!isMediaContainer(fmt->iformat) || avformat_find_stream_info(fmt.get(), nullptr) < 0)
        return {};
    // An interrupted probe can still succeed, with the streams' facts half found (where the
    // pictures start, say): such a context would answer with the wrong frames.
    if (interrupt && *interrupt && (*interrupt)())
        return {};
    return fmt;
}

int firstStream(AVFormatContext* fmt, AVMediaType type) {
    if (!fmt)
        return -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type != type)
            continue;
        if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (type == AVMEDIA_TYPE_VIDEO && (st->codecpar->width <= 0 || st->codecpar->height <= 0))
            continue;
        return int(i);
    }
    return -1;
}

CodecContextPtr openDecoder(AVFormatContext* fmt, int stream, int threads) {
    if (!fmt || stream < 0 || unsigned(stream) >= fmt->nb_streams)
        return {};
    const AVCodecParameters* par = fmt->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return {};
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0)
        return {};
    dec->pkt_timebase = fmt->streams[stream]->time_base;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // hardware_concurrency may return 0 when the count is unknown, which becomes one thread
        // here.
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        dec->thread_count = threads > 0 ? threads : std::clamp(cores, 1, 8);
        dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        dec->thread_count = 1;
    }
    AVDictionary* options = nullptr;
    // The limit is on area, not on either side: 16384 x 4096 just fits.
    av_dict_set_int(&options, "max_pixels", kMaxPixels, 0);
    const int err = avcodec_open2(dec.get(), codec, &options);
    av_dict_free(&options);
    if (err < 0)
        return {};
    return dec;
}

int64_t zeroPts(AVFormatContext* fmt, int stream) {
    if (!fmt || stream < 0 || fmt->start_time == AV_NOPTS_VALUE || fmt->start_time <= 0)
        return 0;
    // A start of 1,400,000 microseconds in a 1/90000 time base gives 126000.
    return av_rescale_q(fmt->start_time, AVRational{1, AV_TIME_BASE},
                        fmt->streams[stream]->time_base);
}

DeclaredEnd declaredEnd(AVFormatContext* fmt, int stream, double frame) {
    DeclaredEnd d{std::numeric_limits<double>::infinity(), 0};
    if (!fmt || stream < 0 || stream >= int(fmt->nb_streams))
        return d;
    const AVStream* st = fmt->streams[stream];
    const int64_t zero = zeroPts(fmt, stream);
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        // A stream that starts later than the zero point ends later too: start 171000, zero 126000
        // and duration 900000 at 1/90000 give 10.5 s.
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : zero;
        d.seconds = double(start - zero + st->duration) * av_q2d(st->time_base);
        d.slack = frame;
    } else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
        const int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
        // A positive start is already the zero point, so the duration counts in full. A negative
        // start leaves zero at 0, so the part before it is taken off: -0.5 s with 10 s gives 9.5
        // s.
        d.seconds = double(std::min<int64_t>(start, 0) + fmt->duration) / AV_TIME_BASE;
        d.slack = std::max(frame, 0.5);
    }
    return d;
}

int rotationDegrees(AVStream* stream) {
    if (!stream)
        return 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    const double ccw = av_display_rotation_get(matrix);
    // A degenerate matrix yields NaN, which lround cannot convert meaningfully.
    if (!std::isfinite(ccw))
        return 0;
    // The matrix angle is counter-clockwise; pictures are turned clockwise to show upright.
    const int cw = int(std::lround(-ccw / 90.0)) * 90;
    // The remainder keeps its sign in C++, so a counter-clockwise 90 arrives as -90 and becomes
    // 270.
    return ((cw % 360) + 360) % 360;
}

} // namespace av::io
