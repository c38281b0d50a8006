/*
 * Keeps a line edit's text and a stored integer in step. Typing runs through textWasEdited and the
 * arrow keys through keyPressEvent; each writes through m_binding.set and then re-reads the getter
 * in updateFromBinding, so the text follows what was actually stored. While the user types, text
 * and value are compared as numbers; once editing ends, as exact text. Until setBinding is called,
 * the value reads as 0 and the cap is 0.
 */
#include "window/pixel_field.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <limits>

BareIntField::BareIntField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(13);
    setFont(digits);
    // The frame behind it paints the background.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSizePolicy(policy);
    setText(QStringLiteral("0"));
    // textEdited fires for user edits only, so the setText calls made while handling one don't
    // re-enter textWasEdited.
    connect(this, &QLineEdit::textEdited, this, &BareIntField::textWasEdited);
    // Text the number did not use ("12px", an emptied field) gives way to the stored value
    // once editing ends, so the field never shows something other than what is stored.
    connect(this, &QLineEdit::editingFinished, this, [this] {
        const QString stored = QString::number(boundValue());
        // Compares strings, not numbers: "007" parses to a stored 7 and is left alone during
        // typing, but becomes "7" here.
        if (text() != stored)
            setText(stored);
    });
}

// Leaves the text as it is; updateFromBinding shows the new binding's value. A negative cap
// becomes 0, which keeps the range 0 ... cap from being empty.
void BareIntField::setBinding(PixelBinding binding, qint64 cap) {
    m_binding = std::move(binding);
    m_cap = std::max<qint64>(cap, 0);
}

qint64 BareIntField::boundValue() const {
    return m_binding.get ? m_binding.get() : 0;
}

qint64 BareIntField::parseLeadingInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    bool saturated = false;
    for (; i < n; ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch < u'0' || ch > u'9')
            break;
        const int digit = ch - u'0';
        // Tests before multiplying, because signed overflow is undefined. With value
        // 922337203685477580, digit 7 still fits (the limit is that same number), while digit 8
        // lowers the limit to ...579 and saturates.
        if (!saturated && value > (kMax - digit) / 10)
            saturated = true;
        if (!saturated)
            value = value * 10 + digit;
    }
    if (saturated)
        return negative ? std::numeric_limits<qint64>::min() : kMax;
    return negative ? -value : value;
}

qint64 BareIntField::integerValue() const {
    return parseLeadingInteger(text());
}

void BareIntField::setIntegerValue(qint64 value) {
    setText(QString::number(value));
}

// setText moves the cursor to the end, so text that already parses to the bound value, such as
// "12px" for 12, is left untouched.
void BareIntField::updateFromBinding() {
    const qint64 bound = boundValue();
    if (integerValue() != bound)
        setIntegerValue(bound);
}

void BareIntField::textWasEdited() {
    const qint64 v = integerValue();
    // With a cap of 100, "250" gives 100 and "-5" gives 0. An emptied field parses to 0 and needs
    // no clamping, so it isn't rewritten here.
    const qint64 c = std::max<qint64>(std::min(v, m_cap), 0);
    if (c != v)
        setIntegerValue(c);
    // Written also when unchanged, as every keystroke is an edit of the project.
    if (m_binding.set)
        m_binding.set(c);
    // A locked write may store less than the field asked for.
    updateFromBinding();
}

void BareIntField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const qint64 step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    // Steps start from the stored value, not from the text.
    const qint64 value = boundValue();
    // Saturating: a value read from a damaged file may lie anywhere in 64 bits.
    qint64 next = 0;
    // m_cap is never negative, so m_cap - step can't overflow, whereas value + step could. With a
    // cap of 100 and Shift, 95 goes up to 100 and 7 goes down to 0.
    if (key == Qt::Key_Up)
        next = value >= m_cap - step ? m_cap : value + step;
    else
        next = value > step ? value - step : 0;
    if (m_binding.set)
        m_binding.set(next);
    updateFromBinding();
    event->accept();
}

PixelInput::PixelInput(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pixelInput"));
    setFixedWidth(kWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    m_field = new BareIntField(this);
    // The 8 is the layout's left and right margins of 4 each; change them together.
    m_field->setFixedWidth(kWidth - 8);
    layout->addWidget(m_field);
}

void PixelInput::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the 0.5 pen width keeps the whole border stroke inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(r, 5, 5);
    QColor border = palette().color(QPalette::PlaceholderText);
    border.setAlphaF(0.35f);
    p.setPen(QPen(border, 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 5, 5);
}
