/*
 * Builds a style sheet from the button's palette at the time of the call; the colours are written
 * in as fixed values, so later palette changes do not reach them.
 */
#include "window/prominent_button.h"

#include <QPushButton>

void makeProminent(QPushButton* button) {
    if (!button)
        return;
    const QPalette pal = button->palette();
    // The Active group gives the same accent even when the window is inactive during the call.
    const QColor accent = pal.color(QPalette::Active, QPalette::Highlight);
    const QColor text = pal.color(QPalette::Active, QPalette::HighlightedText);
    // The disabled rule stands last in the sheet, so it wins over hover and focus rules of equal
    // weight.
    const QColor disabled = pal.color(QPalette::Disabled, QPalette::Button);
    const QColor disabledText = pal.color(QPalette::Disabled, QPalette::ButtonText);
    // A style sheet of the button alone: the style draws every other control as before.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1;"
                       " border-radius: 5px; padding: 4px 14px; min-width: 56px; }"
                       "QPushButton:hover { background: %3; border-color: %3; }"
                       "QPushButton:pressed { background: %4; border-color: %4; }"
                       "QPushButton:focus { border-color: %2; }"
                       "QPushButton:disabled { background: %5; color: %6; border-color: %5; }")
            .arg(accent.name(), text.name(), accent.lighter(112).name(), accent.darker(120).name(),
                 disabled.name(), disabledText.name()));
}
