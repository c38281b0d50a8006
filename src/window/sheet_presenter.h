#pragma once
// Keeps one window-modal sheet in step with a project flag: while the flag is set a dialog,
// built fresh for that presentation, is open; when something else clears the flag the dialog
// goes away without running its own close action. The dialog's close action is what clears
// the flag (the maker wires it). Main thread only.
#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

class SheetPresenter : public QObject {
    Q_OBJECT
public:
    // `wanted` reads the flag; `make` builds the dialog for a new presentation.
    SheetPresenter(std::function<bool()> wanted, std::function<QDialog*()> make,
                   QObject* parent = nullptr);
    ~SheetPresenter() override;

    QDialog* sheet() const { return m_sheet.data(); }

public slots:
    // Opens or closes the sheet as the flag says.
    void sync();

private:
    std::function<bool()> m_wanted;
    std::function<QDialog*()> m_make;
    QPointer<QDialog> m_sheet;
};
