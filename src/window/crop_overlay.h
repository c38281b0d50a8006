#pragma once
// The crop overlay over the preview: the video frame fitted into the view, the margins that
// the crop removes tinted red (even-odd fill of the frame and the crop rectangle) and the kept
// rectangle outlined in red, with a light and a dark line inside it so that the outline shows
// over any picture. It takes no mouse events and is hidden from accessibility. Main thread.
#include <QRectF>
#include <QWidget>

class QPainter;

class CropOverlay : public QWidget {
    Q_OBJECT
public:
    struct Crop {
        double videoAspect = 0; // width ÷ height of the largest video
        double top = 0, leading = 0, trailing = 0, bottom = 0; // fractions of the frame
        bool operator==(const Crop&) const = default;
    };

    explicit CropOverlay(QWidget* parent = nullptr);

    void setCrop(const Crop& crop);
    const Crop& crop() const { return m_crop; }

    // The video frame fitted into a canvas of `size`: as wide as the canvas when the canvas is
    // narrower than the video, else as tall. Empty for an aspect or size that is not finite and
    // positive.
    static QRectF fittedFrame(const QSizeF& size, double videoAspect);
    // The kept part of `frame`. Insets that are not finite count as 0 and each is kept within
    // 0 ... 1; insets that meet or cross leave an empty rectangle at the meeting point.
    static QRectF cropRect(const QRectF& frame, const Crop& crop);
    // Tints the margins and outlines the crop; draws nothing without a fitted frame.
    static void drawCropMask(QPainter& painter, const QSizeF& size, const Crop& crop);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Crop m_crop;
};
