/*
 * Paints one clip's bar on the timeline and answers questions about its look, spoken text and
 * clickable rectangles. Drawing enters at paintClipBar, which stretches the bar about its middle
 * and hands a copy of the view with the new height to either the missing or the normal body. Width
 * and state tests in ClipBarLook decide which parts appear; the painters and the rectangle
 * functions share them, so a part's drawing and its rectangle follow the same condition. Those
 * rectangles count from the bar's top left corner and are moved to the bar when painted.
 */
#include "timeline/clip_bar.h"

#include "platform/localization.h"
#include "timeline/clip_drag.h"
#include "timeline/timeline_glyphs.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using ClipBarZones::kEdgeZone;
namespace G = TimelineGlyphs;

namespace {

// The given alpha replaces the colour's own instead of multiplying it, and is held to the 0 to 1
// that Qt accepts.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(std::clamp(a, 0.0, 1.0));
    return c;
}

// The path comes back percent-decoded, so "my%20clip.mp4" shows with a space. A path that ends in
// a slash gives an empty name.
QString fileName(const QUrl& url) {
    return QFileInfo(url.path()).fileName();
}

QFont captionFont(QFont::Weight weight) {
    QFont f;
    f.setPixelSize(10);
    f.setWeight(weight);
    return f;
}

// Both the measuring in missingRow and the drawing in paintMissingBody use this font; with
// different ones the text would no longer fit its button.
QFont buttonFont() {
    QFont f;
    f.setPixelSize(11);
    return f;
}

// The missing body's row: symbol, optional name, optional button, centred with 8 points
// between them inside 10 points of padding on each side. Bar coordinates.
struct MissingRow {
    QRectF symbol;
    QRectF name;
    QString nameText;
    // Stays empty when the bar is too narrow for the button; the painter and locateButtonRect rely
    // on that.
    QRectF button;
};

// The button's width is reserved before the name's, so a long name is shortened and the button
// keeps its size. Example: width 300 leaves 278 inside the padding. With a button of 56 and a name
// of 120 the row takes 16 + 8 + 120 + 8 + 56 = 208, so it starts at 11 + 35 = 46 and ends at 254,
// equally far from both edges.
MissingRow missingRow(const ClipBarView& v) {
    MissingRow row;
    const double innerW = std::max(v.width - 2, 0.0);
    const double innerH = std::max(v.height - 2, 0.0);
    const double avail = std::max(innerW - 20, 0.0);
    const double symbolW = 16;
    double total = symbolW;
    double buttonW = 0;
    if (ClipBarLook::missingShowsLocate(v)) {
        buttonW = QFontMetricsF(buttonFont()).horizontalAdvance(L(QStringLiteral("Locate…"))) + 16;
        total += 8 + buttonW;
    }
    double nameW = 0;
    if (ClipBarLook::missingShowsName(v)) {
        const QFontMetricsF fm(captionFont(QFont::Medium));
        const QString text =
            L(QStringLiteral("Missing: %@"), QVariantList{fileName(v.clipURL)}, "");
        // What remains after the symbol, the button and the gap before the name. Eliding in the
        // middle keeps the start of the text and the file's extension.
        const double room = std::max(avail - total - 8, 0.0);
        row.nameText = fm.elidedText(text, Qt::ElideMiddle, room);
        // Even a lone ellipsis can be wider than a tiny room, so the width is capped as well.
        nameW = std::min(fm.horizontalAdvance(row.nameText), room);
        total += 8 + nameW;
    }
    const double midY = 1 + innerH / 2;
    // A row wider than the space starts at the left padding and runs over on the right, never to
    // the left.
    double x = 1 + 10 + std::max((avail - total) / 2, 0.0);
    row.symbol = QRectF(x, midY - 8, symbolW, 16);
    x += symbolW;
    if (ClipBarLook::missingShowsName(v)) {
        x += 8;
        row.name = QRectF(x, midY - 7, nameW, 14);
        x += nameW;
    }
    if (buttonW > 0) {
        x += 8;
        row.button = QRectF(x, midY - 9, buttonW, 18);
    }
    return row;
}

