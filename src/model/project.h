#pragma once
// Project: the editing engine and view model of one open document.
//
// Threads: main thread only. Every read and write of its state, every call of the change hook
// and every signal happens there. Background work started by its operations (clip loads,
// reversed renders, ...) returns to the main thread and finds its clip again by id; a clip that
// is gone by then drops the result. Tails that await a clip load keep the project alive while
// they run (shared ownership when a std::shared_ptr owns it, else they check a QPointer). An
// owner that holds it by std::shared_ptr gives it no QObject parent and never deleteLater()s it.
//
// Observation: every stored property has its own NOTIFY signal, emitted only when the value
// actually changes. Queries are plain methods that recompute from the state on every call;
// they follow the signals of what they read (mostly clipsChanged, playheadGlobalChanged and
// the selection signals).
//
// Undo: the project keeps its own history of whole clip lists (at most kMaxHistory entries
// across the undo and redo stacks). Undoable: split, Set In/Out, delete, gap collapse, clip
// nudge, retime, reverse, unlink and re-link of audio, and every step other parts record
// (drags, import, paste, cut, relink). The playhead, selection, zoom, crop and small-clip mode
// are never part of a step.
//
// compositionToken grows by one after every structural change of the clips that a composition
// must reflect: undo, redo, the landing of a split or unlink, delete, gap collapse, clip nudge,
// retime, reverse, re-link, commitEdit (end of a drag, Set In/Out at the playhead), a changed
// small-clip mode, and the increments of import, hydration, paste, relink and landed renders.
// Live drags, crop changes, enrichment, selection, playhead and zoom never raise it.
//
// Failures: edits validate first and leave the state untouched when they refuse (an unknown id,
// a guard, a number that is not finite). Nothing here throws.
//
// Layer src/model: the data and the edits (Clip, snapshots and the project file, QuenDocument,
// Project and its edits). Includes av/ and platform/ only, never media/, timeline/, window/ or
// app/; the Project members that drive the media pipeline are defined in src/media/.
#include "model/clip.h"
#include "model/edit_tracker.h"
#include "model/export_types.h"
#include "model/small_clip_mode.h"
#include "model/snapshot.h"
#include "model/trim_state.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The system log channel of reversal ("<application identifier>.reverse").
Q_DECLARE_LOGGING_CATEGORY(reverseLog)

// A clip's audio-link state as the clip bars and menus show it. Computed, never stored.
enum class ClipLinkState { none, linked, unlinked };

class Project : public QObject, public std::enable_shared_from_this<Project> {
    Q_OBJECT
public:
    // One empty span of one row between clips. Made by gaps(isAudioRow:).
    struct GapSelection {
        bool isAudioRow = false;
        double startTime = 0;
        double endTime = 0;
        bool operator==(const GapSelection&) const = default;
    };

    // The source frame shown while an edge is dragged (shared with the timeline editor).
    using TrimPreviewState = ::TrimPreviewState;

    // One undo step: its display name and the whole clip list before the step. `step` names
    // the recorded step; it stays with the entry as undo and redo move it between the stacks.
    struct UndoEntry {
        QString name;
        QList<Clip> clips;
        quint64 step = 0;
    };

    // A half-open span [lower, upper) of timeline seconds.
    struct TimeRange {
        double lower = 0;
        double upper = 0;
        bool contains(double t) const { return lower <= t && t < upper; }
        bool operator==(const TimeRange&) const = default;
    };

