/*
 * Keeps a project's observable state and announces its changes. The value setters compare, store
 * and emit in that order, so a slot reading back sees the new value, and a two-way binding stops
 * once both sides are equal. The setters of the token, the small-clip mode and the crop insets
 * also call the change hook before they compare, so it runs for an equal value too and still reads
 * the old one. The playhead, zoom, sheet and trim setters leave the hook alone.
 */
#include "model/project.h"

#include "platform/reduce_motion.h"

#include <cmath>

Q_LOGGING_CATEGORY(reverseLog, "org.quenlark.Quenlark.reverse")

namespace {

// Assigns `value` to `field` and emits `changed` only when they differ.
template <class T, class U> bool assignIfChanged(T& field, const U& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

Project::Project(QObject* parent) : QObject(parent), m_didChange([] {}) {}

Project::~Project() = default;

// Touches neither hook, token, history nor selection; an edit that stores its clips here has to
// take care of those itself.
void Project::setClips(const QList<Clip>& clips) {
    if (assignIfChanged(m_clips, clips))
        emit clipsChanged();
}

void Project::setPlayheadGlobal(double seconds) {
    // Floating-point comparison, so a NaN always counts as a change, as the value would.
    if (m_playheadGlobal == seconds)
        return;
    m_playheadGlobal = seconds;
    emit playheadGlobalChanged();
}

void Project::setIsExporting(bool value) {
    if (assignIfChanged(m_isExporting, value))
        emit isExportingChanged();
}

void Project::setExportProgress(double value) {
    if (m_exportProgress == value)
        return;
    m_exportProgress = value;
    emit exportProgressChanged();
}

void Project::setExportMessage(const QString& value) {
    if (assignIfChanged(m_exportMessage, value))
        emit exportMessageChanged();
}

bool Project::isPresentingSheet() const {
    if (m_exportSheet)
        return true;
    if (m_showRetimeSheet)
        return true;
    return m_showCropSheet;
}

// Compares the combined answer around the assignment, so opening the crop sheet while the retime
// sheet is up (true before, true after) emits only the crop signal. The flag's own signal comes
// first, from inside `assign`.
template <class F> void Project::changeSheetState(F&& assign) {
    const bool before = isPresentingSheet();
    assign();
    if (before != isPresentingSheet())
        emit isPresentingSheetChanged();
}

void Project::setShowRetimeSheet(bool value) {
    changeSheetState([&] {
        if (assignIfChanged(m_showRetimeSheet, value))
            emit showRetimeSheetChanged();
    });
}

// With an unchanged id the new state is not stored either: a different file name or status line
// under the same id is dropped.
void Project::setExportSheet(const std::optional<ExportSheetState>& value) {
    changeSheetState([&] {
        // ExportSheetState compares by id, so a state with the same id notifies nobody.
        if (assignIfChanged(m_exportSheet, value))
            emit exportSheetChanged();
    });
}

void Project::setShowCropSheet(bool value) {
    changeSheetState([&] {
        if (assignIfChanged(m_showCropSheet, value))
            emit showCropSheetChanged();
    });
}

void Project::setCompositionToken(qint64 value) {
    didChange();
    if (assignIfChanged(m_compositionToken, value))
        emit compositionTokenChanged();
}

void Project::incrementCompositionToken() {
    setCompositionToken(m_compositionToken + 1);
}

void Project::setDidChange(std::function<void()> hook) {
    // An empty function is replaced by one that does nothing, so passing nullptr uninstalls the
    // hook.
    m_didChange = hook ? std::move(hook) : std::function<void()>([] {});
    emit didChangeHookChanged();
}

void Project::didChange() const {
    if (m_didChange)
        m_didChange();
}

void Project::setSystemUndoManager(EditTracker* tracker) {
    // A destroyed tracker already reads null here, so assigning nullptr afterwards returns early;
    // its end was announced by the connection below.
    if (m_systemUndoManager.data() == tracker)
        return;
    // Without this, the end of a replaced tracker would still announce a change of a property that
    // no longer refers to it.
    QObject::disconnect(m_trackerGone);
    m_systemUndoManager = tracker;
    if (tracker) {
        // The reference is weak: when the window's tracker goes, the property reads null, and
        // that is a change its observers hear about.
        m_trackerGone = connect(tracker, &QObject::destroyed, this,
                                [this] { emit systemUndoManagerChanged(); });
    }
    emit systemUndoManagerChanged();
}

void Project::setZoomFactor(double zoom) {
    if (m_zoomFactor == zoom)
        return;
    m_zoomFactor = zoom;
    emit zoomFactorChanged();
}

void Project::setZoom(double zoom, bool animated) {
    // Upper bound first; a value that is not a number lands on the upper bound.
    const double z = std::isnan(zoom) ? kMaxZoom : std::max(std::min(zoom, kMaxZoom), kMinZoom);
    // Only ask the desktop when an animation is wanted at all.
    m_zoomAnimated = animated && !reduceMotionEnabled();
    // The animation flag is set before this call because slots of zoomFactorChanged may read it. A
    // zoom of 20 arrives here as 12, and 0.1 as 0.25.
    setZoomFactor(z);
}

void Project::setTrimReadout(const std::optional<TrimReadoutInfo>& value) {
    if (assignIfChanged(m_trimReadout, value))
        emit trimReadoutChanged();
}

void Project::setTrimPreview(const std::optional<TrimPreviewState>& value) {
    if (assignIfChanged(m_trimPreview, value))
        emit trimPreviewChanged();
}

void Project::setTrimSnappedClipID(const std::optional<QUuid>& value) {
    if (assignIfChanged(m_trimSnappedClipID, value))
        emit trimSnappedClipIDChanged();
}

void Project::setIsPlaying(bool value) {
    if (assignIfChanged(m_isPlaying, value))
        emit isPlayingChanged();
}

void Project::setDragLandingX(const std::optional<double>& value) {
    if (assignIfChanged(m_dragLandingX, value))
        emit dragLandingXChanged();
}

// A new mode runs the hook twice, here and through the token; an equal mode runs it once.
void Project::setSmallClipMode(SmallClipMode mode) {
    didChange();
    if (mode == m_smallClipMode)
        return;
    // Stored before the token is raised, so that slots of compositionTokenChanged already read the
    // new mode.
    m_smallClipMode = mode;
    // The mode shapes the composition, so a new mode means a rebuild.
    incrementCompositionToken();
    emit smallClipModeChanged();
}

// `inset` and `changed` must name the same edge. The value is tested for being finite, not for its
// range.
void Project::setCropInset(double& inset, double value, void (Project::*changed)()) {
    // A number the project file cannot hold is refused outright.
    if (!std::isfinite(value))
        return;
    didChange();
    if (inset == value)
        return;
    inset = value;
    emit(this->*changed)();
}

void Project::setCropInsetTop(double value) {
    setCropInset(m_cropInsetTop, value, &Project::cropInsetTopChanged);
}
void Project::setCropInsetLeading(double value) {
    setCropInset(m_cropInsetLeading, value, &Project::cropInsetLeadingChanged);
}
void Project::setCropInsetTrailing(double value) {
    setCropInset(m_cropInsetTrailing, value, &Project::cropInsetTrailingChanged);
}
void Project::setCropInsetBottom(double value) {
    setCropInset(m_cropInsetBottom, value, &Project::cropInsetBottomChanged);
}

void Project::setFooterHeight(double value) {
    if (m_footerHeight == value)
        return;
    m_footerHeight = value;
    emit footerHeightChanged();
}

qsizetype Project::indexOfClip(const QUuid& id) const {
    for (qsizetype i = 0; i < m_clips.size(); ++i) {
        if (m_clips.at(i).id == id)
            return i;
    }
    return -1;
}

// An index out of range is ignored, so the -1 of indexOfClip() may be passed straight in.
void Project::storeClip(qsizetype index, const Clip& clip) {
    if (index < 0 || index >= m_clips.size() || m_clips.at(index) == clip)
        return;
    // Detaches the list when history entries share it; they keep the old clip.
    m_clips[index] = clip;
    emit clipsChanged();
}

void Project::clampPlayhead() {
    // Ten seconds of clips give 9.999, just inside a half-open span that ends at 10; an empty
    // timeline gives 0.
    const double limit = std::max(totalDurationSeconds() - 0.001, 0.0);
    if (m_playheadGlobal > limit)
        setPlayheadGlobal(limit);
}

size_t qHash(const Project::GapSelection& gap, size_t seed) {
    // -0.0 equals 0.0, so it must hash alike.
    const auto norm = [](double v) { return v == 0.0 ? 0.0 : v; };
    // Mixes the same three fields that == compares, so equal gaps get equal hashes.
    return qHashMulti(seed, gap.isAudioRow, norm(gap.startTime), norm(gap.endTime));
}
