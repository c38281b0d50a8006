#include "window/footer_reflection.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <vector>

namespace footer_reflection {

namespace {

// One horizontal pass over every row: a running sum over 2r+1 pixels, edges clamped.
void blurRows(QImage& image, int radius) {
    const int w = image.width();
    const int h = image.height();
    const int window = 2 * radius + 1;
    std::vector<QRgb> line(size_t(w), 0);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::copy(row, row + w, line.begin());
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](QRgb p, int sign) {
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        auto at = [&](int x) { return line[size_t(std::clamp(x, 0, w - 1))]; };
        for (int x = -radius; x <= radius; ++x)
            add(at(x), 1);
        for (int x = 0; x < w; ++x) {
            row[x] = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            add(at(x - radius), -1);
            add(at(x + radius + 1), 1);
        }
    }
}

QImage transposed(const QImage& image) {
    QImage out(image.height(), image.width(), image.format());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            reinterpret_cast<QRgb*>(out.scanLine(x))[y] = row[x];
    }
    return out;
}

} // namespace

void boxBlur(QImage& image, int radius) {
    if (radius < 1 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes approximate a Gaussian closely enough for a soft background.
    for (int pass = 0; pass < 3; ++pass)
        blurRows(image, radius);
    QImage t = transposed(image);
    for (int pass = 0; pass < 3; ++pass)
        blurRows(t, radius);
    image = transposed(t);
}

QImage make(const QImage& frame, const QSize& cardSize) {
    if (frame.isNull() || cardSize.isEmpty())
        return {};
    const QSize small(std::max(1, cardSize.width() / kDownscale),
                      std::max(1, cardSize.height() / kDownscale));
    // Stretched to the card, not aspect-fitted, and mirrored top to bottom.
    QImage image = frame.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .mirrored(false, true)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes of radius r spread like a Gaussian of sigma sqrt(r^2 + r); the radius in
    // points is taken as that sigma, at the small image's scale.
    const double sigma = kBlurRadiusPoints / kDownscale;
    const int radius = std::max(1, int(std::lround((std::sqrt(1 + 4 * sigma * sigma) - 1) / 2)));
    boxBlur(image, radius);
    return image;
}

} // namespace footer_reflection
