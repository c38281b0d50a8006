/*
 * Builds the transport row from a painted play button, a readout and a capsule of zoom controls,
 * and carries presses over to the project. The play button listens to the project's playing and
 * clip signals and copies the playing state for its symbol, label and tooltip. The zoom buttons
 * hold no zoom value: a press reads the project's factor, scales it and passes it back. Both kinds
 * of button draw themselves, so their accessible names are supplied in code as well, and the play
 * button has an accessibility interface of its own.
 */
#include "window/transport_bar.h"

#include "model/project.h"
#include "platform/localization.h"
#include "window/lcd_readout.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with an opacity
// of 0.25 ends at 0.125.
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// The primary and secondary label colours of the dark content.
QColor primaryColor(const QWidget* w) {
    // Asks for the Active group by name, so the colour stays the same when the window loses focus
    // or the widget is disabled.
    return w->palette().color(QPalette::Active, QPalette::WindowText);
}
QColor secondaryColor(const QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::PlaceholderText);
}

// Answers assistive tools from the button's present state, so the name follows play and pause
// without being stored here. The cast in button() holds because the factory below creates this
// class for a PlayPauseButton and nothing else.
class PlayPauseAccessible : public QAccessibleWidget {
public:
    explicit PlayPauseAccessible(PlayPauseButton* b) : QAccessibleWidget(b, QAccessible::Button) {}
    PlayPauseButton* button() const { return static_cast<PlayPauseButton*>(widget()); }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return button()->accessibleLabel();
        case QAccessible::Description:
            return PlayPauseButton::accessibleHint();
        case QAccessible::Help:
            return button()->toolTip();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        // The press goes through click(), so it emits the same clicked signal as the mouse and
        // reaches the project the same way. Other action names are left to the base class.
        if (name == pressAction()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// Qt offers objects of other classes to this factory too; a null result tells it to look
// elsewhere.
QAccessibleInterface* playPauseAccessible(const QString&, QObject* object) {
    if (auto* b = qobject_cast<PlayPauseButton*>(object))
        return new PlayPauseAccessible(b);
    return nullptr;
}

// Drawn symbols are about as tall as a 10-point bold glyph.
constexpr double kSymbolSize = 10;

} // namespace

PlayPauseButton::PlayPauseButton(Project& project, QWidget* parent)
    : QAbstractButton(parent), m_project(&project) {
    // A static initialiser runs once per process, so further buttons do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(playPauseAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("playPauseButton"));
    setFixedSize(kDiameter, kDiameter);
    // Space belongs to the window's Play / Pause command; a focused button would take it too.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleDescription(accessibleHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The project is read at the moment of the press.
        if (m_project)
            m_project->togglePlayback();
    });
    // A change of the clips matters as well, because it decides whether the button is enabled and
    // which colour the disc has.
    for (auto signal : {&Project::isPlayingChanged, &Project::clipsChanged})
        connect(&project, signal, this, &PlayPauseButton::refresh);
    refresh();
}

QString PlayPauseButton::accessibleLabel() const {
    return m_playing ? L(QStringLiteral("Pause")) : L(QStringLiteral("Play"));
}

QString PlayPauseButton::accessibleHint() {
    return L(QStringLiteral("Plays or pauses the timeline"));
}

// Copies the playing state first, since the tooltip and accessibleLabel() below read m_playing.
// After the project is destroyed the last state stays.
void PlayPauseButton::refresh() {
    if (!m_project)
        return;
    const bool playing = m_project->isPlaying();
    const bool changed = playing != m_playing;
    m_playing = playing;
    setEnabled(!m_project->clips().isEmpty());
    setToolTip(m_playing ? L(QStringLiteral("Pause (Space)")) : L(QStringLiteral("Play (Space)")));
    setAccessibleName(accessibleLabel());
    if (changed) {
        // Sent after the new name is in place, so a tool that asks for it in response gets the new
        // one.
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
    // Repaints even if the playing state is the same, as the disc's colour may have changed with
    // the clips.
    update();
}

void PlayPauseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(rect());
    // A repaint can still come after the project is gone; the disc is then grey, as it is without
    // clips.
    const bool hasClips = m_project && !m_project->clips().isEmpty();
    QColor fill = hasClips ? palette().color(QPalette::Active, QPalette::Highlight)
                           : withOpacity(secondaryColor(this), 0.25);
    if (isDown())
        fill = fill.darker(125);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(disc);
    // Centres the symbol: on the disc of 22 the centre is 11, so the box runs from 6 to 16 both
    // ways.
    const QRectF box(disc.center() - QPointF(kSymbolSize / 2, kSymbolSize / 2),
                     QSizeF(kSymbolSize, kSymbolSize));
    p.fillPath(WindowGlyphs::path(m_playing ? WindowGlyphs::Symbol::pause
                                            : WindowGlyphs::Symbol::play,
                                  box),
               Qt::white);
}

