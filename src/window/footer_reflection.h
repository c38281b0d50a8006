#pragma once
// The footer card's mirrored, blurred picture of the playing video: a small image made from a
// preview frame, flipped top to bottom, stretched to the card's proportions and box-blurred.
// Drawn scaled up behind the card's material, it reads as soft colour, so a small image is
// enough and keeps the cost per frame low. Pure functions; safe on any thread.
#include <QImage>
#include <QSize>

namespace footer_reflection {

// Radius of the blur in card points (what the picture should look like at full size).
inline constexpr double kBlurRadiusPoints = 22.0;
// The card is drawn from an image this many times smaller than the card.
inline constexpr int kDownscale = 8;
// Opacity of the picture over the card's black fill.
inline constexpr double kOpacity = 0.75;

// The blurred, mirrored picture for a card of `cardSize` points. Null when the frame is null
// or the size is empty. The result is at most cardSize / kDownscale (at least 1 x 1).
QImage make(const QImage& frame, const QSize& cardSize);

// Three passes of a box blur of the given radius (edge pixels repeat), in place. Images are
// converted to premultiplied ARGB32 first. A radius below 1 leaves the image as it is.
void boxBlur(QImage& image, int radius);

} // namespace footer_reflection