    static constexpr int kMaxHistory = 40;
    static constexpr double kDefaultFrameRate = 30.0;
    static constexpr double kAudioPreviewWindowSeconds = 6.0;
    static constexpr double kInitialFooterHeight = 282.0;
    static constexpr double kMinZoom = kZoomFactorMin;
    static constexpr double kMaxZoom = kZoomFactorMax;

private:
    Q_PROPERTY(QList<Clip> clips READ clips WRITE setClips NOTIFY clipsChanged)
    Q_PROPERTY(QSet<QUuid> selectedClipIDs READ selectedClipIDs NOTIFY selectedClipIDsChanged)
    Q_PROPERTY(
        std::optional<Project::GapSelection> selectedGap READ selectedGap NOTIFY selectedGapChanged)
    Q_PROPERTY(double playheadGlobal READ playheadGlobal WRITE setPlayheadGlobal NOTIFY
                   playheadGlobalChanged)
    Q_PROPERTY(bool isExporting READ isExporting WRITE setIsExporting NOTIFY isExportingChanged)
    Q_PROPERTY(double exportProgress READ exportProgress WRITE setExportProgress NOTIFY
                   exportProgressChanged)
    Q_PROPERTY(
        QString exportMessage READ exportMessage WRITE setExportMessage NOTIFY exportMessageChanged)
    Q_PROPERTY(bool showRetimeSheet READ showRetimeSheet WRITE setShowRetimeSheet NOTIFY
                   showRetimeSheetChanged)
    Q_PROPERTY(std::optional<ExportSheetState> exportSheet READ exportSheet WRITE setExportSheet
                   NOTIFY exportSheetChanged)
    Q_PROPERTY(
        bool showCropSheet READ showCropSheet WRITE setShowCropSheet NOTIFY showCropSheetChanged)
    Q_PROPERTY(bool isPresentingSheet READ isPresentingSheet NOTIFY isPresentingSheetChanged)
    Q_PROPERTY(qint64 compositionToken READ compositionToken WRITE setCompositionToken NOTIFY
                   compositionTokenChanged)
    Q_PROPERTY(EditTracker* systemUndoManager READ systemUndoManager WRITE setSystemUndoManager
                   NOTIFY systemUndoManagerChanged)
    Q_PROPERTY(double zoomFactor READ zoomFactor WRITE setZoomFactor NOTIFY zoomFactorChanged)
    Q_PROPERTY(std::optional<TrimReadoutInfo> trimReadout READ trimReadout WRITE setTrimReadout
                   NOTIFY trimReadoutChanged)
    Q_PROPERTY(std::optional<TrimPreviewState> trimPreview READ trimPreview WRITE setTrimPreview
                   NOTIFY trimPreviewChanged)
    Q_PROPERTY(std::optional<QUuid> trimSnappedClipID READ trimSnappedClipID WRITE
                   setTrimSnappedClipID NOTIFY trimSnappedClipIDChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setIsPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(std::optional<double> dragLandingX READ dragLandingX WRITE setDragLandingX NOTIFY
                   dragLandingXChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoStackChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY redoStackChanged)
    Q_PROPERTY(SmallClipMode smallClipMode READ smallClipMode WRITE setSmallClipMode NOTIFY
                   smallClipModeChanged)
    Q_PROPERTY(
        double cropInsetTop READ cropInsetTop WRITE setCropInsetTop NOTIFY cropInsetTopChanged)
    Q_PROPERTY(double cropInsetLeading READ cropInsetLeading WRITE setCropInsetLeading NOTIFY
                   cropInsetLeadingChanged)
    Q_PROPERTY(double cropInsetTrailing READ cropInsetTrailing WRITE setCropInsetTrailing NOTIFY
                   cropInsetTrailingChanged)
    Q_PROPERTY(double cropInsetBottom READ cropInsetBottom WRITE setCropInsetBottom NOTIFY
                   cropInsetBottomChanged)
    Q_PROPERTY(
        double footerHeight READ footerHeight WRITE setFooterHeight NOTIFY footerHeightChanged)

public:
    // Every initial value; no file access, no task.
    explicit Project(QObject* parent = nullptr);
    ~Project() override;

    // ---- State (project.cpp) ----

    const QList<Clip>& clips() const { return m_clips; }
    void setClips(const QList<Clip>& clips);

    const QSet<QUuid>& selectedClipIDs() const { return m_selectedClipIDs; }
    // The clip picked last; written only by the selection operations.
    const std::optional<QUuid>& selectionAnchor() const { return m_selectionAnchor; }
    const std::optional<GapSelection>& selectedGap() const { return m_selectedGap; }

    // No clamping and no change hook: the player, scrubbing and edits all write it.
    double playheadGlobal() const { return m_playheadGlobal; }
    void setPlayheadGlobal(double seconds);

    bool isExporting() const { return m_isExporting; }
    void setIsExporting(bool value);
    double exportProgress() const { return m_exportProgress; }
    void setExportProgress(double value);
    const QString& exportMessage() const { return m_exportMessage; }
    void setExportMessage(const QString& value);

    bool showRetimeSheet() const { return m_showRetimeSheet; }
    void setShowRetimeSheet(bool value);
    // Compared by the state's id alone.
    const std::optional<ExportSheetState>& exportSheet() const { return m_exportSheet; }
    void setExportSheet(const std::optional<ExportSheetState>& value);
    bool showCropSheet() const { return m_showCropSheet; }
    void setShowCropSheet(bool value);
    // True while the export, retime or crop sheet is shown.
    bool isPresentingSheet() const;

    qint64 compositionToken() const { return m_compositionToken; }
    // Every assignment calls the change hook first. Callers assign the old value plus one.
    void setCompositionToken(qint64 value);
    // The usual way to raise the token: hook, then old value plus one.
    void incrementCompositionToken();

    // The document's change hook; starts as a hook that does nothing. Assigning it always
    // notifies (callbacks have no equality).
    void setDidChange(std::function<void()> hook);
    // Calls the installed change hook.
    void didChange() const;

    // Held weakly: reads null once the tracker is destroyed.
    EditTracker* systemUndoManager() const { return m_systemUndoManager.data(); }
    void setSystemUndoManager(EditTracker* tracker);

    double zoomFactor() const { return m_zoomFactor; }
    // Stores as given; callers that assign directly keep 0.25 ... 12 themselves.
    void setZoomFactor(double zoom);
    // Clamps to 0.25 ... 12 (upper bound first; a value that is not a number becomes 12) and
    // stores it. zoomAnimated() then tells the views whether to animate towards it: true when
    // `animated` was asked and the desktop's reduce-motion setting is off. Never calls the
    // change hook.
    void setZoom(double zoom, bool animated);
    bool zoomAnimated() const { return m_zoomAnimated; }

    const std::optional<TrimReadoutInfo>& trimReadout() const { return m_trimReadout; }
    void setTrimReadout(const std::optional<TrimReadoutInfo>& value);
    const std::optional<TrimPreviewState>& trimPreview() const { return m_trimPreview; }
    void setTrimPreview(const std::optional<TrimPreviewState>& value);
    const std::optional<QUuid>& trimSnappedClipID() const { return m_trimSnappedClipID; }
    void setTrimSnappedClipID(const std::optional<QUuid>& value);

    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool value);

