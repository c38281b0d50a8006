/*
 * Shows what a project without media offers: a gradient icon, titles, a button for choosing files,
 * a row of shortcut hints and a note on linked media. The constructor builds it all, centred
 * between two equal stretches. The button and the keyboard action both end in the one callback
 * handed in, which may be empty. The action is enabled only between a show and a hide event, so
 * its shortcut is dead while the view is hidden. The icon and the chips paint themselves; the icon
 * keeps its rendered picture between paints.
 */
#include "window/empty_state_view.h"

#include "platform/localization.h"
#include "window/footer_reflection.h"
#include "window/window_glyphs.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kIconSize = 72;
constexpr int kShadowRadius = 8;
constexpr int kShadowOffsetY = 2;

QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

// The opacity goes into the label's own palette as a translucent white, so the text colour does
// not follow the theme.
QLabel* makeText(const QString& text, int pixelSize, QFont::Weight weight, double opacity,
                 QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, white(opacity));
    label->setPalette(pal);
    return label;
}

// The scissors glyph filled with the gradient, over a soft shadow. Decoration only.
class EmptyStateIcon : public QWidget {
public:
    EmptyStateIcon(QGradientStops stops, QWidget* parent) : QWidget(parent), m_stops(stops) {
        setObjectName(QStringLiteral("emptyStateIcon"));
        // Room for the shadow round the glyph.
        setFixedSize(kIconSize + 2 * kShadowRadius, kIconSize + 2 * kShadowRadius);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal dpr = devicePixelRatioF();
        // The picture's size is in device pixels: the widget is 72 + 2 × 8 = 88 wide, so a ratio
        // of 2 needs 176. Moving to a screen with another ratio makes the sizes differ and renders
        // it again.
        if (m_picture.isNull() || m_picture.size() != size() * dpr)
            m_picture = render(dpr);
        QPainter(this).drawImage(QPointF(0, 0), m_picture);
    }

private:
    // Works in device pixels throughout: the glyph is drawn black and blurred in an image of its
    // own, then the gradient glyph goes on top of it. Only the finished image is given its pixel
    // ratio.
    QImage render(qreal dpr) const {
        const QRectF box(kShadowRadius, kShadowRadius, kIconSize, kIconSize);
        const QPainterPath glyph = WindowGlyphs::path(WindowGlyphs::Symbol::scissors, box);
        QImage img(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // Still shares its pixels with img; opening a painter on it makes the copy, so img stays
        // empty.
        QImage shadow = img;
        {
            // The inner scope ends this painter before the blur works on the pixels.
            QPainter s(&shadow);
            s.setRenderHint(QPainter::Antialiasing);
            s.scale(dpr, dpr);
            s.translate(0, kShadowOffsetY);
            s.fillPath(glyph, QColor::fromRgbF(0, 0, 0, 0.4));
        }
        // The radius is in device pixels: 4 at ratio 1, 8 at ratio 2, and at least 1 at very small
        // ratios.
        footer_reflection::boxBlur(shadow, std::max(1, int(std::lround(kShadowRadius * dpr / 2))));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn before the scale below, because the shadow already has the full device size and
        // would otherwise be enlarged twice.
        p.drawImage(QPointF(0, 0), shadow);
        p.scale(dpr, dpr);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setStops(m_stops);
        p.fillPath(glyph, fill);
        p.end();
        // Set only after painting: a painter opened on an image with a ratio scales by it already,
        // and p.scale would apply it a second time.
        img.setDevicePixelRatio(dpr);
        return img;
    }

    QGradientStops m_stops;
    QImage m_picture;
};

QIcon plusIcon(const QColor& color, int size, qreal dpr) {
    QPixmap pm(QSize(size, size) * dpr);
    // Here the ratio is set before the painter opens, so the path is drawn in logical units
    // without a scale call; size 12 at ratio 2 fills 24 device pixels.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(WindowGlyphs::path(WindowGlyphs::Symbol::plus, QRectF(0, 0, size, size)), color);
    return QIcon(pm);
}

} // namespace

ShortcutChip::ShortcutChip(const QString& key, QWidget* parent) : QLabel(key, parent) {
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    // With a fixed policy the layout gives the chip exactly its size hint, so the padding there
    // decides the final size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ShortcutChip::sizeHint() const {
    const QFontMetrics fm(font());
    // Leaves 7 pixels at each side of the text and 3 above and below.
    return {fm.horizontalAdvance(text()) + 14, fm.height() + 6};
}

void ShortcutChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.1));
    p.drawRoundedRect(r, 5, 5);
    p.setPen(QPen(white(0.14), 0.5));
    p.setBrush(Qt::NoBrush);
    // Half of the 0.5 pen width, so the outline stays inside the chip's edge.
    p.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), 5, 5);
    p.setPen(white(0.88));
    p.drawText(r, Qt::AlignCenter, text());
}

