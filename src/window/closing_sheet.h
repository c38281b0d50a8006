#pragma once
// A sheet with one way out: however it closes (its button, Return, Escape, the window's close
// button), its close action runs once. Main thread only.
#include <QDialog>

#include <functional>
#include <utility>

class ClosingSheet : public QDialog {
public:
    ClosingSheet(std::function<void()> onClose, QWidget* parent)
        : QDialog(parent), m_onClose(std::move(onClose)) {}

    void accept() override {
        finish();
        QDialog::accept();
    }
    void reject() override {
        finish();
        QDialog::reject();
    }

protected:
    bool isFinished() const { return m_finished; }
    // Runs the close action the first time only.
    void finish() {
        if (m_finished)
            return;
        m_finished = true;
        if (m_onClose)
            m_onClose();
    }

private:
    std::function<void()> m_onClose;
    bool m_finished = false;
};