    const std::optional<double>& dragLandingX() const { return m_dragLandingX; }
    void setDragLandingX(const std::optional<double>& value);

    SmallClipMode smallClipMode() const { return m_smallClipMode; }
    // Calls the change hook on every assignment; a changed mode also raises the token.
    void setSmallClipMode(SmallClipMode mode);

    // Fractions of largestVideoSize(). Every assignment calls the change hook, changed or
    // not; a value that is not finite is refused and leaves the inset (and the hook) alone.
    double cropInsetTop() const { return m_cropInsetTop; }
    void setCropInsetTop(double value);
    double cropInsetLeading() const { return m_cropInsetLeading; }
    void setCropInsetLeading(double value);
    double cropInsetTrailing() const { return m_cropInsetTrailing; }
    void setCropInsetTrailing(double value);
    double cropInsetBottom() const { return m_cropInsetBottom; }
    void setCropInsetBottom(double value);

    double footerHeight() const { return m_footerHeight; }
    void setFooterHeight(double value);

    // ---- Timeline queries (project_queries.cpp) ----

    // A clip's length on the timeline: max(out - in, 0) / rate, rate 1 when not positive.
    static double timelineLength(const Clip& clip);
    static double timelineEnd(const Clip& clip);
    static bool isInVideoRow(const Clip& clip);
    static bool isInAudioRow(const Clip& clip);
    static bool isInRow(const Clip& clip, bool isAudioRow);

