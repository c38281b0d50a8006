// The project's state to and from the project-file record.
#include "model/project.h"
#include "model/snapshot.h"

namespace {

// A crop inset is written unless it is exactly zero (negative zero included).
std::optional<double> insetRecord(double inset) {
    if (inset == 0.0)
        return std::nullopt;
    return inset;
}

// Marks a block of assignments as the application of a loaded file, so that the document's
// change hook knows it is not the user's change. Nests.
class LoadedStateScope {
public:
    explicit LoadedStateScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~LoadedStateScope() { --m_depth; }
    LoadedStateScope(const LoadedStateScope&) = delete;
    LoadedStateScope& operator=(const LoadedStateScope&) = delete;

private:
    int& m_depth;
};

} // namespace

QuenSnapshot Project::makeSnapshot() const {
    QuenSnapshot s;
    s.version = 1;
    s.clips.reserve(m_clips.size());
    for (const Clip& c : m_clips)
        s.clips.append(QuenSnapshotClip::fromClip(c));
    s.playheadGlobal = m_playheadGlobal;
    s.zoomFactor = m_zoomFactor;
    if (m_smallClipMode != SmallClipMode::proportional)
        s.smallClipMode = m_smallClipMode;
    s.cropInsetTop = insetRecord(m_cropInsetTop);
    s.cropInsetLeading = insetRecord(m_cropInsetLeading);
    s.cropInsetTrailing = insetRecord(m_cropInsetTrailing);
    s.cropInsetBottom = insetRecord(m_cropInsetBottom);
    return s;
}

void Project::applySnapshotEagerly(const QuenSnapshot& s) {
    const LoadedStateScope loading(m_loadedStateDepth);
    // The ordinary setters, in this order, as stored: zoom and playhead notify only on change,
    // the mode and each inset call the change hook, a changed mode raises the token. Only the
    // zoom is brought into range, as every other writer of it does.
    setZoomFactor(zoomFactorFromFile(s.zoomFactor));
    setPlayheadGlobal(s.playheadGlobal);
    setSmallClipMode(s.smallClipMode.value_or(SmallClipMode::proportional));
    setCropInsetTop(s.cropInsetTop.value_or(0.0));
    setCropInsetLeading(s.cropInsetLeading.value_or(0.0));
    setCropInsetTrailing(s.cropInsetTrailing.value_or(0.0));
    setCropInsetBottom(s.cropInsetBottom.value_or(0.0));
}

bool Project::isApplyingLoadedState() const {
    return m_loadedStateDepth > 0;
}
