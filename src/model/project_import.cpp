// Import of media files onto the end of the timeline, and hydration of an opened project's clip
// records. Everything runs on the main thread; only the media probes run in the background, one
// at a time, so clips land in list order.
#include "model/clip_probe.h"
#include "model/panels.h"
#include "model/project.h"
#include "model/snapshot.h"
#include "platform/bookmark.h"
#include "platform/error.h"
#include "platform/localization.h"
#include "platform/work_pool.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The longest the opening works on the main thread before the window gets a turn.
constexpr qint64 kHydrationTurnMs = 8;

// The plain log lines are written as literal text: a '%' in a file name is printed as it is.
void logLine(const QString& text) {
    qWarning("%s", qUtf8Printable(text));
}

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const QuenError& e) {
        return e.message();
    } catch (const QUnhandledException& e) {
        if (e.exception())
            return describe(e.exception());
        return QStringLiteral("unknown error");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Where a record's media is now: its bookmark's file when that resolves, else its stored URL.
// Blocking: a bookmark whose file has moved is looked up in its folder's listing.
QUrl locate(const QuenSnapshotClip& record, bookmark::FolderIndex* folders) {
    if (record.bookmark) {
        if (const auto resolved = bookmark::resolve(*record.bookmark, folders))
            return *resolved;
    }
    return record.url;
}

// The record's saved settings over a freshly probed clip.
void fillFromRecord(Clip& clip, const QuenSnapshotClip& r) {
    clip.inSeconds = r.inSeconds;
    clip.outSeconds = r.outSeconds;
    clip.startOnTimeline = r.startOnTimeline;
    clip.streamMask = r.streamMask.value_or(StreamMask::both);
    clip.linkGroupID = r.linkGroupID;
    clip.rateMultiplier = r.rateMultiplier.value_or(1.0);
    clip.isReversed = r.isReversed.value_or(false);
    clip.forwardInSeconds = r.forwardInSeconds;
    clip.forwardOutSeconds = r.forwardOutSeconds;
}

// What the probes of one opening share: each folder's listing for the bookmarks whose file
// has moved.
struct HydrationShare {
    bookmark::FolderIndex folders;
};

// One record's media, located and probed in the background.
struct HydrationLoad {
    QUrl located;
    std::optional<Clip> clip; // none: not opened (the record stays a placeholder)
};

// Starts locating and probing one record ahead of its turn, off the main thread: resolving a
// bookmark can examine a whole folder and the probe reads the media.
QFuture<HydrationLoad> startHydrationLoad(const QuenSnapshotClip& record,
                                          const std::shared_ptr<HydrationShare>& share) {
    return QtConcurrent::run(workPool(), [record, share] {
        HydrationLoad load;
        load.located = locate(record, &share->folders);
        // Only local files named by an absolute path are opened: a record naming anything
        // else stays a placeholder.
        if (!bookmark::isAbsoluteLocalFile(load.located))
            return load;
        bookmark::startAccessing(load.located);
        try {
            load.clip = Clip::probe(load.located, record.bookmark, record.id);
        } catch (...) {
            // the error is dropped: a missing placeholder takes the clip's place
        }
        return load;
    });
}

const QStringList kImportTypes{
    QStringLiteral("video/*"),         QStringLiteral("audio/*"),    QStringLiteral("video/mp4"),
    QStringLiteral("video/quicktime"), QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-wav"),
};

} // namespace

void Project::openPanelImport() {
    OpenPanelRequest request;
    request.mimeTypes = kImportTypes;
    request.allowsMultipleSelection = true;
    request.canChooseDirectories = false;
    const QList<QUrl> chosen = Panels::current().runOpenPanel(request);
    if (!chosen.isEmpty())
        importURLs(chosen);
}

void Project::importURLs(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        return;
    if (m_hydrations > 0) {
        // Hydration replaces the clip list when it ends and empties the history: anything
        // imported now would be lost, so the batch waits and is imported afterwards.
        m_importsAfterHydration.append(urls);
        return;
    }
    recordSnapshot(L("Import"));
    importFilesTask(weak_from_this().lock(), QPointer<Project>(this), urls);
}