    // The latest clip end; 0 without clips.
    double totalDurationSeconds() const;
    // The first clip with the id: its start (0 when none), its span (0 ..< 0 when none).
    double globalStart(const QUuid& clipID) const;
    TimeRange globalRange(const QUuid& clipID) const;
    // The topmost clip of any row covering the time.
    std::optional<QUuid> clipID(double at) const;
    std::optional<QSizeF> videoNaturalSize() const;
    std::optional<QSizeF> naturalSizeAtPlayhead() const;
    bool videoAtPlayhead() const;
    std::optional<double> aspectAtPlayhead() const;
    std::optional<QSizeF> largestVideoSize() const;
    bool hasCrop() const;
    // Frames per second at the playhead; 30 when no video clip has a rate. Always positive.
    double frameRateAtPlayhead() const;
    std::optional<double> commonRateOfSelection() const;
    bool allSelectedReversed() const;
    // The empty spans of one row, in time order.
    QList<GapSelection> gaps(bool isAudioRow) const;
    // 0, the playhead, then start and end of every other clip in array order; unsorted.
    QList<double> snapTargets(const std::optional<QUuid>& excludingClipID) const;
    bool hasVideoContent() const;

    // ---- Selection (project_selection.cpp) ----

    // The anchor when selected, else the first selected clip in clips order (the smallest
    // id when no selected id names a clip), else none.
    std::optional<QUuid> selectedClipID() const;
    // Selects exactly that clip (or nothing) and clears a selected gap.
    void setSelectedClipID(const std::optional<QUuid>& clipID);
    void toggleSelection(const QUuid& clipID);
    void cycleSelection(const QUuid& amongClipsOverlapping, bool isAudioRow);
    // Selects the gap and no clip; calls the change hook.
    void selectGap(const GapSelection& gap);

    // ---- Undo history (project_undo.cpp) ----

    // Pushes a step holding the current clip list (dropping the oldest beyond the cap) and
    // empties the redo stack. Touches neither clips nor token nor hook.
    void recordSnapshot(const QString& name);
    void undo();
    void redo();
    bool canUndo() const { return !m_undoStack.isEmpty(); }
    bool canRedo() const { return !m_redoStack.isEmpty(); }
    std::optional<QString> undoActionName() const;
    std::optional<QString> redoActionName() const;

private:
    // Records a step whose change lands later (the tails of split, unlink and paste) and returns the
    // step's number for landDeferredStep().
    quint64 recordDeferredSnapshot(const QString& name);
    // The tail of a deferred step has its result: `apply` makes the step's change in one clip
    // list and says whether it changed it. It is applied to every list that comes after the
    // step in the history (the shown list while the step is done, the later undo entries, the
    // redo entries of the step and of later steps), so the step has happened whatever was done
    // meanwhile, and undo, redo and the steps recorded since keep their meaning. A step that
    // can no longer be redone (recording emptied the redo stack) lands nowhere. Without a
    // result, pass none: the step is done with and changes nothing.
    void landDeferredStep(quint64 step, const std::function<bool(QList<Clip>&)>& apply);
    // A part of a deferred step's change that has its result while more of it is to come (the
    // clips of a paste, one by one): applied to the same lists as landDeferredStep() applies a
    // change, the shown list stored without a token step, and the step left open for the next
    // part; landDeferredStep() ends it. True when the part changed the shown list.
    bool landDeferredPart(quint64 step, const std::function<bool(QList<Clip>&)>& apply);
    // Undo and redo: the newest entry of `from` is shown, and `to` gets the clips shown before.
    void moveHistoryEntry(QList<UndoEntry>& from, void (Project::*fromChanged)(),
                          QList<UndoEntry>& to, void (Project::*toChanged)());

public:
    // ---- Trim, move, split, play (project_trim.cpp) ----