ZoomButton::ZoomButton(WindowGlyphs::Symbol symbol, const QString& help, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol) {
    setToolTip(help);
    // A drawn symbol has no text from which Qt could take a name, so one is set here. Any symbol
    // other than minus is named "Zoom In"; a further symbol would need its own case.
    setAccessibleName(symbol == WindowGlyphs::Symbol::minus ? L(QStringLiteral("Zoom Out"))
                                                           : L(QStringLiteral("Zoom In")));
    // Plain controls stay out of the focus chain; the View menu zooms from the keyboard.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves m_symbol empty, which is how sizeHint() and paintEvent() recognise a text button.
ZoomButton::ZoomButton(const QString& text, const QString& help, QWidget* parent)
    : QAbstractButton(parent) {
    setText(text);
    setToolTip(help);
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    setFont(f);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// With the Fixed size policy the layout gives the button exactly this size. A text 16 wide in a
// font 14 high yields 36 x 22: 10 pixels of padding at each side, 4 above and below.
QSize ZoomButton::sizeHint() const {
    if (m_symbol)
        return {22, 20};
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 20, fm.height() + 8};
}

void ZoomButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = m_symbol ? secondaryColor(this) : primaryColor(this);
    if (isDown())
        color = withOpacity(color, 0.6);
    if (m_symbol) {
        // Works from the actual size: at 22 x 20 the box of 10 starts at (6, 5).
        const QRectF box(QPointF(width() / 2.0 - kSymbolSize / 2, height() / 2.0 - kSymbolSize / 2),
                         QSizeF(kSymbolSize, kSymbolSize));
        p.fillPath(WindowGlyphs::path(*m_symbol, box), color);
    } else {
        p.setPen(color);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

namespace {

// The capsule behind the zoom controls, with a hairline divider between neighbours.
class ZoomSegment : public QWidget {
public:
    explicit ZoomSegment(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("zoomSegment"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = primaryColor(this);
        const QRectF r(rect());
        // Half the height as radius turns both ends into half circles.
        const double radius = r.height() / 2;
        QPainterPath capsule;
        capsule.addRoundedRect(r, radius, radius);
        p.fillPath(capsule, withOpacity(primary, 0.06));
        // Inside the edge: the stroke's outer side lies on the border.
        p.setPen(QPen(withOpacity(primary, 0.1), 0.5));
        p.setBrush(Qt::NoBrush);
        // A quarter pixel is half the pen's width of 0.5, so the stroke covers 0 to 0.5 and is not
        // clipped by the widget's edge.
        const QRectF in = r.adjusted(0.25, 0.25, -0.25, -0.25);
        p.drawRoundedRect(in, in.height() / 2, in.height() / 2);
        // Dividers sit between the buttons, 0.5 wide and 12 high, centred vertically.
        const QList<QAbstractButton*> buttons =
            findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
        // Collects the first pixel after each button, which lies in the layout's gap of 1; right()
        // is the last pixel inside, hence the + 1. With widths of 22, 36 and 22 the buttons start
        // at 0, 23 and 60, the edges are 22, 59 and 82, and dropping the last leaves dividers at
        // 22 and 59.
        QList<int> edges;
        for (QAbstractButton* b : buttons)
            edges << b->geometry().right() + 1;
        // findChildren does not order by position, so sorting makes sure that the edge removed
        // next is the rightmost one, which has no neighbour.
        std::sort(edges.begin(), edges.end());
        if (!edges.isEmpty())
            edges.removeLast();
        for (int x : edges)
            p.fillRect(QRectF(x, r.center().y() - 6, 0.5, 12), withOpacity(primary, 0.1));
    }
};

} // namespace

// Creates the capsule and sets the three zoom button members. The segment is a child of this bar
// and owns the buttons; the caller still has to put it into a layout.
QWidget* TransportBar::makeZoomSegment() {
    auto* segment = new ZoomSegment(this);
    auto* row = new QHBoxLayout(segment);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1); // room for the divider
    // The two symbol buttons' help texts are shown as they are, not looked up.
    m_zoomOut = new ZoomButton(WindowGlyphs::Symbol::minus,
                               QStringLiteral("Zoom Out (Ctrl+\u2212)"), segment);
    m_zoomOut->setObjectName(QStringLiteral("zoomOutButton"));
    m_fit = new ZoomButton(L(QStringLiteral("Fit")), L(QStringLiteral("Zoom to Fit (Ctrl+0)")),
                           segment);
    m_fit->setObjectName(QStringLiteral("zoomFitButton"));
    m_zoomIn = new ZoomButton(WindowGlyphs::Symbol::plus, QStringLiteral("Zoom In (Ctrl+=)"),
                              segment);
    m_zoomIn->setObjectName(QStringLiteral("zoomInButton"));
    for (QWidget* w : {static_cast<QWidget*>(m_zoomOut), static_cast<QWidget*>(m_fit),
                       static_cast<QWidget*>(m_zoomIn)})
        row->addWidget(w, 0, Qt::AlignVCenter);

    // The factor is read when the button is pressed; Project::setZoom clamps.
    connect(m_zoomOut, &QAbstractButton::clicked, this, [this] {
        if (m_project)
            m_project->setZoom(m_project->zoomFactor() / kZoomStep, true);
    });
    connect(m_fit, &QAbstractButton::clicked, this, [this] {
        if (m_project)
            m_project->setZoom(1.0, true);
    });
    connect(m_zoomIn, &QAbstractButton::clicked, this, [this] {
        if (m_project)
            m_project->setZoom(m_project->zoomFactor() * kZoomStep, true);
    });
    return segment;
}

// The play button and the readout receive the project themselves; the bar's own pointer serves the
// zoom buttons. The stretch before the zoom segment takes up the spare width and pushes it to the
// far end.
TransportBar::TransportBar(Project& project, QWidget* parent)
    : QWidget(parent), m_project(&project) {
    setObjectName(QStringLiteral("transportBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 16, 14, 8);
    row->setSpacing(14);
    m_play = new PlayPauseButton(project, this);
    row->addWidget(m_play, 0, Qt::AlignVCenter);
    m_readout = new LcdReadout(project, this);
    row->addWidget(m_readout, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(makeZoomSegment(), 0, Qt::AlignVCenter);
}

TransportBar::~TransportBar() = default;
