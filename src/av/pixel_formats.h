#pragma once
// The deprecated full-range pixel formats of JPEG-style decoders (yuvj420p and its kin, common
// in phone and camera video) as their plain twins with the range said apart. swscale converts
// both alike but warns on the terminal for every context made for a deprecated one. Included
// only by src/av/.
extern "C" {
#include <libavutil/pixfmt.h>
}

namespace av {

// The plain twin of `f`, setting *fullRange for a full-range one; any other format as it is,
// *fullRange untouched.
inline AVPixelFormat plainPixelFormat(AVPixelFormat f, bool* fullRange) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        *fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        *fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return f;
    }
}

} // namespace av
