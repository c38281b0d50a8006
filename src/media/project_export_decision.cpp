// Export decision and status line: whether the clips can be copied as they are (lossless) or
// must be re-encoded and why, the one-line summary, and the opening of the export sheet.
// Main thread only; everything is computed from the current state on every call.
#include "media/composition_builder.h"
#include "model/project.h"
#include "platform/localization.h"

#include <algorithm>
#include <cmath>

namespace {

double effectiveRate(const Clip& c) {
    return c.rateMultiplier > 0 ? c.rateMultiplier : 1.0;
}

// The last path extension removed: "a.b.mov" gives "a.b"; a name without one, or a hidden
// file's leading dot, stays as it is.
QString deletingPathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype slash = name.lastIndexOf(u'/');
    if (dot <= 0 || dot <= slash + 1 || dot == name.size() - 1)
        return name;
    return name.left(dot);
}

} // namespace

QString Project::formatHMS(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const long long s = std::llround(std::min(seconds, 9.0e15)); // halves away from zero
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

bool Project::hasOverlap() const {
    if (m_clips.size() < 2)
        return false;
    QList<Clip> sorted = m_clips;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Clip& a, const Clip& b) {
        return a.startOnTimeline < b.startOnTimeline;
    });
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        const Clip& prev = sorted[i - 1];
        const double end = prev.startOnTimeline +
                           std::max(prev.outSeconds - prev.inSeconds, 0.0) / effectiveRate(prev);
        if (sorted[i].startOnTimeline < end - 0.001)
            return true;
    }
    return false;
}

bool Project::passthroughEligible() const {
    if (m_clips.isEmpty() || hasCrop() || hasOverlap())
        return false;
    const QString& first = m_clips.first().fingerprint;
    // A gap inside a copied track is not read back frame-exact, so the copy refuses it.
    return std::all_of(m_clips.begin(), m_clips.end(),
                       [&](const Clip& c) { return c.fingerprint == first; }) &&
           !CompositionBuilder::hasGaps(m_clips);
}

QString Project::reEncodeReason() const {
    if (hasCrop())
        return L("reEncodeReason.crop");
    if (hasOverlap())
        return L("reEncodeReason.overlap");
    if (m_clips.isEmpty())
        return L("reEncodeReason.noClips");
    const QString& first = m_clips.first().fingerprint;
    const qsizetype differ = std::count_if(m_clips.begin(), m_clips.end(),
                                           [&](const Clip& c) { return c.fingerprint != first; });
    if (differ == 0)
        return CompositionBuilder::hasGaps(m_clips) ? L("reEncodeReason.gaps")
                                                    : L("reEncodeReason.format");
    return L("reEncodeReason.differ", {qlonglong(differ), qlonglong(m_clips.size())}, "");
}

QString Project::statusLine() const {
    if (m_clips.isEmpty())
        return L("Drop clips here");
    const QString duration = formatHMS(totalDurationSeconds());
    const QString mode =
        passthroughEligible() ? L("Lossless ✓") : L("Re-encode (%@)", {reEncodeReason()}, "");
    const qlonglong count = m_clips.size();
    return count == 1 ? L("%d clip · %@ · %@", {count, duration, mode}, "")
                      : L("%d clips · %@ · %@", {count, duration, mode}, "");
}

QString Project::suggestedFilename() const {
    const QString base =
        m_clips.isEmpty() ? L("Untitled") : deletingPathExtension(m_clips.first().displayName);
    QString name = L("%@ - quenned", {base}, "");
    // A slash would make the name a path in the save panel.
    name.replace(u'/', u'-');
    return name;
}

void Project::beginExport() {
    // One export per project at a time.
    if (m_clips.isEmpty() || m_isExporting)
        return;
    const bool anyVideo =
        std::any_of(m_clips.begin(), m_clips.end(), [](const Clip& c) { return c.hasVideo; });
    const QList<ExportFormat> formats =
        anyVideo ? QList<ExportFormat>{ExportFormat::mp4, ExportFormat::mov}
                 : QList<ExportFormat>{ExportFormat::m4a, ExportFormat::wav};
    ExportSheetState state;
    state.id = QUuid::createUuid();
    state.suggestedFilename = suggestedFilename();
    state.statusLine = statusLine();
    state.availableFormats = formats;
    state.initialFormat = formats.first();
    setExportSheet(state);
}