// Draws `image` scaled to fill `frame` with its aspect ratio kept, clipped to `frame` and
// to `visible`. Only the visible part of the source is drawn, so huge frames cost nothing.
void drawAspectFill(QPainter& p, const QImage& image, const QRectF& frame, const QRectF& visible) {
    // Written as "not greater than zero" so that a NaN size is turned away too.
    if (image.isNull() || !(frame.width() > 0) || !(frame.height() > 0))
        return;
    // The larger ratio covers the frame both ways and the surplus is cropped evenly. A 160 x 90
    // image in a 60 x 60 frame gets 60 / 90, is placed 106.7 wide and loses 23.3 on each side.
    const double scale = std::max(frame.width() / image.width(), frame.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF placed(frame.center().x() - drawn.width() / 2,
                        frame.center().y() - drawn.height() / 2, drawn.width(), drawn.height());
    const QRectF target = placed.intersected(frame).intersected(visible);
    if (target.isEmpty())
        return;
    // Back to image pixels: in the example above the source starts at 23.3 / 0.667 = 35 and is 90
    // wide.
    const QRectF source((target.left() - placed.left()) / scale,
                        (target.top() - placed.top()) / scale, target.width() / scale,
                        target.height() / scale);
    p.drawImage(target, image, source);
}

// Draws `image` stretched over `frame`, only the part inside `visible`.
void drawStretched(QPainter& p, const QImage& image, const QRectF& frame, const QRectF& visible) {
    if (image.isNull() || !(frame.width() > 0) || !(frame.height() > 0))
        return;
    const QRectF target = frame.intersected(visible);
    if (target.isEmpty())
        return;
    // Image pixels per point, separately for each axis, as the aspect ratio is not kept. With 1000
    // pixels over a frame of 4000 points, a visible part 400 wide reads 100 columns.
    const double sx = image.width() / frame.width(), sy = image.height() / frame.height();
    const QRectF source((target.left() - frame.left()) * sx, (target.top() - frame.top()) * sy,
                        target.width() * sx, target.height() * sy);
    // An 8-bit image (the waveform's coverage in one colour) is drawn through its 32-bit
    // premultiplied form, so that it is scaled and blended exactly as such pixels would be.
    if (image.format() == QImage::Format_Indexed8)
        p.drawImage(target, image.convertToFormat(QImage::Format_ARGB32_Premultiplied), source);
    else
        p.drawImage(target, image, source);
}

// The strip's placement: the whole media at this bar's scale, shifted so that the span from
// the in point to the out point lies under the bar.
struct StripPlacement {
    double stripWidth = 0;
    // Added to the bar's inner left edge to get the strip's start; negative once the in point lies
    // after the start of the media.
    double shift = 0;
};

// Example: media of 20 s, in 5, out 10, inner width 200. The span is a quarter of the media, so
// the strip is 800 wide and shifted by -200, which puts second 5 at the left edge and second 10 at
// the right. Trimming therefore uncovers other parts of the strip.
StripPlacement stripPlacement(const Clip& clip, double innerW) {
    // Keeps the divisions below away from zero when the duration is zero, negative or NaN.
    const double full = clip.fullDurationSeconds > 0.0001 ? clip.fullDurationSeconds : 0.0001;
    const double span = clip.outSeconds - clip.inSeconds;
    const double len = span > 0 ? span : 0.0;
    // The floor also limits the strip to 10000 times the inner width when in and out points meet.
    const double frac = std::max(len / full, 0.0001);
    StripPlacement s;
    s.stripWidth = innerW / frac;
    s.shift = -s.stripWidth * (clip.inSeconds / full);
    if (!std::isfinite(s.shift))
        s.shift = 0;
    return s;
}

// Falls back in order: the filmstrip, a single thumbnail over the whole bar, then a film symbol on
// a dark ground. The thumbnail ignores the in and out points.
void paintFilmstrip(QPainter& p, const Clip& clip, const QRectF& inner, const QRectF& visible) {
    const QList<ImageRef>& frames = clip.filmstrip;
    if (!frames.isEmpty()) {
        const StripPlacement s = stripPlacement(clip, inner.width());
        // The frames share the whole media's width equally. Ten frames on a strip of 800 shifted
        // by -200 are 80 wide each; with 0 to 200 visible, from is 2 and to is 5, and frame 5,
        // which begins right at the edge, draws nothing.
        const double each = s.stripWidth / frames.size();
        const double left = inner.left() + s.shift;
        const double from = std::floor((visible.left() - left) / each);
        const double to = std::ceil((visible.right() - left) / each);
        // Tested before the casts below, since turning a non-finite or too large double into an
        // integer is undefined; for the same reason the limits are compared as doubles first.
        if (each > 0 && std::isfinite(each) && std::isfinite(from) && std::isfinite(to)) {
            // Only the frames that reach into the visible part.
            const qsizetype first =
                from <= 0 ? 0 : (from >= frames.size() ? frames.size() : qsizetype(from));
            // A strip wholly to the right of the visible part gives -1, one wholly to the left
            // makes first equal the frame count; in both cases the loop does not run.
            const qsizetype last =
                to < 0 ? -1 : (to >= frames.size() ? frames.size() - 1 : qsizetype(to));
            for (qsizetype i = first; i <= last; ++i) {
                // A frame without an image leaves a gap, and its neighbours keep their places in
                // time.
                if (!frames[i])
                    continue;
                const QRectF frame(left + each * i, inner.top(), each, inner.height());
                drawAspectFill(p, *frames[i], frame, visible);
            }
        }
        // The gradient spans the full inner height, not the visible part, so a partial repaint
        // matches what is already on screen.
        QLinearGradient g(inner.topLeft(), inner.bottomLeft());
        g.setColorAt(0, QColor(255, 255, 255, 31));
        g.setColorAt(0.5, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 46));
        p.fillRect(inner.intersected(visible), g);
        return;
    }
    if (clip.thumbnail) {
        drawAspectFill(p, *clip.thumbnail, inner, visible);
        return;
    }
    p.fillRect(inner.intersected(visible), QColor(0, 0, 0, 89));
    G::draw(p, G::Symbol::film, inner, std::min(16.0, inner.height() * 0.5),
            QColor(255, 255, 255, 128));
}

