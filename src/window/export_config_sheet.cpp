/*
 * Collects a file name and a format and reports at most one outcome through two callbacks. Save
 * and Return pass canExport() and then commit(); Cancel and dismissing the dialog go to reject().
 * Both ends share one finished flag, so the first to arrive decides and the other callback stays
 * silent. Committing does not close the dialog: that is left to the receiver of the result.
 */
#include "window/export_config_sheet.h"

#include "platform/localization.h"
#include "window/prominent_button.h"
#include "window/sheet_header.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Text for the eye only: the picker stores toString() of the format beside it, and format() reads
// that back.
constexpr EnumName<ExportFormat> kMenuLabels[] = {
    {ExportFormat::mp4, u"MP4"},
    {ExportFormat::mov, u"MOV"},
    {ExportFormat::m4a, u"M4A (AAC)"},
    {ExportFormat::wav, u"WAV"},
};

} // namespace

QString exportFormatMenuLabel(ExportFormat format) {
    return enumName(kMenuLabels, format, u"");
}

ExportConfigSheet::ExportConfigSheet(ExportSheetState initialState, std::function<void()> onCancel,
                                     std::function<void(const ExportSheetResult&)> onContinue,
                                     QWidget* parent)
    : QDialog(parent), m_initial(std::move(initialState)), m_onCancel(std::move(onCancel)),
      m_onContinue(std::move(onContinue)) {
    setObjectName(QStringLiteral("exportSheet"));
    setWindowTitle(L(QStringLiteral("Export")));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(460);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    stack->addWidget(
        makeSheetHeader(QStringLiteral("document-export"), L(QStringLiteral("Export")), this));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("formatPicker"));
    for (ExportFormat f : m_initial.availableFormats)
        m_format->addItem(exportFormatMenuLabel(f), toString(f));
    // Items were added in the order of the list, so a list position is also a picker index. An
    // initial format that is not on offer gives -1 and selects the first item: WAV with only MP4
    // and MOV available starts on MP4.
    const qsizetype initialIndex = m_initial.availableFormats.indexOf(m_initial.initialFormat);
    m_format->setCurrentIndex(initialIndex < 0 ? 0 : int(initialIndex));
    form->addRow(L(QStringLiteral("Format")), m_format);

    m_name = new QLineEdit(m_initial.suggestedFilename, this);
    m_name->setObjectName(QStringLiteral("filenameField"));
    m_name->setPlaceholderText(QString());
    m_name->setMinimumWidth(260);
    m_name->setClearButtonEnabled(false);
    form->addRow(L(QStringLiteral("Filename")), m_name);

    m_output = new QLabel(m_initial.statusLine, this);
    m_output->setObjectName(QStringLiteral("outputLine"));
    m_output->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    m_output->setFont(mono);
    m_output->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(L(QStringLiteral("Output")), m_output);
    stack->addLayout(form);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_cancel = new QPushButton(L(QStringLiteral("Cancel")), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // An auto-default Cancel would become the default button while focused and take Return away
    // from Save.
    m_cancel->setAutoDefault(false);
    footer->addWidget(m_cancel);
    m_save = new QPushButton(L(QStringLiteral("Save…")), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    makeProminent(m_save);
    footer->addWidget(m_save);
    stack->addLayout(footer);

    connect(m_cancel, &QPushButton::clicked, this, &ExportConfigSheet::reject);
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (canExport())
            commit();
    });
    // Return in the field also reaches the default button; commit() lets only the first through.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (canExport())
            commit();
    });
    connect(m_name, &QLineEdit::textChanged, this, &ExportConfigSheet::updateSaveEnabled);
    // The suggested name was set before textChanged was connected, so the button's first state
    // needs this call.
    updateSaveEnabled();
    // The name is what the user came to type: the field has the focus from the start, its
    // suggestion selected so that typing replaces it (the picker would otherwise take the
    // keys as a type-ahead search).
    m_name->setFocus(Qt::OtherFocusReason);
    m_name->selectAll();
}

void ExportConfigSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show selects the name. Selecting it again at a later show would let the next
    // key wipe out what was typed.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_name->setFocus(Qt::OtherFocusReason);
        m_name->selectAll();
    }
}

QString ExportConfigSheet::filename() const {
    return m_name->text();
}

ExportFormat ExportConfigSheet::format() const {
    // The stored text is parsed back to a format; where that yields none, the initial format
    // stands in.
    return exportFormatFromString(m_format->currentData().toString())
        .value_or(m_initial.initialFormat);
}

bool ExportConfigSheet::canExport() const {
    return !m_name->text().trimmed().isEmpty();
}

void ExportConfigSheet::updateSaveEnabled() {
    m_save->setEnabled(canExport());
}

void ExportConfigSheet::commit() {
    if (m_finished)
        return;
    // Set before the callback runs: if the receiver closes the dialog through reject(), no cancel
    // follows the commit.
    m_finished = true;
    m_save->setEnabled(false);
    m_cancel->setEnabled(false);
    const ExportSheetResult result{m_name->text().trimmed(), format()};
    if (m_onContinue)
        m_onContinue(result);
}

void ExportConfigSheet::reject() {
    if (!m_finished) {
        m_finished = true;
        // Runs while the dialog is still open. QDialog::reject() below is outside the test, so a
        // dialog that has already committed can still be closed.
        if (m_onCancel)
            m_onCancel();
    }
    QDialog::reject();
}
