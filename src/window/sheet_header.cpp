/*
 * Builds the top row of a sheet from a symbol in the palette's highlight colour and a large title,
 * optionally with a caption below. One overload tints an icon from the desktop theme, the other
 * uses a painted GlyphLabel; both place a SheetTitle beside it. The first SheetTitle installs an
 * accessibility factory for the whole process, through which Qt then obtains the heading interface
 * for titles.
 */
#include "window/sheet_header.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Sheet titles are headings for screen readers.
QAccessibleInterface* titleAccessible(const QString& className, QObject* object) {
    // The name must equal the class name that Q_OBJECT records for SheetTitle. If they differ,
    // titles silently lose their heading role. For other objects the null result lets Qt try its
    // other factories.
    if (className == QLatin1String("SheetTitle") && object && object->isWidgetType()) {
        auto* w = static_cast<QWidget*>(object);
        class Heading : public QAccessibleWidget {
        public:
            explicit Heading(QWidget* w) : QAccessibleWidget(w, QAccessible::Heading) {}
            QString text(QAccessible::Text t) const override {
                // The name is read from the label's current text, so a later setText() is
                // announced too. The cast holds because only SheetTitle objects, which are
                // QLabels, get this interface.
                if (t == QAccessible::Name)
                    return static_cast<QLabel*>(widget())->text();
                return QAccessibleWidget::text(t);
            }
        };
        // Qt's accessibility cache takes ownership of the returned interface.
        return new Heading(w);
    }
    return nullptr;
}

// The theme's symbol painted in the accent colour, or a plain accent disc without a theme.
QPixmap tintedSymbol(const QString& iconName, const QColor& tint, int size) {
    QPixmap pm(size, size);
    // The background must be transparent, since the tinting below relies on the alpha the icon
    // leaves.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QIcon icon = QIcon::fromTheme(iconName);
    if (!icon.isNull()) {
        p.drawPixmap(0, 0, icon.pixmap(size, size));
        // SourceIn replaces colour but keeps the alpha already painted, so the fill takes the
        // icon's shape. It has to come after the icon is drawn.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), tint);
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tint, 2));
        // Without a theme icon, a rounded box with an upward arrow is outlined in the tint. At
        // size 22 the box is 16 by 13 pixels at (3, 7), and the shaft runs from y 2 to y 13.2.
        p.drawRoundedRect(QRectF(3, 7, size - 6, size - 9), 3, 3);
        p.drawLine(QPointF(size / 2.0, 2), QPointF(size / 2.0, size * 0.6));
        p.drawLine(QPointF(size / 2.0, 2), QPointF(size / 2.0 - 4, 6));
        p.drawLine(QPointF(size / 2.0, 2), QPointF(size / 2.0 + 4, 6));
    }
    return pm;
}

} // namespace

SheetTitle::SheetTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The static initialiser runs once, however many titles are made, so the factory is not
    // registered repeatedly.
    static const bool installed = [] {
        QAccessible::installFactory(titleAccessible);
        return true;
    }();
    (void)installed;
    QFont f = font();
    f.setPixelSize(17);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setAccessibleName(text);
}

// The symbol is tinted once, with the highlight colour at the time of the call. The row belongs to
// `parent`, or to the caller if that is null.
QWidget* makeSheetHeader(const QString& iconName, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(row);
    symbol->setObjectName(QStringLiteral("sheetSymbol"));
    symbol->setPixmap(tintedSymbol(iconName, row->palette().color(QPalette::Highlight), 22));
    symbol->setAccessibleName(QString()); // decoration only
    layout->addWidget(symbol);
    auto* label = new SheetTitle(title, row);
    label->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(label);
    // The stretch takes up the spare width and keeps symbol and title together at the leading
    // edge.
    layout->addStretch(1);
    return row;
}

QWidget* makeSheetHeader(SheetGlyph glyph, const QString& title, const QString& subtitle,
                         QWidget* parent, QLabel** subtitleLabel) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* symbol = new GlyphLabel(glyph, 22, row);
    symbol->setObjectName(QStringLiteral("sheetSymbol"));
    // Replaces the text colour that GlyphLabel's constructor painted with.
    symbol->setGlyphColor(row->palette().color(QPalette::Highlight));
    layout->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* label = new SheetTitle(title, row);
    label->setObjectName(QStringLiteral("sheetTitle"));
    texts->addWidget(label);
    auto* caption = new QLabel(subtitle, row);
    caption->setObjectName(QStringLiteral("sheetSubtitle"));
    // The caption can be changed later by the sheet, and plain text shows whatever it is given
    // literally.
    caption->setTextFormat(Qt::PlainText);
    QFont small = caption->font();
    small.setPixelSize(11);
    caption->setFont(small);
    caption->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(caption);
    layout->addLayout(texts);
    layout->addStretch(1);
    // The out pointer may be null when the caption never changes. The label belongs to the row, so
    // the pointer handed back is valid only as long as the row lives.
    if (subtitleLabel)
        *subtitleLabel = caption;
    return row;
}
