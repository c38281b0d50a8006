/*
 * Keeps a transparent child stretched over its parent and draws a border just inside the edge
 * while it is targeted. An event filter on the parent keeps size and stacking current, so the
 * parent must not be null.
 */
#include "window/drop_outline.h"

#include <QEvent>
#include <QPainter>

DropOutline::DropOutline(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dropOutline"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    parent->installEventFilter(this);
    // Sets the starting size, since the filter only acts on later resizes.
    setGeometry(parent->rect());
    raise();
}

void DropOutline::setTargeted(bool targeted) {
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    // A sibling raised since then sends the parent no ChildAdded event, so the outline goes back
    // on top here.
    raise();
    update();
}

bool DropOutline::eventFilter(QObject* watched, QEvent* event) {
    // Follows the parent's size and stays the topmost child when others are added.
    if (watched == parent()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded)
            raise();
    }
    // The base class returns false, so the parent still handles its own events.
    return QWidget::eventFilter(watched, event);
}

void DropOutline::paintEvent(QPaintEvent*) {
    if (!m_targeted)
        return;
    QPainter p(this);
    QPen pen(palette().color(QPalette::Highlight), kLineWidth, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    // A stroke is centred on its path, so the path moves in by half its width: at 100 × 50 it runs
    // from 1.5 to 98.5 and 1.5 to 48.5, and the 3 pixel line is not clipped.
    const qreal half = kLineWidth / 2.0;
    p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}
