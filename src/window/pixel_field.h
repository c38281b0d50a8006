#pragma once
// The crop sheet's numeric fields. BareIntField is a frameless line edit that shows one edge's
// pixels and writes through a binding: typing stores the leading integer of the text, clamped
// to 0 ... cap (the text is rewritten when the clamp changed it); Up and Down step by 1, by 10
// with Shift, never past the cap or below 0. PixelInput frames one such field.
// Main thread only.
#include <QFrame>
#include <QLineEdit>

#include <functional>

// One edge's pixels as the sheet sees them: read what is stored, store a new value.
struct PixelBinding {
    std::function<qint64()> get;
    std::function<void(qint64)> set;
};

class BareIntField : public QLineEdit {
    Q_OBJECT
public:
    explicit BareIntField(QWidget* parent = nullptr);

    // Replaces the binding and the cap it writes through; every later edit uses these.
    void setBinding(PixelBinding binding, qint64 cap);
    qint64 cap() const { return m_cap; }

    // The leading integer of the text, as the field parses it (see parseLeadingInteger).
    qint64 integerValue() const;
    void setIntegerValue(qint64 value);
    // Shows the binding's value when the field's own integer value differs from it.
    void updateFromBinding();

    // Leading white space, an optional sign and the ASCII digits after it; anything else
    // ends the number. No digits gives 0; values beyond 64 bits saturate.
    static qint64 parseLeadingInteger(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void textWasEdited();
    qint64 boundValue() const;

    PixelBinding m_binding;
    qint64 m_cap = 0;
};

class PixelInput : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 64;

    explicit PixelInput(QWidget* parent = nullptr);
    BareIntField* field() const { return m_field; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BareIntField* m_field = nullptr;
};
