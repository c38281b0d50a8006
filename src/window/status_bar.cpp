#include "window/status_bar.h"

#include "model/project.h"
#include "platform/localization.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace {

constexpr int kProgressSteps = 1000;

int progressValue(double fraction) {
    if (!std::isfinite(fraction))
        return 0;
    return int(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
}

} // namespace

StatusBar::StatusBar(Project& project, QWidget* parent) : QWidget(parent), m_project(&project) {
    setObjectName(QStringLiteral("statusBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 16);
    row->setSpacing(12);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("statusText"));
    m_text->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_text->setFont(mono);
    m_text->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_text);
    row->addStretch(1);

    m_running = new QWidget(this);
    auto* running = new QHBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(12);
    m_progress = new QProgressBar(m_running);
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    m_progress->setRange(0, kProgressSteps);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(160);
    running->addWidget(m_progress);
    m_message = new QLabel(m_running);
    m_message->setObjectName(QStringLiteral("exportMessage"));
    m_message->setTextFormat(Qt::PlainText);
    QFont caption = font();
    caption.setPixelSize(10);
    m_message->setFont(caption);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    running->addWidget(m_message);
    row->addWidget(m_running);

    m_buttons = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    QFont small = font();
    small.setPixelSize(11);
    m_crop = new QPushButton(L(QStringLiteral("Crop…")), m_buttons);
    m_crop->setObjectName(QStringLiteral("cropButton"));
    m_crop->setToolTip(L(QStringLiteral("Output crop")));
    m_crop->setFont(small);
    m_crop->setAutoDefault(false);
    buttons->addWidget(m_crop);
    m_export = new QPushButton(L(QStringLiteral("Export…")), m_buttons);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setToolTip(L(QStringLiteral("Export project (Ctrl+E)")));
    m_export->setFont(small);
    m_export->setAutoDefault(false);
    // The prominent style: filled with the accent colour.
    m_export->setStyleSheet(QStringLiteral(
        "QPushButton#exportButton { background: palette(highlight); color: "
        "palette(highlighted-text);"
        " border: none; border-radius: 5px; padding: 3px 10px; }"
        "QPushButton#exportButton:disabled { background: palette(mid); color: palette(dark); }"));
    buttons->addWidget(m_export);
    row->addWidget(m_buttons);

    m_exportAction = new QAction(L(QStringLiteral("Export…")), this);
    m_exportAction->setObjectName(QStringLiteral("exportAction"));
    // No shortcut here: Ctrl+E belongs to the window's "Export…" item, and a second owner
    // of the key would leave both dead.

    connect(m_crop, &QPushButton::clicked, this, [this] {
        if (m_project)
            m_project->setShowCropSheet(true);
    });
    connect(m_export, &QPushButton::clicked, m_exportAction, &QAction::trigger);
    connect(m_exportAction, &QAction::triggered, this, [this] {
        // The project is read when the command fires; the conditions are checked again.
        if (!m_project || m_project->clips().isEmpty() || m_project->isExporting())
            return;
        m_project->beginExport();
    });

    for (auto signal : {&Project::clipsChanged, &Project::isExportingChanged,
                        &Project::exportProgressChanged, &Project::exportMessageChanged,
                        &Project::cropInsetTopChanged, &Project::cropInsetLeadingChanged,
                        &Project::cropInsetTrailingChanged, &Project::cropInsetBottomChanged})
        connect(&project, signal, this, &StatusBar::refresh);
    refresh();
}

StatusBar::~StatusBar() = default;

void StatusBar::refresh() {
    if (!m_project)
        return;
    const Project& p = *m_project;
    m_text->setText(p.statusLine());
    const bool exporting = p.isExporting();
    m_running->setVisible(exporting);
    m_buttons->setVisible(!exporting);
    m_progress->setValue(progressValue(p.exportProgress()));
    m_message->setText(p.exportMessage());
    const bool canExport = !p.clips().isEmpty() && !exporting;
    m_export->setEnabled(canExport);
    m_exportAction->setEnabled(canExport);
}
