#pragma once
// The export sheet: the user picks the container and the file name before the destination is
// asked for. A window-modal dialog built fresh for every opening from its ExportSheetState;
// "Save…" (or Return) hands back the trimmed name and the format once, "Cancel" (or Escape,
// or closing the dialog) reports a cancel. Main thread only.
#include "model/export_types.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The picker's label of a format ("MP4", "MOV", "M4A (AAC)", "WAV"); shown verbatim.
QString exportFormatMenuLabel(ExportFormat format);

class ExportConfigSheet : public QDialog {
    Q_OBJECT
public:
    ExportConfigSheet(ExportSheetState initialState, std::function<void()> onCancel,
                      std::function<void(const ExportSheetResult&)> onContinue,
                      QWidget* parent = nullptr);

    const ExportSheetState& initialState() const { return m_initial; }

    QString filename() const;
    ExportFormat format() const;
    // The file name, trimmed of white space and newlines, is not empty.
    bool canExport() const;
    // Hands the trimmed name and the format to onContinue, once per opening; later calls do
    // nothing. It does not check canExport() (its callers do).
    void commit();

    QLineEdit* filenameField() const { return m_name; }
    QComboBox* formatPicker() const { return m_format; }
    QLabel* outputLine() const { return m_output; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

public slots:
    // Escape and the window's close button end here: a cancel, unless already committed.
    void reject() override;

private:
    void updateSaveEnabled();

    ExportSheetState m_initial;
    std::function<void()> m_onCancel;
    std::function<void(const ExportSheetResult&)> m_onContinue;
    QComboBox* m_format = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_output = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    bool m_finished = false;
    bool m_shownOnce = false;
};