// The waveform is placed by the same calculation as the filmstrip, so both rows show the same
// moment at the same x. Until there is a waveform, a thin line marks the middle.
void paintWaveform(QPainter& p, const Clip& clip, const QRectF& inner, const QRectF& visible,
                   const QColor& accent) {
    p.fillRect(inner.intersected(visible), QColor(0, 0, 0, 64));
    if (clip.waveform) {
        const StripPlacement s = stripPlacement(clip, inner.width());
        const QRectF frame(inner.left() + s.shift, inner.top(), s.stripWidth, inner.height());
        drawStretched(p, *clip.waveform, frame, visible);
        return;
    }
    p.fillRect(
        QRectF(inner.left(), inner.center().y() - 0.5, inner.width(), 1).intersected(visible),
        withAlpha(accent, 0.45));
}

// The chevron points into the bar: right on the left edge, left on the right edge. `height` is the
// bar's, not the handle's, and sizes the chevron: 11 for a bar of 20, and 14 at most.
void paintHandle(QPainter& p, const QRectF& r, bool pointsRight, bool highlighted, double height) {
    if (r.height() <= 0)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, highlighted ? 89 : 46));
    p.drawRoundedRect(r, 2, 2);
    G::draw(p, pointsRight ? G::Symbol::chevronRight : G::Symbol::chevronLeft, r,
            std::min(height * 0.55, 14.0), QColor(255, 255, 255, highlighted ? 250 : 153));
}

void paintReversingBadge(QPainter& p, const QRectF& bar, double phase) {
    QFont f = captionFont(QFont::DemiBold);
    const QFontMetricsF fm(f);
    const QString text = L(QStringLiteral("Reversing…"));
    // Padding, spinner, gap, text, padding. The text below therefore starts at 10 + 11 + 6 = 27
    // and has w - 37 left, exactly its measured width.
    const double w = 10 + 11 + 6 + fm.horizontalAdvance(text) + 10;
    const double h = std::max(11.0, fm.height()) + 10;
    const QRectF badge(bar.center().x() - w / 2, bar.center().y() - h / 2, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(badge, h / 2, h / 2);
    p.setPen(QPen(QColor(255, 255, 255, 46), 0.5));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the outline stays within the badge.
    p.drawRoundedRect(badge.adjusted(0.25, 0.25, -0.25, -0.25), h / 2, h / 2);
    G::spinningArc(p, QRectF(badge.left() + 10, badge.center().y() - 5.5, 11, 11), 1.5, Qt::white,
                   phase);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(badge.left() + 27, badge.top(), w - 37, h), Qt::AlignLeft | Qt::AlignVCenter,
               text);
}

