#pragma once
// Pictures that swscale may write and read whole. Its vector code works in blocks of up to 16
// pixels, so on a row that is not a multiple of that it writes past the last pixel, and on the
// last row past the end of a tightly packed buffer (a width of 1080, 1000 or 648 corrupts the
// heap). Every picture that swscale fills comes from here; its rows are padded to 64 bytes and
// the buffer ends in a margin, the way FFmpeg pads its own frames. Included only by src/av/.
#include <QImage>
#include <QSize>

namespace av {

// A new picture of `size` in a 32-bit `format` (RGB32, ARGB32), contents undefined; a null
// image when the size is empty or too large or memory runs out. Copies share the buffer like
// any QImage; a write to a shared copy detaches into an ordinary QImage.
QImage newSwsImage(QSize size, QImage::Format format);

} // namespace av
