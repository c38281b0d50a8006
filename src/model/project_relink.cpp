// Relink of missing media: the user points a clip at its moved file; once that file has been
// opened the clip is replaced in place, keeping its id, placement and settings.
#include "model/panels.h"
#include "model/project.h"
#include "platform/bookmark.h"
#include "platform/localization.h"

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>

namespace {

// Asks the user for a replacement file, loads it in a coroutine and puts the result where the old
// clip stands. relinkClip gathers the choice and a copy of the old clip, applyRelinkedMedia waits
// for the load and stores the outcome, and relinkedClip merges the two clips in between.
// Cancelling the panel or failing to load leaves the clip list and the undo history unchanged.
const QStringList kRelinkTypes{
    QStringLiteral("video/*"),   QStringLiteral("audio/*"),    QStringLiteral("video/quicktime"),
    QStringLiteral("video/mp4"), QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-wav"),
};

} // namespace

void Project::relinkClip(const QUuid& clipID) {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0)
        return;
    const Clip old = m_clips.at(i);

    OpenPanelRequest request;
    request.title = L(QStringLiteral("Locate Media for \"%@\""), {old.displayName}, "");
    request.message = L(QStringLiteral("Choose the replacement file for this missing clip."));
    request.mimeTypes = kRelinkTypes;
    request.allowsMultipleSelection = false;
    request.canChooseDirectories = false;
    const QList<QUrl> chosen = Panels::current().runOpenPanel(request);
    if (chosen.isEmpty())
        return;
    const QUrl url = chosen.first();
    const std::optional<QByteArray> mark = bookmark::create(url);
    // The coroutine takes its arguments by value, so the id, URL and old clip stay valid after
    // this method returns.
    applyRelinkedMedia(weak_from_this().lock(), QPointer<Project>(this), url, mark, old, clipID);
}

Clip Project::relinkedClip(Clip fresh, const Clip& old) {
    fresh.startOnTimeline = old.startOnTimeline;
    fresh.streamMask = old.streamMask;
    fresh.linkGroupID = old.linkGroupID;
    fresh.rateMultiplier = old.rateMultiplier;
    fresh.isReversed = old.isReversed;
    fresh.forwardInSeconds = old.forwardInSeconds;
    fresh.forwardOutSeconds = old.forwardOutSeconds;
    // The old range is cut to the new file's length, in point first because it is the lower bound
    // for the out point. With a 12 second file, 5 to 20 becomes 5 to 12, and 15 to 20 becomes an
    // empty range at 12.
    const double duration = fresh.fullDurationSeconds;
    fresh.inSeconds = std::max(std::min(old.inSeconds, duration), 0.0);
    fresh.outSeconds = std::max(fresh.inSeconds, std::min(old.outSeconds, duration));
    return fresh;
}

QCoro::Task<> Project::applyRelinkedMedia(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                          QUrl url, std::optional<QByteArray> mark, Clip old,
                                          QUuid id) {
    std::optional<Clip> fresh;
    // Only local files are opened.
    if (url.isLocalFile()) {
        try {
            QFuture<Clip> loading = Clip::load(url, mark, id);
            fresh = co_await loading;
        } catch (...) {
        }
    }
    // The project may have gone during the wait. Shared ownership keeps it alive; otherwise the
    // guard reads null and the task ends.
    Project* project = keep ? keep.get() : guard.data();
    if (!project)
        co_return;
    if (!fresh) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Quenlark: relink failed for ") + url.fileName()));
        co_return;
    }
    const Clip relinked = relinkedClip(*fresh, old);
    // The step holds the list with the missing clip still in it, so Undo brings it back.
    project->recordSnapshot(L(QStringLiteral("Relink Clip")));
    // The index is looked up again because clips may have moved or been removed while the file
    // loaded.
    const qsizetype i = project->indexOfClip(id);
    if (i >= 0) {
        project->m_clips[i] = relinked;
        emit project->clipsChanged();
    }
    project->enrichAssetsAsync(id);
    // relinkedClip does not carry over the old reversed copy, which came from the previous file,
    // so a reversed clip is rendered again.
    if (relinked.isReversed)
        project->renderReversedAsync(id);
    project->incrementCompositionToken();
}