void paintMissingBody(QPainter& p, const ClipBarView& v, const QRectF& bar, const QRectF& exposed,
                      const TimelineColors& colors) {
    const QRectF body = bar.adjusted(1, 1, -1, -1);
    if (body.width() > 0 && body.height() > 0) {
        const QColor orange(255, 149, 0);
        QPainterPath shape;
        shape.addRoundedRect(body, ClipBarLook::kCornerRadius, ClipBarLook::kCornerRadius);
        p.fillPath(shape, withAlpha(orange, 0.18));
        p.save();
        // Intersecting keeps a clip the caller has set. It is lifted again before the outline,
        // whose outer half lies beyond the shape and would be cut off.
        p.setClipPath(shape, Qt::IntersectClip);
        G::stripes(p, body, 6, 1, withAlpha(orange, 0.55), exposed.left(), exposed.right());
        p.restore();
        QPen dashed(withAlpha(orange, 0.85), v.selected ? 2 : 1);
        // Qt counts dashes in pen widths, so dividing keeps them at 4 on and 3 off for both
        // widths: a selected bar's pen of 2 gets 2 and 1.5.
        dashed.setDashPattern({4.0 / dashed.widthF(), 3.0 / dashed.widthF()});
        // Qt's default square cap would lengthen each dash by the pen's width, at width 2 turning
        // 4 and 3 into 6 and 1.
        dashed.setCapStyle(Qt::FlatCap);
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    const MissingRow row = missingRow(v);
    const QPointF origin = bar.topLeft();
    G::draw(p, G::Symbol::warningTriangle, row.symbol.translated(origin), 14, QColor(255, 149, 0));
    if (!row.nameText.isEmpty()) {
        p.setFont(captionFont(QFont::Medium));
        p.setPen(colors.primary);
        p.drawText(row.name.translated(origin), Qt::AlignLeft | Qt::AlignVCenter, row.nameText);
    }
    if (!row.button.isEmpty()) {
        const QRectF b = row.button.translated(origin);
        p.setPen(QPen(withAlpha(colors.primary, 0.25), 0.5));
        p.setBrush(withAlpha(colors.primary, 0.12));
        p.drawRoundedRect(b, 4, 4);
        p.setFont(buttonFont());
        p.setPen(colors.primary);
        p.drawText(b, Qt::AlignCenter, L(QStringLiteral("Locate…")));
    }
}

// Layers go from bottom to top, so the order of the steps matters: the tint must cover the strip
// but not the handles and badges. `exposed` limits the strip alone, where the costly image drawing
// is.
void paintNormalBody(QPainter& p, const ClipBarView& v, const Clip& clip, const QRectF& bar,
                     const QRectF& exposed, const TimelineColors& colors, double phase) {
    const double r = ClipBarLook::kCornerRadius;
    const QRectF inner = bar.adjusted(1, 1, -1, -1);
    // A bar too small for two corners and a little straight edge is drawn as a plain rectangle,
    // without a glow.
    const bool roomy = bar.width() > 2 * r + 2 && bar.height() > 2 * r + 2;
    QPainterPath shape;
    if (roomy)
        shape.addRoundedRect(bar, r, r);
    else
        shape.addRect(bar);

    // 1. The strip, one point inside the bar.
    if (inner.width() > 0 && inner.height() > 0) {
        p.save();
        if (roomy) {
            QPainterPath clipShape;
            clipShape.addRoundedRect(inner, r, r);
            p.setClipPath(clipShape, Qt::IntersectClip);
        } else {
            p.setClipRect(inner, Qt::IntersectClip);
        }
        const QRectF visible = inner.intersected(exposed);
        if (v.audioRow)
            paintWaveform(p, clip, inner, visible, colors.accent);
        else
            paintFilmstrip(p, clip, inner, visible);
        p.restore();
    }

    // 2. Tint, highlight, outline, and the selection's glow beneath them.
    if (v.selected && roomy) {
        // Three overlapping shapes, grown by 3, 2 and 1 points with alphas of about 0.14, 0.18 and
        // 0.28, add up to a glow that is densest next to the bar and fades outwards.
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(colors.accent, 0.55 / (i + 1)));
            p.drawRoundedRect(bar.translated(0, 2).adjusted(-i, -i, i, i), r + i, r + i);
        }
    }
    p.fillPath(shape, ClipBarLook::fillColor(v, colors.accent));
    if (bar.height() > 0) {
        // Ends at the middle of the bar; below it the last, fully transparent colour continues, so
        // the lower half is unchanged.
        QLinearGradient g(bar.topLeft(), QPointF(bar.left(), bar.center().y()));
        g.setColorAt(0, QColor(255, 255, 255, 46));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(shape, g);
    }
    QPen outline(ClipBarLook::strokeColor(v, colors.accent), ClipBarLook::strokeWidth(v));
    outline.setJoinStyle(Qt::MiterJoin);
    outline.setCapStyle(Qt::FlatCap);
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    // 3. Edge handles.
    if (ClipBarLook::handlesVisible(v)) {
        // Uses the stretched height that paintClipBar put into the view, so handles grow with the
        // bar. Bars of 8 points or less get a height of zero, which paintHandle skips.
        const double hh = std::max(v.height - 8, 0.0);
        const double top = bar.center().y() - hh / 2;
        paintHandle(p, QRectF(bar.left() + 1, top, kEdgeZone - 1, hh), true, v.hoverLeftEdge,
                    v.height);
        paintHandle(p, QRectF(bar.right() - kEdgeZone, top, kEdgeZone - 1, hh), false,
                    v.hoverRightEdge, v.height);
    }
    // 4. Reversing badge.
    if (ClipBarLook::showsReversingBadge(v))
        paintReversingBadge(p, bar, phase);
    // 5. Reversed badge at the top left.
    if (ClipBarLook::showsReversedBadge(v)) {
        const QRectF box(bar.left() + kEdgeZone + 4, bar.top() + 4, 14, 14);
        // A soft shadow, slightly larger and half a point lower, which has to be drawn before the
        // badge itself.
        G::draw(p, G::Symbol::reversedCircle, box.translated(0, 0.5), 14, QColor(0, 0, 0, 64),
                QColor(0, 0, 0, 64));
        G::draw(p, G::Symbol::reversedCircle, box, 13, Qt::white, colors.accent);
    }
    // 6. Link chip at the top right, shown while hovered or selected.
    if (const double opacity = ClipBarLook::linkChipOpacity(v);
        ClipBarLook::showsLinkChip(v) && opacity > 0) {
        // Saved so that the chip's opacity ends with the chip.
        p.save();
        p.setOpacity(opacity);
        const QRectF chip = ClipBarLook::linkChipRect(v).translated(bar.topLeft());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawEllipse(chip);
        p.setPen(QPen(QColor(255, 255, 255, 64), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(chip.adjusted(0.25, 0.25, -0.25, -0.25));
        G::draw(p, v.linkState == ClipLinkState::linked ? G::Symbol::link : G::Symbol::linkPlus,
                chip, 10, Qt::white);
        p.restore();
    }
}

} // namespace