    void togglePlayback();
    void splitAtPlayhead();
    void setInAtPlayhead();
    void setOutAtPlayhead();
    // Live operations of a drag: the change hook, no step, no token.
    void moveClip(const QUuid& id, double toGlobalStart);
    void setIn(const QUuid& clipID, double seconds);
    void setOut(const QUuid& clipID, double seconds);
    // Ends a drag: token +1, playhead clamp, trim state cleared.
    void commitEdit();

    // ---- Delete, gap collapse, nudges, retime, reverse (project_edits.cpp) ----

    void deleteSelected();
    void collapseSelectedGap();
    void nudgePlayheadByFrames(int frames);
    void nudgeSelectedClipByFrames(int frames);
    void retimeSelected(double rate);
    void reverseSelected();

    // Starts the background render of a reversed copy of the clip's forward range (or finds
    // a copy of it that is still there); the result lands in the clip found by id. Defined
    // with the reversed renderer (media/project_reverse.cpp).
    void renderReversedAsync(const QUuid& clipID);

private:
    struct ReverseRequest;
    static QCoro::Task<> applyReversedRender(QPointer<Project> owner, ReverseRequest request);
    // The request for that clip, which may so far be only in the history (the parts of a
    // split that landed in undone steps).
    void requestReversedRender(const Clip& clip);
    // Lands a copy in the clip with the request's id, and in that clip where the history holds
    // it still waiting for this copy, so undo and redo bring it back with its copy. A copy
    // asked for while an opened file's clips were stored completes that file's state: landing
    // it is no change of the user's.
    void landReversedRender(const ReverseRequest& request, const QUrl& copy, double copySeconds);

public:
    // ---- Audio link and unlink (project_link.cpp) ----

    ClipLinkState linkState(const QUuid& clipID) const;
    void toggleLinkAV(const QUuid& clipID);

    // ---- Members added by other areas go below, each in its own marked block ----

    // ---- Project file, import, hydration, enrichment, relink (project_snapshot.cpp,
    //      project_import.cpp, project_relink.cpp; enrichment in media/project_enrich.cpp) ----
public:
    // The project's state as a project-file record; changes nothing.
    QuenSnapshot makeSnapshot() const;
    // Zoom, playhead, small-clip mode and crop insets of a loaded file, through their setters
    // and as stored (the zoom brought into its range); the clips are left to hydrateClips().
    void applySnapshotEagerly(const QuenSnapshot& snapshot);
    // True while the project stores what an opened file holds (not a user's change); the
    // document's change hook then does not mark the document edited.
    bool isApplyingLoadedState() const;

    // Asks for media files in an open panel and imports the chosen ones.
    void openPanelImport();
    // Imports the files in order, one after another, each at the end of the timeline, under one
    // "Import" step. A batch given while a hydration runs waits and is imported when it ends.
    void importURLs(const QList<QUrl>& urls);
    // Rebuilds the clips of an opened project from its records, one at a time; media that cannot
    // be opened become missing placeholders. Stores the list once, raises the token once and
    // empties both histories. Never fails.
    QCoro::Task<> hydrateClips(QList<QuenSnapshotClip> records);
    bool isHydrating() const;

    // Starts the filmstrip and waveform work for the clip with the id; results land in the clip
    // found by id on the main thread and are dropped when it is gone.
    void enrichAssetsAsync(const QUuid& clipID);
    // Peaks asked of a medium: 200 a second, at least 1600, at most Waveform::kMaxPeakCount.
    static int waveformPeakCount(double durationSeconds);
    // The 1600 x 60 waveform drawing of the peaks; null when no image can be made. Any thread.
    static ImageRef drawWaveform(const QList<float>& peaks);

    // Asks for the replacement file of the clip and, once it has opened, replaces the clip in
    // place under a "Relink Clip" step.
    void relinkClip(const QUuid& clipID);
    // The probed clip `fresh` with the placement and settings of `old`, trims fitted.
    static Clip relinkedClip(Clip fresh, const Clip& old);

private:
    static QCoro::Task<> importFilesTask(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                         QList<QUrl> urls);
    void landImportedClip(Clip clip);
    // enrichAssetsAsync for each id, a slice of them a turn of the event loop.
    void enrichInTurns(QList<QUuid> ids);
    void clearHistory();
    static QCoro::Task<> loadFilmstripTask(QPointer<Project> guard, QUuid id, QUrl url,
                                           double duration);
    static QCoro::Task<> renderWaveformTask(QPointer<Project> guard, QUuid id, QUrl url,
                                            double duration);
    static QCoro::Task<> applyRelinkedMedia(std::shared_ptr<Project> keep,
                                            QPointer<Project> guard, QUrl url,
                                            std::optional<QByteArray> bookmark, Clip old,
                                            QUuid id);

