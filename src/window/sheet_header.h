#pragma once
// The header row of a sheet: a symbol tinted with the accent colour and a title that
// assistive technology reads as a heading. Main thread only.
#include <QLabel>
#include <QWidget>

class SheetTitle : public QLabel {
    Q_OBJECT
public:
    explicit SheetTitle(const QString& text, QWidget* parent = nullptr);
};

// A row of the symbol (a freedesktop icon name) and the title.
QWidget* makeSheetHeader(const QString& iconName, const QString& title, QWidget* parent);
