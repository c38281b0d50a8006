#pragma once
// The header row of a sheet: a symbol tinted with the accent colour and a title that
// assistive technology reads as a heading. Main thread only.
#include "window/sheet_glyphs.h"

#include <QLabel>
#include <QWidget>

class SheetTitle : public QLabel {
    Q_OBJECT
public:
    explicit SheetTitle(const QString& text, QWidget* parent = nullptr);
};

// A row of the symbol (a freedesktop icon name) and the title.
QWidget* makeSheetHeader(const QString& iconName, const QString& title, QWidget* parent);

// A row of a painted glyph, the title and, below the title, a caption line in the secondary
// colour (its label is handed back through `subtitleLabel` so the sheet can update it).
QWidget* makeSheetHeader(SheetGlyph glyph, const QString& title, const QString& subtitle,
                         QWidget* parent, QLabel** subtitleLabel);