    int m_loadedStateDepth = 0;
    int m_hydrations = 0;
    QList<QList<QUrl>> m_importsAfterHydration;
    // ---- end of project file, import, enrichment and relink ----

    // ---- Export decision and export run (project_export_decision.cpp,
    //      project_export_run.cpp) ----
public:
    // Opens the export sheet: does nothing without clips or while this project exports.
    void beginExport();
    // The one-line summary of the status bar and the export sheet.
    QString statusLine() const;
    // No crop, no overlaps and one media kind for every clip.
    bool passthroughEligible() const;
    bool hasOverlap() const;
    // The sheet's proposed file name, without extension, "/" replaced.
    QString suggestedFilename() const;
    // Closes the sheet, asks for a destination and starts the export run. Main thread.
    void confirmExport(const ExportSheetResult& result);
    // Seconds as "m:ss" below an hour, else "h:mm:ss", rounded half away from zero.
    static QString formatHMS(double seconds);

private:
    struct ExportJob;
    QString reEncodeReason() const;
    static QCoro::Task<> runExportTask(QPointer<Project> guard, std::shared_ptr<const ExportJob> job);
    // failure: the error's description, or none after a finished run.
    void finishExport(const ExportJob& job, const std::optional<QString>& failure);
    void presentExportFailureAlert(const QString& message);
    // ---- end of export ----

    // ---- Clip clipboard (project_clipboard.cpp) and frame copy
    //      (media/project_frame_copy.cpp) ----
public:
    // The clipboard format of copied clips: "application/x-org.quenlark.Quenlark.clip-payload".
    static QString clipPayloadMimeType();
    // Writes the selected clips, by timeline start, to the clipboard; nothing selected: no-op.
    void copySelection();
    // Copy, then delete the selection under one "Cut" step.
    void cutSelection();
    // Pastes the clipboard's clips with the earliest at the playhead under one "Paste" step;
    // they arrive one by one as their media opens, and land in every list after the step
    // whatever edits, undos and redos come meanwhile. A payload that does not decode, or that
    // names anything but local files, pastes nothing and records no step.
    void pasteAtPlayhead();
    // Puts the composed, uncropped frame at the playhead on the clipboard as an image when a
    // video clip covers the playhead; nothing else happens on failure.
    void copyCurrentFrame();

private:
    void writeClipsToPasteboard(const QList<Clip>& clips);
    std::optional<QList<QuenSnapshotClip>> readClipsFromPasteboard() const;
    static QCoro::Task<> hydratePastedClips(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                            QList<QuenSnapshotClip> records, double offset,
                                            QHash<QUuid, QUuid> groups, quint64 step);
    // ---- end of clip clipboard ----

signals:
    void clipsChanged();
    void selectedClipIDsChanged();
    void selectionAnchorChanged();
    void selectedGapChanged();
    void playheadGlobalChanged();
    void isExportingChanged();
    void exportProgressChanged();
    void exportMessageChanged();
    void showRetimeSheetChanged();
    void exportSheetChanged();
    void showCropSheetChanged();
    void isPresentingSheetChanged();
    void compositionTokenChanged();
    void didChangeHookChanged();
    void systemUndoManagerChanged();
    void zoomFactorChanged();
    void trimReadoutChanged();
    void trimPreviewChanged();
    void trimSnappedClipIDChanged();
    void isPlayingChanged();
    void dragLandingXChanged();
    void undoStackChanged();
    void redoStackChanged();
    void smallClipModeChanged();
    void cropInsetTopChanged();
    void cropInsetLeadingChanged();
    void cropInsetTrailingChanged();
    void cropInsetBottomChanged();
    void footerHeightChanged();

private:
    // Index of the first clip with the id, or -1.
    qsizetype indexOfClip(const QUuid& id) const;
    // Replaces one clip in place; notifies only when it differs.
    void storeClip(qsizetype index, const Clip& clip);
    void setSelectedClipIDs(const QSet<QUuid>& ids);
    void setSelectionAnchor(const std::optional<QUuid>& id);
    void setSelectedGap(const std::optional<GapSelection>& gap);
    // Playhead to max(total - 0.001, 0) when it lies beyond; otherwise not assigned.
    void clampPlayhead();
    // Runs a sheet-flag assignment and announces a change of isPresentingSheet.
    template <class F> void changeSheetState(F&& assign);
    void setCropInset(double& inset, double value, void (Project::*changed)());
    void deleteSelected(const std::optional<QString>& snapshotName);
    void unlinkAV(const QUuid& clipID);
    void relinkAV(const QUuid& clipID);
    // Shared body of Set In / Set Out at the playhead.
    void setEdgeAtPlayhead(bool inEdge);

