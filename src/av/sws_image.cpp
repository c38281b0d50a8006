#include "av/sws_image.h"

#include "av/ffmpeg_util.h"

namespace av {

namespace {

// Rows on 64 bytes hold whole 16-pixel blocks of 32-bit pixels.
constexpr int kRowAlign = 64;

void freeFrame(void* info) {
    auto* frame = static_cast<AVFrame*>(info);
    av_frame_free(&frame);
}

} // namespace

QImage newSwsImage(QSize size, QImage::Format format) {
    if (size.isEmpty() || size.width() > 16384 || size.height() > 16384)
        return {};
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32)
        return {};
    FramePtr frame = makeFrame();
    if (!frame)
        return {};
    // BGRA in memory is what QImage's 32-bit formats are on this (little-endian) machine.
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = size.width();
    frame->height = size.height();
    // av_frame_get_buffer also leaves a margin after the last row.
    if (av_frame_get_buffer(frame.get(), kRowAlign) < 0)
        return {};
    AVFrame* raw = frame.get();
    QImage image(raw->data[0], size.width(), size.height(), raw->linesize[0], format, &freeFrame,
                 raw);
    if (image.isNull())
        return {};
    frame.release(); // the image frees it with its last copy
    return image;
}

} // namespace av