QCoro::Task<> Project::importFilesTask(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                       QList<QUrl> urls) {
    for (const QUrl& url : urls) {
        std::optional<Clip> clip;
        QString failure;
        if (!url.isLocalFile()) {
            failure = QStringLiteral("not a local file");
        } else if (!bookmark::isAbsoluteLocalFile(url)) {
            failure = QStringLiteral("not an absolute path");
        } else {
            const std::optional<QByteArray> mark = bookmark::create(url);
            bookmark::startAccessing(url);
            try {
                QFuture<Clip> loading = Clip::load(url, mark, QUuid::createUuid());
                clip = co_await loading;
            } catch (...) {
                failure = describe(std::current_exception());
            }
        }
        // The task holds the project; without shared ownership it stops once the project is gone.
        Project* project = keep ? keep.get() : guard.data();
        if (!project)
            co_return;
        if (!clip) {
            logLine(QStringLiteral("Quenlark: failed to import ") + url.fileName() +
                    QStringLiteral(": ") + failure);
            continue;
        }
        project->landImportedClip(*clip);
    }
}

void Project::landImportedClip(Clip clip) {
    clip.startOnTimeline = totalDurationSeconds();
    m_clips.append(clip);
    emit clipsChanged();
    if (!selectedClipID())
        setSelectedClipID(clip.id);
    incrementCompositionToken();
    enrichAssetsAsync(clip.id);
}

bool Project::isHydrating() const {
    return m_hydrations > 0;
}

QCoro::Task<> Project::hydrateClips(QList<QuenSnapshotClip> records) {
    // Awaited by the opener, which keeps the project alive; the guard covers callers that
    // do not own it through a shared pointer.
    const std::shared_ptr<Project> keep = weak_from_this().lock();
    const QPointer<Project> guard(this);
    ++m_hydrations;

    // The records are taken strictly in order, but their probes run a few ahead on the pool:
    // nothing is stored before the whole list is ready, so only the waiting gets shorter.
    const qsizetype count = records.size();
    const qsizetype ahead = std::max(2, QThread::idealThreadCount());
    const auto share = std::make_shared<HydrationShare>();
    std::vector<std::optional<QFuture<HydrationLoad>>> pending(static_cast<size_t>(count));
    qsizetype started = 0;

    QList<Clip> list;
    list.reserve(count);
    // Probes that are done when their turn comes are not waited for, so the loop could run
    // through thousands of records without the window getting a turn: it yields after a few
    // milliseconds of work.
    QElapsedTimer turn;
    turn.start();
    for (qsizetype i = 0; i < count; ++i) {
        for (; started < count && started < i + ahead; ++started)
            pending[size_t(started)] = startHydrationLoad(records[started], share);
        HydrationLoad load;
        {
            QFuture<HydrationLoad> future = *pending[size_t(i)];
            pending[size_t(i)].reset();
            load = co_await future;
        }
        if (!guard)
            co_return;
        const QuenSnapshotClip& record = records[i];
        if (load.clip) {
            fillFromRecord(*load.clip, record);
            list.append(std::move(*load.clip));
        } else {
            logLine(QStringLiteral("Quenlark: missing media for ") + load.located.fileName() +
                    QStringLiteral(" \u2014 preserving as placeholder"));
            list.append(Clip::missingPlaceholder(record));
        }
        if (turn.elapsed() >= kHydrationTurnMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!guard)
                co_return;
            turn.restart();
        }
    }

    // Storing what the file holds is not the user's change: the document stays unedited.
    ++m_loadedStateDepth;
    setClips(list);
    QList<QUuid> enrich;
    enrich.reserve(list.size());
    for (const Clip& c : list) {
        if (c.isMissing)
            continue;
        enrich.append(c.id);
        if (c.isReversed)
            renderReversedAsync(c.id);
    }
    enrichInTurns(std::move(enrich));
    incrementCompositionToken();
    clearHistory();
    --m_loadedStateDepth;
    --m_hydrations;

    if (m_hydrations == 0) {
        const QList<QList<QUrl>> waiting = std::exchange(m_importsAfterHydration, {});
        for (const QList<QUrl>& batch : waiting)
            importURLs(batch);
    }
}

void Project::enrichInTurns(QList<QUuid> ids) {
    // Thousands of starts at once would hold the window still for tens of milliseconds, and
    // the pool runs only a few at a time anyway: a large project starts its enrichment a slice
    // at a time, the rest on the next turns of the event loop.
    constexpr qsizetype kSlice = 64;
    const qsizetype now = std::min(kSlice, ids.size());
    for (qsizetype i = 0; i < now; ++i)
        enrichAssetsAsync(ids[i]);
    if (ids.size() > now)
        QTimer::singleShot(0, this, [this, rest = ids.mid(now)]() mutable {
            enrichInTurns(std::move(rest));
        });
}

void Project::clearHistory() {
    // Assignments of a history always notify: entries have no equality.
    ++m_historyGeneration;
    m_undoStack.clear();
    emit undoStackChanged();
    m_redoStack.clear();
    emit redoStackChanged();
}
