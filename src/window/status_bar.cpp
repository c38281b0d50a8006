/*
 * Shows the project's status line and, beside it, either the progress of a running export or the
 * crop and export buttons. The project's signals for clips, export state and crop insets all lead
 * to refresh(), which reads the current values from the project. The status text is cached with
 * the facts it was built from, so the frequent progress signals do not build it again. The export
 * button only triggers the export action, whose handler starts the export.
 */
#include "window/status_bar.h"

#include "model/project.h"
#include "platform/localization.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>
#include <optional>
#include <vector>

namespace {

// The bar counts whole steps, so a fraction is shown to a tenth of a percent.
constexpr int kProgressSteps = 1000;

// What the summary reads of one clip (see Project::statusLine and the export decision): its
// place and length, its streams, its media kind, what a reversed clip plays.
struct ClipFacts {
    double start, in, out, rate;
    // Two empty optionals compare equal and an empty one differs from any value, so gaining or
    // losing a forward range counts as a change.
    std::optional<double> forwardIn, forwardOut;
    bool video, audio, missing, reversed, reversedReady;
    StreamMask mask;
    QString fingerprint;

    // Of the reversed URL only its presence is kept. A field added to the struct must be filled
    // here and compared in matches(), or a change to it would leave the old text standing.
    explicit ClipFacts(const Clip& c)
        : start(c.startOnTimeline), in(c.inSeconds), out(c.outSeconds), rate(c.rateMultiplier),
          forwardIn(c.forwardInSeconds), forwardOut(c.forwardOutSeconds), video(c.hasVideo),
          audio(c.hasAudio), missing(c.isMissing), reversed(c.isReversed),
          reversedReady(c.reversedURL.has_value()), mask(c.streamMask), fingerprint(c.fingerprint) {
    }
    // Compared in place, without a copy: this runs on every change of the clips.
    bool matches(const Clip& c) const {
        // The doubles are compared exactly, since any change must count. NaN never equals itself,
        // so a clip holding one has the text rebuilt at each refresh instead of going stale.
        return start == c.startOnTimeline && in == c.inSeconds && out == c.outSeconds &&
               rate == c.rateMultiplier && forwardIn == c.forwardInSeconds &&
               forwardOut == c.forwardOutSeconds && video == c.hasVideo && audio == c.hasAudio &&
               missing == c.isMissing && reversed == c.isReversed &&
               reversedReady == c.reversedURL.has_value() && mask == c.streamMask &&
               fingerprint == c.fingerprint;
    }
};

// Compares position by position, so swapping two differing clips counts as a change. The size test
// comes first because the loop indexes both lists by the same counter.
bool sameFacts(const std::vector<ClipFacts>& facts, const QList<Clip>& clips) {
    if (facts.size() != size_t(clips.size()))
        return false;
    for (size_t i = 0; i < facts.size(); ++i)
        if (!facts[i].matches(clips[qsizetype(i)]))
            return false;
    return true;
}

// Maps 0.4567 to 457, 1.2 to 1000 and -0.1 to 0. NaN and infinity give 0, as rounding them to an
// integer has no defined result.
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

    // The bar and the message share one container, so refresh() can swap them against the buttons'
    // container with one call for each.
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
    // The style sheet below selects the button by this name; the two must change together.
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
        // Sets the project's flag only; no dialog is built here.
        if (m_project)
            m_project->setShowCropSheet(true);
    });
    // The button goes through the action so that both share one handler. A disabled action ignores
    // trigger(), and refresh() gives both the same enabled state.
    connect(m_export, &QPushButton::clicked, m_exportAction, &QAction::trigger);
    connect(m_exportAction, &QAction::triggered, this, [this] {
        // The project is read when the command fires; the conditions are checked again.
        if (!m_project || m_project->clips().isEmpty() || m_project->isExporting())
            return;
        m_project->beginExport();
    });

    // The inset signals are needed because the status text is rebuilt when hasCrop() changes.
    for (auto signal : {&Project::clipsChanged, &Project::isExportingChanged,
                        &Project::exportProgressChanged, &Project::exportMessageChanged,
                        &Project::cropInsetTopChanged, &Project::cropInsetLeadingChanged,
                        &Project::cropInsetTrailingChanged, &Project::cropInsetBottomChanged})
        connect(&project, signal, this, &StatusBar::refresh);
    refresh();
}

// The message's width is kept for the whole run, wide enough for the longest of the run's
// messages, so the bar beside it does not move as the percentage gains a digit.
void StatusBar::reserveMessageWidth(bool exporting) {
    // Dropping the width when no export runs lets the next run measure from scratch instead of
    // inheriting the widest message of the last one.
    if (!exporting) {
        m_messageWidth = 0;
        m_message->setMinimumWidth(0);
        return;
    }
    const QFontMetrics fm(m_message->font());
    // Zero means nothing has been measured in this run yet, so the known messages are measured
    // once. Starting from the kept width means the reserve can only grow during a run.
    int widest = m_messageWidth;
    if (widest == 0) {
        for (const QString& known :
             {L("Preparing…"), L("Exporting %d%%", {100}, ""), L("Finalizing…")})
            widest = std::max(widest, fm.horizontalAdvance(known));
    }
    // Any count in the text may grow to three digits.
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QString longest = m_message->text();
    // "Exporting 7%" is measured as "Exporting 100%". A longer number such as 1000 shrinks to 100
    // here, which is why the text as it stands is measured too.
    longest.replace(digits, QStringLiteral("100"));
    widest =
        std::max({widest, fm.horizontalAdvance(m_message->text()), fm.horizontalAdvance(longest)});
    // The minimum is set only when it grew, which spares a new layout on each progress step.
    if (widest != m_messageWidth) {
        m_messageWidth = widest;
        m_message->setMinimumWidth(widest);
    }
}

// Holds the status text with the inputs it was made from; refresh() compares those inputs to
// decide whether the text still stands.
struct StatusBar::Summary {
    std::vector<ClipFacts> clips;
    bool crop = false;
    QString text;
};

// Placed below the full definition of Summary, since a std::unique_ptr can destroy its object only
// where the type is complete.
StatusBar::~StatusBar() = default;

void StatusBar::refresh() {
    if (!m_project)
        return;
    const Project& p = *m_project;
    const QList<Clip>& clips = p.clips();
    // The first refresh has no summary and builds one. Later the line is rebuilt only if a clip
    // fact or hasCrop() changed; an inset change that leaves hasCrop() as it was keeps the text.
    if (!m_summary || m_summary->crop != p.hasCrop() || !sameFacts(m_summary->clips, clips)) {
        m_summary = std::make_unique<Summary>();
        m_summary->clips.reserve(size_t(clips.size()));
        for (const Clip& c : clips)
            m_summary->clips.emplace_back(c);
        m_summary->crop = p.hasCrop();
        m_summary->text = p.statusLine();
        m_text->setText(m_summary->text);
    }
    const bool exporting = p.isExporting();
    m_running->setVisible(exporting);
    m_buttons->setVisible(!exporting);
    m_progress->setValue(progressValue(p.exportProgress()));
    // The text must be set before reserveMessageWidth(), which measures what the label holds.
    m_message->setText(p.exportMessage());
    reserveMessageWidth(exporting);
    // An empty project or a running export disables both the button and the action; the action's
    // handler tests the same conditions again.
    const bool canExport = !p.clips().isEmpty() && !exporting;
    m_export->setEnabled(canExport);
    m_exportAction->setEnabled(canExport);
}
