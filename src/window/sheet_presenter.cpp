#include "window/sheet_presenter.h"

SheetPresenter::SheetPresenter(std::function<bool()> wanted, std::function<QDialog*()> make,
                               QObject* parent)
    : QObject(parent), m_wanted(std::move(wanted)), m_make(std::move(make)) {}

SheetPresenter::~SheetPresenter() = default;

void SheetPresenter::sync() {
    const bool wanted = m_wanted && m_wanted();
    if (wanted == !m_sheet.isNull())
        return;
    if (m_sheet) {
        // Closed by the project, or by the sheet's own action that cleared the flag. Deleted
        // later: this may run inside the sheet's own button handler.
        QDialog* old = m_sheet.data();
        m_sheet = nullptr;
        old->hide();
        old->deleteLater();
        return;
    }
    QDialog* sheet = m_make ? m_make() : nullptr;
    if (!sheet)
        return;
    m_sheet = sheet;
    sheet->open();
}
