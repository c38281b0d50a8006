#pragma once
// Small symbols the sheets draw themselves, so they look the same whatever icon theme the
// desktop has (or none, as on a bare session). Each is painted in one colour into a square.
// Main thread only.
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>

enum class SheetGlyph {
    exportArrow,
    crop,
    speedometer,
    film,
    info,
    edgeTop,
    edgeLeading,
    edgeTrailing,
    edgeBottom,
    dashedFrame,
    lockClosed,
    lockOpen,
};

// The glyph at `size` logical pixels in `color`.
QPixmap paintSheetGlyph(SheetGlyph glyph, const QColor& color, int size);

// A label showing one glyph; decoration only, so assistive technology skips it.
class GlyphLabel : public QLabel {
    Q_OBJECT
public:
    GlyphLabel(SheetGlyph glyph, int size, QWidget* parent = nullptr);
    void setGlyphColor(const QColor& color);
    QColor glyphColor() const { return m_color; }

private:
    SheetGlyph m_glyph;
    int m_size;
    QColor m_color;
};
