#include "av/sws_image.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace av {

QImage scaleToImage(SwsContext* sws, const AVFrame* frame, QSize size, QImage::Format format) {
    if (!sws || !frame || size.isEmpty())
        return {};
    const QSize room((size.width() + 31) & ~31, size.height() + 1);
    QImage padded(room, format);
    if (padded.isNull())
        return {};
    uint8_t* dst[4] = {padded.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(padded.bytesPerLine()), 0, 0, 0};
    if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0)
        return {};
    return padded.copy(0, 0, size.width(), size.height());
}

} // namespace av