    // The tails of split and unlink: they await a fresh load of the clip's media, then land
    // through landDeferredStep() on the clip found again by id in each list after their step.
    // `keep` holds the project while they run when a shared_ptr owns it; `guard` covers a
    // project owned otherwise. `step` is what recordDeferredSnapshot() returned.
    static QCoro::Task<> insertSplitRemainder(std::shared_ptr<Project> keep,
                                              QPointer<Project> guard, Clip original, double cut,
                                              quint64 step);
    static QCoro::Task<> createAudioPartner(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                            Clip original, QUuid groupID, quint64 step);
    // Split respectively unlink the clip in one list; false when it is not there or no longer
    // fits the change. A split that needs new reversed copies adds its parts to `reverse`.
    static bool splitIn(QList<Clip>& clips, const Clip& original, const Clip& fresh, double cut,
                        QList<Clip>& reverse);
    static bool unlinkIn(QList<Clip>& clips, const QUuid& clipID, const QUuid& groupID,
                         const Clip& loaded);

    QList<Clip> m_clips;
    QSet<QUuid> m_selectedClipIDs;
    std::optional<QUuid> m_selectionAnchor;
    std::optional<GapSelection> m_selectedGap;
    double m_playheadGlobal = 0;
    bool m_isExporting = false;
    double m_exportProgress = 0;
    QString m_exportMessage;
    bool m_showRetimeSheet = false;
    std::optional<ExportSheetState> m_exportSheet;
    bool m_showCropSheet = false;
    qint64 m_compositionToken = 0;
    std::function<void()> m_didChange;
    QPointer<EditTracker> m_systemUndoManager;
    QMetaObject::Connection m_trackerGone;
    double m_zoomFactor = 1.0;
    bool m_zoomAnimated = false;
    std::optional<TrimReadoutInfo> m_trimReadout;
    std::optional<TrimPreviewState> m_trimPreview;
    std::optional<QUuid> m_trimSnappedClipID;
    bool m_isPlaying = false;
    std::optional<double> m_dragLandingX;
    QList<UndoEntry> m_undoStack;
    QList<UndoEntry> m_redoStack;
    // Grows on every recorded step, undo, redo and cleared history.
    quint64 m_historyGeneration = 0;
    // Pasted clips that landed only in the history (the paste was undone while they loaded):
    // their filmstrip and waveform are made once an undo or redo shows them.
    QSet<QUuid> m_enrichWhenShown;
    // Deferred steps whose tail has not landed yet.
    QSet<quint64> m_deferredSteps;
    SmallClipMode m_smallClipMode = SmallClipMode::proportional;
    double m_cropInsetTop = 0;
    double m_cropInsetLeading = 0;
    double m_cropInsetTrailing = 0;
    double m_cropInsetBottom = 0;
    double m_footerHeight = kInitialFooterHeight;
};

size_t qHash(const Project::GapSelection& gap, size_t seed = 0);
