/*
 * Edits the four crop insets in whole pixels, while the project stores them as fractions of the
 * video's height or width. Each field reads through pixels() and writes through setPixels(); the
 * project's change signals then run refresh(), which renews the fields, glyphs, output size and
 * reset button, so no pixel value is cached here. While the lock is on, a write to one edge goes
 * through setAll and reaches all four. The cross holds the lock state that decides this and copies
 * it to the button, which paints itself and reports the state to assistive tools.
 */
#include "window/crop_inset_cross.h"

#include "model/project.h"
#include "platform/localization.h"
#include "window/pixel_field.h"
#include "window/sheet_glyphs.h"

#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Fixed data for one edge. `help` serves as both the tooltip and the field's accessible name, and
// `name` is the object name by which the field can be found.
struct EdgeInfo {
    SheetGlyph glyph;
    const char* help;
    const char* name;
};

// In the order of CropInsetCross::Edge; the help texts are shown verbatim.
constexpr EdgeInfo kEdges[] = {
    {SheetGlyph::edgeTop, "Top inset", "topInsetField"},
    {SheetGlyph::edgeLeading, "Leading inset", "leadingInsetField"},
    {SheetGlyph::edgeTrailing, "Trailing inset", "trailingInsetField"},
    {SheetGlyph::edgeBottom, "Bottom inset", "bottomInsetField"},
};

// The largest and smallest doubles that still convert to a 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0; // 2^63

// The lock state lives in CropLockButton itself and not in the checked state of QAbstractButton,
// so this interface reads it from there and presents the button as a check box.
class LockAccessible : public QAccessibleWidget {
public:
    explicit LockAccessible(CropLockButton* w) : QAccessibleWidget(w, QAccessible::CheckBox) {}
    CropLockButton* button() const { return static_cast<CropLockButton*>(widget()); }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return L(QStringLiteral("Lock crop edges"));
        case QAccessible::Value:
            return button()->accessibleValue();
        case QAccessible::Description:
            return button()->toolTip();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isLocked();
        s.selected = button()->isLocked();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // Both actions go through click(), so an assistive tool takes the same path as the mouse:
        // clicked, then toggleLock.
        if (action == toggleAction() || action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* lockAccessibleFactory(const QString& className, QObject* object) {
    // The match is by class name as text, so renaming CropLockButton or moving it into a namespace
    // has to be repeated here. Null tells Qt to try its other factories.
    if (className == QLatin1String("CropLockButton") && object && object->isWidgetType())
        return new LockAccessible(static_cast<CropLockButton*>(object));
    return nullptr;
}

// trunc(whole) - a - b, at least 1; computed so that no pixel value can overflow it.
qint64 outputExtent(double whole, qint64 a, qint64 b) {
    // Worked in doubles, where a difference of huge values loses precision but does not wrap as
    // 64-bit integers would.
    const double v = std::trunc(whole) - double(a) - double(b);
    // Written as a negation so that NaN, which fails every comparison, also ends up as 1.
    if (!(v >= 1.0))
        return 1;
    // Well below 2^63, so the conversion to qint64 stays in range.
    constexpr double kLargest = 4.0e18;
    return v >= kLargest ? qint64(kLargest) : qint64(v);
}

} // namespace

CropLockButton::CropLockButton(QWidget* parent) : QAbstractButton(parent) {
    // A static local is initialised once, so the factory is installed with the first button and
    // not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(lockAccessibleFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("cropLockButton"));
    setFixedSize(kSize, kSize);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Sets the texts of the unlocked state, which would otherwise be empty until the first toggle.
    setLocked(false);
}

void CropLockButton::setLocked(bool locked) {
    m_locked = locked;
    setToolTip(locked ? L(QStringLiteral("Unlock crop edges (each can vary)"))
                      : L(QStringLiteral("Lock crop edges (uniform pixels on all sides)")));
    setAccessibleName(L(QStringLiteral("Lock crop edges")));
    update();
    QAccessible::State changed;
    // This flag names the state that changed, not its new value, so it is true for unlocking as
    // well. Listeners ask for the value afterwards, which is why m_locked is set at the top.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QString CropLockButton::accessibleValue() const {
    return m_locked ? L(QStringLiteral("Locked, all edges uniform"))
                    : L(QStringLiteral("Unlocked, each edge independent"));
}

void CropLockButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn half a pixel inside the widget, so the outline is not cut off at the edges.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor primary = palette().color(QPalette::WindowText);
    if (m_locked) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
    } else {
        QColor fill = primary;
        fill.setAlphaF(0.06f);
        QColor ring = primary;
        ring.setAlphaF(0.1f);
        p.setPen(QPen(ring, 0.5));
        p.setBrush(fill);
    }
    p.drawEllipse(circle);
    const QColor glyphColor =
        m_locked ? QColor(Qt::white) : palette().color(QPalette::PlaceholderText);
    const int g = 14;
    p.drawPixmap(
        (width() - g) / 2, (height() - g) / 2,
        paintSheetGlyph(m_locked ? SheetGlyph::lockClosed : SheetGlyph::lockOpen, glyphColor, g));
    // A button that paints itself gets no focus mark from the style, and this one can be reached
    // with Tab, so it draws its own ring.
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