EmptyStateView::EmptyStateView(std::function<void()> onChooseFiles, QGradientStops iconGradient,
                               QWidget* parent)
    : QWidget(parent), m_onChooseFiles(std::move(onChooseFiles)) {
    setObjectName(QStringLiteral("emptyStateView"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 0, 40, 0);
    outer->setSpacing(22);
    outer->addStretch(1);

    outer->addWidget(new EmptyStateIcon(iconGradient, this), 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    QLabel* title = makeText(L(QStringLiteral("Drop media to begin")), 22, QFont::DemiBold, 0.92,
                             this);
    title->setObjectName(QStringLiteral("emptyStateTitle"));
    titles->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* subtitle = makeText(L(QStringLiteral("Trim · Reorder · Combine · Export")), 12,
                                QFont::Medium, 0.42, this);
    subtitle->setObjectName(QStringLiteral("emptyStateSubtitle"));
    // Starts from the label's current font; a new QFont would lose the size and weight set by
    // makeText.
    QFont tracked = subtitle->font();
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    subtitle->setFont(tracked);
    titles->addWidget(subtitle, 0, Qt::AlignHCenter);
    outer->addLayout(titles);

    m_chooseAction = new QAction(L(QStringLiteral("Choose Files…")), this);
    m_chooseAction->setObjectName(QStringLiteral("chooseFilesAction"));
    m_chooseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    // Works wherever the focus is in the window, not just inside this view.
    m_chooseAction->setShortcutContext(Qt::WindowShortcut);
    m_chooseAction->setEnabled(false); // until shown
    addAction(m_chooseAction);
    connect(m_chooseAction, &QAction::triggered, this, [this] {
        // A hidden empty state offers nothing, whoever triggers it.
        if (isVisible() && m_onChooseFiles)
            m_onChooseFiles();
    });

    m_choose = new QPushButton(m_chooseAction->text(), this);
    m_choose->setObjectName(QStringLiteral("chooseFilesButton"));
    // In a dialog this keeps Return from pressing the button merely because it has the focus or
    // comes first.
    m_choose->setAutoDefault(false);
    QFont bf = m_choose->font();
    bf.setPixelSize(13);
    bf.setWeight(QFont::Medium);
    m_choose->setFont(bf);
    m_choose->setIcon(plusIcon(Qt::white, 12, devicePixelRatioF()));
    m_choose->setIconSize(QSize(12, 12));
    // The prominent style, large: filled with the accent colour.
    m_choose->setStyleSheet(QStringLiteral(
        "QPushButton#chooseFilesButton { background: palette(highlight); color: white;"
        " border: none; border-radius: 7px; padding: 7px 16px; }"
        "QPushButton#chooseFilesButton:pressed { background: palette(dark); }"));
    // Calls the callback directly rather than through the action, so a click does not depend on
    // the action's enabled state.
    connect(m_choose, &QPushButton::clicked, this, [this] {
        if (m_onChooseFiles)
            m_onChooseFiles();
    });
    outer->addWidget(m_choose, 0, Qt::AlignHCenter);

    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(14);
    chipRow->setContentsMargins(0, 10, 0, 0);
    // The list is returned by value and lives until the loop ends, so the references into it stay
    // valid. makeChip also appends to m_chips, which therefore keeps this order.
    for (const auto& [key, caption] : shortcutChips())
        chipRow->addWidget(makeChip(key, caption, this));
    outer->addLayout(chipRow);
    // Has to follow addLayout, since an alignment can only be set for a layout the outer one
    // already contains.
    outer->setAlignment(chipRow, Qt::AlignHCenter);

    QLabel* note = makeText(L(QStringLiteral("Quenlark links to media files; it doesn't embed "
                                             "them.\nMove a source file and you'll be prompted "
                                             "to re-link.")),
                            11, QFont::Normal, 0.45, this);
    note->setObjectName(QStringLiteral("emptyStateNote"));
    note->setWordWrap(true);
    note->setContentsMargins(0, 18, 0, 0);
    outer->addWidget(note);

    outer->addStretch(1);
}

EmptyStateView::~EmptyStateView() = default;

QList<std::pair<QString, QString>> EmptyStateView::shortcutChips() {
    // The key texts are shown as they are; the captions are the commands' names.
    return {{QStringLiteral("Ctrl+K"), QStringLiteral("Split")},
            {QStringLiteral("I"), QStringLiteral("Set In")},
            {QStringLiteral("O"), QStringLiteral("Set Out")},
            {QStringLiteral("Ctrl+E"), QStringLiteral("Export")}};
}

// The holder keeps key and caption together as one item of the row, so the 6 pixel gap inside a
// pair stays apart from the 14 between pairs.
QWidget* EmptyStateView::makeChip(const QString& key, const QString& caption, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* chip = new ShortcutChip(key, holder);
    m_chips << chip;
    row->addWidget(chip, 0, Qt::AlignVCenter);
    row->addWidget(makeText(caption, 11, QFont::Normal, 0.55, holder), 0, Qt::AlignVCenter);
    return holder;
}

void EmptyStateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show and hide events also arrive when an ancestor is shown or hidden, so the action follows
    // real visibility without the owner's help.
    m_chooseAction->setEnabled(true);
}

void EmptyStateView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_chooseAction->setEnabled(false);
}
