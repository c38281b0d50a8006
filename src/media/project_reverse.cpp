// Reverse render requests: the one way to ask for the reversed copy of a clip's forward
// range. The request captures everything the renderer needs on the main thread and returns;
// the render runs on the shared pool; its result comes back to the main thread and lands in
// the clip found again by id.
//
// The task holds the project weakly (QPointer, checked after the await), so closing a window
// while a render runs is harmless: the copy stays in the temporary folder, nothing else
// happens. Results are dropped when they no longer fit their clip: the clip is gone, is no
// longer reversed, or now reverses another forward range. A copy of the same range of an
// unchanged source that is still in the temporary folder is used again (see the renderer).
#include "media/reversed_renderer.h"
#include "model/project.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QPointer>

#include <algorithm>

struct Project::ReverseRequest {
    QUuid clipID;
    QUrl source;
    double from = 0;
    double to = 0;
    // The clip's in and out points were its forward range when it asked: a clip the reverse
    // command (or a split) has just reversed. Its copy replaces them by the whole copy. A clip
    // reversed before (opened, pasted, relinked) already counts in copy time and keeps them.
    bool spansForwardRange = true;
    // Asked for while an opened project's clips were stored: the copy restores what the file
    // describes and marks nothing edited.
    bool restoresLoadedState = false;
    // Where a copy of this source and range is kept, and whether one was there when asked.
    QString keptPath;
    bool reuse = false;
};

namespace {

double forwardFrom(const Clip& c) {
    return c.forwardInSeconds.value_or(c.inSeconds);
}
double forwardTo(const Clip& c) {
    return c.forwardOutSeconds.value_or(c.outSeconds);
}

} // namespace

void Project::landReversedRender(const ReverseRequest& request, const QUrl& copy,
                                 double copySeconds) {
    // The copy can be shorter than the range asked for (a range past the end of the media);
    // points never reach beyond it.
    const double length = std::max(request.to - request.from, 0.0);
    const double limit = std::clamp(copySeconds, 0.0, length);
    // Turned forward again (the reverse command, an undo), or reversing another range now:
    // this copy would replace forward points with copy-time ones, or play the wrong range.
    auto fits = [&](const Clip& c) {
        return c.id == request.clipID && c.isReversed && forwardFrom(c) == request.from &&
               forwardTo(c) == request.to;
    };
    auto land = [&](Clip& clip, bool spansForwardRange) {
        clip.reversedURL = copy;
        if (spansForwardRange) {
            clip.inSeconds = 0;
            clip.outSeconds = limit;
        } else {
            clip.inSeconds = std::clamp(clip.inSeconds, 0.0, limit);
            clip.outSeconds = std::clamp(clip.outSeconds, clip.inSeconds, limit);
        }
    };

    // Lists of the history that hold the clip still waiting for its copy (an edit recorded
    // while it rendered, an undone reversal or split) get it too.
    for (auto [stack, changed] : {std::pair{&m_undoStack, &Project::undoStackChanged},
                                  std::pair{&m_redoStack, &Project::redoStackChanged}}) {
        bool any = false;
        for (UndoEntry& entry : *stack) {
            // Read through a const view: entries share their lists, and only a list that gets
            // the copy may detach.
            const QList<Clip>& view = entry.clips;
            for (qsizetype i = 0; i < view.size(); ++i) {
                if (fits(view.at(i)) && !view.at(i).reversedURL) {
                    Clip& c = entry.clips[i];
                    land(c, c.inSeconds == request.from && c.outSeconds == request.to);
                    any = true;
                }
            }
        }
        if (any)
            emit(this->*changed)();
    }

    QList<Clip> clips = m_clips;
    const auto it = std::find_if(clips.begin(), clips.end(),
                                 [&](const Clip& c) { return c.id == request.clipID; });
    if (it == clips.end() || !fits(*it))
        return;
    land(*it, request.spansForwardRange);
    if (request.restoresLoadedState)
        ++m_loadedStateDepth;
    setClips(clips);
    incrementCompositionToken();
    if (request.restoresLoadedState)
        --m_loadedStateDepth;
}

QCoro::Task<> Project::applyReversedRender(QPointer<Project> owner, ReverseRequest request) {
    const std::optional<ReversedRenderer::Copy> copy = co_await ReversedRenderer::reversedCopyAsync(
        request.source, request.from, request.to, request.keptPath, request.reuse);
    if (!copy) {
        qCCritical(reverseLog, "renderReversedMedia returned nil");
        co_return;
    }
    if (!owner)
        co_return;
    owner->landReversedRender(request, copy->url, copy->durationSeconds);
}

void Project::renderReversedAsync(const QUuid& clipID) {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0)
        return;
    requestReversedRender(m_clips.at(i));
}

void Project::requestReversedRender(const Clip& clip) {
    ReverseRequest request;
    request.clipID = clip.id;
    request.source = clip.url;
    request.from = forwardFrom(clip);
    request.to = forwardTo(clip);
    request.spansForwardRange = clip.inSeconds == request.from && clip.outSeconds == request.to;
    request.restoresLoadedState = isApplyingLoadedState();
    // Two look-ups of file metadata, no media work: a copy that is there when asked is reused.
    request.keptPath = ReversedRenderer::keptCopyPath(clip.url, request.from, request.to);
    request.reuse = ReversedRenderer::hasKeptCopy(request.keptPath);
    qCInfo(reverseLog, "%s",
           qUtf8Printable(QStringLiteral("renderReversedAsync dispatched for %1 range=[%2..%3]")
                              .arg(clip.url.fileName(), QString::asprintf("%f", request.from),
                                   QString::asprintf("%f", request.to))));
    // Nothing waits for the task and nothing cancels it; it ends by itself.
    applyReversedRender(QPointer<Project>(this), std::move(request));
}