CropInsetCross::CropInsetCross(Project& project, QSizeF largestSize, double maxFraction,
                               QWidget* parent)
    : QWidget(parent), m_project(&project), m_size(largestSize), m_maxFraction(maxFraction) {
    setObjectName(QStringLiteral("cropInsetCross"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(10);

    auto* edges = new QHBoxLayout;
    edges->setSpacing(0);
    for (Edge edge : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom}) {
        edges->addWidget(makeEdgeField(edge));
        // A spacer follows each field, the last one included, so spare width is shared out evenly
        // and the lock ends up at the right edge.
        edges->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    }
    m_lock = new CropLockButton(this);
    connect(m_lock, &QAbstractButton::clicked, this, &CropInsetCross::toggleLock);
    edges->addWidget(m_lock);
    stack->addLayout(edges);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    QFont caption = font();
    caption.setPixelSize(11);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto* frame = new GlyphLabel(SheetGlyph::dashedFrame, 12, this);
    frame->setGlyphColor(secondary);
    footer->addWidget(frame);
    auto* output = new QLabel(L(QStringLiteral("Output:")), this);
    output->setObjectName(QStringLiteral("outputCaption"));
    output->setFont(caption);
    output->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(output);
    m_outputSize = new QLabel(this);
    m_outputSize->setObjectName(QStringLiteral("outputSize"));
    m_outputSize->setTextFormat(Qt::PlainText);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(11);
    m_outputSize->setFont(digits);
    footer->addWidget(m_outputSize);
    footer->addStretch(1);
    m_reset = new QPushButton(L(QStringLiteral("Reset")), this);
    m_reset->setObjectName(QStringLiteral("resetButton"));
    m_reset->setFlat(true);
    // In a dialog, push buttons are auto-default, and Return could then trigger Reset while a
    // field is being edited.
    m_reset->setAutoDefault(false);
    m_reset->setFont(caption);
    m_reset->setCursor(Qt::PointingHandCursor);
    m_reset->setStyleSheet(QStringLiteral(
        "QPushButton#resetButton { color: palette(highlight); border: none; padding: 0 2px; }"));
    connect(m_reset, &QPushButton::clicked, this, &CropInsetCross::resetAll);
    footer->addWidget(m_reset);
    stack->addLayout(footer);

    for (auto signal : {&Project::cropInsetTopChanged, &Project::cropInsetLeadingChanged,
                        &Project::cropInsetTrailingChanged, &Project::cropInsetBottomChanged})
        connect(&project, signal, this, &CropInsetCross::refresh);
    // Needs the fields, lock, output label and reset button, so it comes after all of them are
    // built.
    refresh();
}

QWidget* CropInsetCross::makeEdgeField(Edge edge) {
    const EdgeInfo& info = kEdges[size_t(edge)];
    const QString help = QString::fromLatin1(info.help);
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    auto* symbol = new GlyphLabel(info.glyph, 16, box);
    row->addWidget(symbol);
    auto* input = new PixelInput(box);
    input->field()->setObjectName(QString::fromLatin1(info.name));
    input->field()->setAccessibleName(help);
    row->addWidget(input);
    box->setToolTip(help);
    // Kept by edge index, so refresh() can reach the field and its glyph without searching the
    // children.
    m_fields[size_t(edge)] = input->field();
    m_symbols[size_t(edge)] = symbol;
    return box;
}

void CropInsetCross::setLargestSize(QSizeF size) {
    if (size == m_size)
        return;
    m_size = size;
    refresh();
}

double CropInsetCross::dimension(Edge edge) const {
    return (edge == Edge::top || edge == Edge::bottom) ? m_size.height() : m_size.width();
}

double CropInsetCross::inset(Edge edge) const {
    if (!m_project)
        return 0;
    switch (edge) {
    case Edge::top:
        return m_project->cropInsetTop();
    case Edge::leading:
        return m_project->cropInsetLeading();
    case Edge::trailing:
        return m_project->cropInsetTrailing();
    case Edge::bottom:
        return m_project->cropInsetBottom();
    }
    return 0;
}

// With a fraction of 0.25 and a height of 1082, the product 270.5 is cut to 270. The range test
// precedes the cast because converting NaN or an oversized double to an integer is undefined; such
// values give 0.
qint64 CropInsetCross::verticalCap() const {
    const double cap = std::trunc(m_maxFraction * m_size.height());
    return std::isfinite(cap) && cap > 0 && cap < kInt64Limit ? qint64(cap) : 0;
}

qint64 CropInsetCross::horizontalCap() const {
    const double cap = std::trunc(m_maxFraction * m_size.width());
    return std::isfinite(cap) && cap > 0 && cap < kInt64Limit ? qint64(cap) : 0;
}

qint64 CropInsetCross::cap(Edge edge) const {
    return (edge == Edge::top || edge == Edge::bottom) ? verticalCap() : horizontalCap();
}

qint64 CropInsetCross::pixels(Edge edge) const {
    // Rounding undoes the small error of storing pixels as a fraction: 108 px that come back as
    // 107.9999 still read as 108. Values that do not fit an integer fall back to the edge's cap.
    const double px = std::round(inset(edge) * dimension(edge)); // halves away from zero
    if (!std::isfinite(px) || px >= kInt64Limit || px < -kInt64Limit)
        return cap(edge);
    return qint64(px);
}

qint64 CropInsetCross::lockedValue(qint64 px) const {
    // One value has to suit both axes, so with caps of 270 and 480 an entry of 300 becomes 270.
    // The caps are never negative, as std::clamp requires of its upper bound.
    return std::clamp<qint64>(px, 0, std::min(verticalCap(), horizontalCap()));
}

void CropInsetCross::setPixels(Edge edge, qint64 px) {
    if (!m_project)
        return;
    if (m_locked) {
        setAll(lockedValue(px));
        return;
    }
    // An entry of 108 on a height of 1080 is stored as 0.1. It is not clamped here; refresh()
    // gives the field its cap together with the binding.
    const double fraction = double(px) / dimension(edge);
    switch (edge) {
    case Edge::top:
        m_project->setCropInsetTop(fraction);
        break;
    case Edge::leading:
        m_project->setCropInsetLeading(fraction);
        break;
    case Edge::trailing:
        m_project->setCropInsetTrailing(fraction);
        break;
    case Edge::bottom:
        m_project->setCropInsetBottom(fraction);
        break;
    }
}

void CropInsetCross::setAll(qint64 px) {
    if (!m_project)
        return;
    const double h = m_size.height(), w = m_size.width();
    // Equal pixels mean different fractions: 108 px on 1920 × 1080 is 0.1 at top and bottom but
    // 0.05625 at the sides. A refresh between two setters may see a mixture, which the last one
    // settles.
    m_project->setCropInsetTop(double(px) / h);
    m_project->setCropInsetBottom(double(px) / h);
    m_project->setCropInsetLeading(double(px) / w);
    m_project->setCropInsetTrailing(double(px) / w);
}

void CropInsetCross::resetAll() {
    if (!m_project)
        return;
    m_project->setCropInsetTop(0);
    m_project->setCropInsetBottom(0);
    m_project->setCropInsetLeading(0);
    m_project->setCropInsetTrailing(0);
}

void CropInsetCross::toggleLock() {
    m_locked = !m_locked;
    m_lock->setLocked(m_locked);
    // Locking copies the top edge to the others: 40 at the top and 10 elsewhere becomes 40 all
    // round. Unlocking leaves the insets as they are.
    if (m_locked)
        setAll(lockedValue(pixels(Edge::top)));
    // Called directly because unlocking changes no inset, so no project signal would bring it
    // about.
    refresh();
}

qint64 CropInsetCross::outputWidth() const {
    // A width of 1920 with 100 and 120 px cut off gives 1700.
    return outputExtent(m_size.width(), pixels(Edge::leading), pixels(Edge::trailing));
}

qint64 CropInsetCross::outputHeight() const {
    return outputExtent(m_size.height(), pixels(Edge::top), pixels(Edge::bottom));
}

bool CropInsetCross::anyCropSet() const {
    // Adds rounded pixels, so an inset under half a pixel counts as no crop: 0.0003 of 1080 is
    // 0.324 and rounds to 0. The double avoids integer overflow.
    double sum = 0;
    for (Edge edge : {Edge::top, Edge::bottom, Edge::leading, Edge::trailing})
        sum += double(pixels(edge));
    return sum > 0;
}

void CropInsetCross::refresh() {
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (Edge edge : {Edge::top, Edge::leading, Edge::trailing, Edge::bottom}) {
        BareIntField* field = m_fields[size_t(edge)];
        // Bound anew on each refresh because the cap depends on the video size, which
        // setLargestSize can change. The binding must be in place before the field reads its value
        // from it.
        field->setBinding({[this, edge] { return pixels(edge); },
                           [this, edge](qint64 px) { setPixels(edge, px); }},
                          cap(edge));
        field->updateFromBinding();
        m_symbols[size_t(edge)]->setGlyphColor(pixels(edge) >= 1 ? accent : secondary);
    }
    m_lock->setLocked(m_locked);
    m_outputSize->setText(L(QStringLiteral("%lld × %lld px"),
                            {qlonglong(outputWidth()), qlonglong(outputHeight())}, ""));
    m_reset->setVisible(anyCropSet());
}
