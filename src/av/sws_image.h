#pragma once
// The one way a decoded frame becomes a QImage through swscale. Included only by src/av/.
//
// swscale's vector paths write whole blocks of pixels: past the end of a line whose width is
// not a multiple of the block, and past the last line. A QImage of the exact size has no room
// for that (a 200-pixel-wide picture corrupted the heap), so the scale writes into a picture
// with room on the right and one spare line, and the image is cut out of it.
//
// Threads: like its SwsContext, one thread at a time. Failure: a null image.
#include <QImage>
#include <QSize>

struct AVFrame;
struct SwsContext;

namespace av {

// Scales the whole frame with `sws` (already set up for the frame's size and format and for
// `size` in the packed format that `format` holds) into an image of `size`.
QImage scaleToImage(SwsContext* sws, const AVFrame* frame, QSize size, QImage::Format format);

} // namespace av