namespace ClipBarLook {

bool handlesVisible(const ClipBarView& v) {
    return v.width > 3 * kEdgeZone;
}
bool showsReversingBadge(const ClipBarView& v) {
    return v.isReversing && v.width > 90;
}
// Gives way to the reversing badge while a new render runs. The width limit is the same as the
// link chip's, so both corners fill at the same bar width.
bool showsReversedBadge(const ClipBarView& v) {
    return v.isReversed && !v.isReversing && v.width > 4 * kEdgeZone + 22;
}
bool showsLinkChip(const ClipBarView& v) {
    return v.linkState != ClipLinkState::none && v.width > 4 * kEdgeZone + 22;
}
// A wider limit than the button's, so a bar that shows the name also has the button.
bool missingShowsName(const ClipBarView& v) {
    return v.width > 220;
}
bool missingShowsLocate(const ClipBarView& v) {
    return v.width > 110;
}
namespace {
// How far the bar is lifted, from 0 to 1. A `raise` of zero or more is taken as given, up to 1; a
// negative one means that hovering or selection decides, with nothing in between. At 0.5 the bar
// is 1.03 times as high and its chip half opaque.
double raised(const ClipBarView& v) {
    return v.raise >= 0 ? std::min(v.raise, 1.0) : ((v.isHovering || v.selected) ? 1.0 : 0.0);
}
} // namespace

double verticalScale(const ClipBarView& v) {
    return 1.0 + 0.06 * raised(v);
}

double linkChipOpacity(const ClipBarView& v) {
    return raised(v);
}

QColor fillColor(const ClipBarView& v, const QColor& accent) {
    return withAlpha(accent, v.selected ? 0.45 : (v.underPlayhead ? 0.28 : 0.16));
}

// Snapping wins over selection, and selection over the accent colour. strokeWidth tests in the
// same order; keep the two in step, or a colour gets another state's width.
QColor strokeColor(const ClipBarView& v, const QColor& accent) {
    if (v.snapHighlight)
        return QColor(Qt::cyan);
    if (v.selected)
        return QColor(Qt::white);
    return withAlpha(accent, 0.7);
}

double strokeWidth(const ClipBarView& v) {
    return v.snapHighlight ? 2.5 : (v.selected ? 2.0 : 0.5);
}

// A clip with video counts as having audio for any link state but none, so an unlinked pair is
// still "Video and audio clip". In 2, out 5.5 reads "Video clip, 3.50 seconds, a.mp4, reversed";
// an out point before the in point reads 0.00.
QString accessibilityLabel(const ClipBarView& v) {
    const QString name = fileName(v.clipURL);
    if (v.isMissing)
        return L(QStringLiteral("Missing: %@"), QVariantList{name}, "");
    const QString kind = !v.hasVideo ? QStringLiteral("Audio clip")
                         : v.linkState != ClipLinkState::none
                             ? QStringLiteral("Video and audio clip")
                             : QStringLiteral("Video clip");
    const double span = v.outSeconds - v.inSeconds;
    const double length = span > 0 ? span : 0.0;
    // Formatted without a locale: always a full stop.
    return QString::asprintf("%s, %.2f seconds, %s%s", qUtf8Printable(kind), length,
                             qUtf8Printable(name), v.isReversed ? ", reversed" : "");
}

QString accessibilityValue(const ClipBarView& v) {
    return v.selected ? L(QStringLiteral("Selected")) : QString();
}

// Names what a click will do, not the present state.
QString linkChipToolTip(ClipLinkState state) {
    return state == ClipLinkState::linked ? L(QStringLiteral("Unlink Audio"))
                                          : L(QStringLiteral("Re-link Audio"));
}

QString linkChipAccessibilityLabel(ClipLinkState state) {
    return state == ClipLinkState::linked ? L(QStringLiteral("Unlink audio from video"))
                                          : L(QStringLiteral("Re-link audio with video"));
}

// The right edge stays two points clear of the right handle's zone, so chip and handle do not
// overlap. Opacity plays no part: the rectangle is there even while the chip is fully transparent.
QRectF linkChipRect(const ClipBarView& v) {
    if (v.isMissing || !showsLinkChip(v))
        return {};
    return QRectF(v.width - (kEdgeZone + 2) - kChipSize, 3, kChipSize, kChipSize);
}

// Repeats the layout used for painting, text measuring included. The row is centred in the height,
// so a view with the unstretched height still puts the button where it is drawn.
QRectF locateButtonRect(const ClipBarView& v) {
    if (!v.isMissing || !missingShowsLocate(v))
        return {};
    return missingRow(v).button;
}

} // namespace ClipBarLook

void paintClipBar(QPainter& p, const ClipBarView& v, const Clip& clip, const QRectF& bar,
                  const QRectF& exposed, const TimelineColors& colors, double spinnerPhase) {
    const double scale = ClipBarLook::verticalScale(v);
    const double h = bar.height() * scale;
    // Grows equally up and down: a hovered bar of 50 becomes 53 and starts 1.5 higher. Left edge
    // and width stay, so times along the bar do not move.
    const QRectF scaled(bar.left(), bar.center().y() - h / 2, bar.width(), h);
    // Handles, glyphs and the missing row take their sizes from the view's height, which must
    // therefore match the stretched rectangle.
    ClipBarView drawn = v;
    drawn.height = h;
    p.save();
    // Without smoothing, a bar under two points wide keeps solid pixels instead of being blended
    // into a faint line.
    p.setRenderHint(QPainter::Antialiasing, bar.width() >= 2);
    if (v.isMissing)
        paintMissingBody(p, drawn, scaled, exposed, colors);
    else
        paintNormalBody(p, drawn, clip, scaled, exposed, colors, spinnerPhase);
    p.restore();
}
