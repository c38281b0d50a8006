// Export decision and status line: whether the clips can be copied as they are (lossless) or
// must be re-encoded and why, the one-line summary, and the opening of the export sheet.
// Main thread only; everything is computed from the current state on every call, each check
// once and in sorted passes: the status line is asked for on every change of a large project.
#include "media/composition_builder.h"
#include "model/project.h"
#include "model/source_copy_keys.h"
#include "platform/localization.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace {

double effectiveRate(const Clip& c) {
    return c.rateMultiplier > 0 ? c.rateMultiplier : 1.0;
}

// Whether two clips, next to each other in start order, overlap by more than a millisecond.
bool overlapIn(const QList<Clip>& clips) {
    if (clips.size() < 2)
        return false;
    std::vector<std::pair<double, double>> spans; // start and end, in the list's order
    spans.reserve(size_t(clips.size()));
    for (const Clip& c : clips)
        spans.emplace_back(c.startOnTimeline,
                           c.startOnTimeline +
                               std::max(c.outSeconds - c.inSeconds, 0.0) / effectiveRate(c));
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second - 0.001)
            return true;
    return false;
}

// The clips whose file differs from the first clip of its row in what no copy can carry (the
// video's chroma layout or bit depth, the sound's sample rate or channel count), though every
// fingerprint agrees. A key that is not known (a file not probed here, a reversed copy) differs
// from nothing: the line then trusts the fingerprint, as the copy itself checks again.
qsizetype copyKeysDiffer(const QList<Clip>& clips) {
    std::optional<QString> video, audio; // the first known key of each row
    qsizetype differ = 0;
    for (const Clip& c : clips) {
        if (c.isMissing)
            continue;
        const QUrl url = c.isReversed && c.reversedURL ? *c.reversedURL : c.url;
        const std::optional<av::CopyKeys> keys = SourceCopyKeys::lookup(url);
        if (!keys)
            continue;
        bool differs = false;
        auto check = [&](bool onRow, const QString& key, std::optional<QString>& first) {
            if (!onRow || key.isEmpty())
                return;
            if (!first)
                first = key;
            else if (*first != key)
                differs = true;
        };
        check(c.hasVideo && c.streamMask != StreamMask::audioOnly, keys->video, video);
        check(c.hasAudio && c.streamMask != StreamMask::videoOnly, keys->audio, audio);
        differ += differs ? 1 : 0;
    }
    return differ;
}

// Why the clips must be re-encoded; none when they can be copied as they are. The checks run in
// the order the reason is chosen, each once.
std::optional<QString> reEncodeReasonOf(const QList<Clip>& clips, bool crop) {
    if (crop)
        return L("reEncodeReason.crop");
    if (overlapIn(clips))
        return L("reEncodeReason.overlap");
    if (clips.isEmpty())
        return L("reEncodeReason.noClips");
    const QString& first = clips.first().fingerprint;
    const qsizetype differ = std::count_if(clips.begin(), clips.end(),
                                           [&](const Clip& c) { return c.fingerprint != first; });
    if (differ > 0)
        return L("reEncodeReason.differ", {qlonglong(differ), qlonglong(clips.size())}, "");
    if (const qsizetype unlike = copyKeysDiffer(clips); unlike > 0)
        return L("reEncodeReason.differ", {qlonglong(unlike), qlonglong(clips.size())}, "");
    // A gap inside a copied track is not read back frame-exact, so the copy refuses it.
    if (CompositionBuilder::hasGaps(clips))
        return L("reEncodeReason.gaps");
    // A copy keeps every frame's own duration, so it cannot play a clip faster or slower.
    if (std::any_of(clips.begin(), clips.end(),
                    [](const Clip& c) { return std::abs(effectiveRate(c) - 1.0) > 1e-9; }))
        return L("reEncodeReason.speed");
    return std::nullopt;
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
    return overlapIn(m_clips);
}

bool Project::passthroughEligible() const {
    return !reEncodeReasonOf(m_clips, hasCrop());
}

QString Project::reEncodeReason() const {
    return reEncodeReasonOf(m_clips, hasCrop()).value_or(L("reEncodeReason.format"));
}

QString Project::statusLine() const {
    if (m_clips.isEmpty())
        return L("Drop clips here");
    const QString duration = formatHMS(totalDurationSeconds());
    const std::optional<QString> reason = reEncodeReasonOf(m_clips, hasCrop());
    const QString mode = reason ? L("Re-encode (%@)", {*reason}, "") : L("Lossless ✓");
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
