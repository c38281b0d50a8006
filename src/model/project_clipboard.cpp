// Copy, cut and paste of clips through the system clipboard. The copy of the composed frame
// at the playhead drives the media pipeline and lives in media/project_frame_copy.cpp.
#include "model/project.h"
#include "model/snapshot.h"
#include "platform/bookmark.h"
#include "platform/error.h"
#include "platform/localization.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>

#include <algorithm>

// Selected clips travel as encoded QuenSnapshotClip records under one clipboard format, which the
// writer and the reader both take from here. Cutting is a copy, a recorded step and a delete, in
// that order. Pasting decodes the records, records its step, works out the time shift and new link
// groups, then hands all of it to a coroutine that loads the media one after another and appends
// each clip as it opens. The history generation read right after the step ties that coroutine to
// it: once history moves on, no further clip lands.
QString Project::clipPayloadMimeType() {
    static const QString type = QStringLiteral("application/x-org.quenlark.Quenlark.clip-payload");
    return type;
}

void Project::copySelection() {
    if (m_selectedClipIDs.isEmpty())
        return;
    QList<Clip> picked;
    for (const Clip& c : m_clips)
        if (m_selectedClipIDs.contains(c.id))
            picked << c;
    // Stable, so clips with equal starts keep their list order. Paste later loads and appends in
    // this order.
    std::stable_sort(picked.begin(), picked.end(), [](const Clip& a, const Clip& b) {
        return a.startOnTimeline < b.startOnTimeline;
    });
    writeClipsToPasteboard(picked);
}

void Project::cutSelection() {
    if (m_selectedClipIDs.isEmpty())
        return;
    copySelection();
    // The step stores the list as it stands now, so it must come before the delete, which gets no
    // name because this step already covers it.
    recordSnapshot(L(QStringLiteral("Cut")));
    deleteSelected(std::optional<QString>());
}

void Project::writeClipsToPasteboard(const QList<Clip>& clips) {
    QList<QuenSnapshotClip> records;
    for (const Clip& c : clips)
        records << QuenSnapshotClip::fromClip(c);
    QByteArray bytes;
    try {
        bytes = encodeClipRecords(records);
    } catch (const QuenError&) {
        return; // a number that cannot be written: the clipboard keeps what it held
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // No parent needed: the clipboard takes ownership in setMimeData.
    auto* data = new QMimeData;
    data->setData(clipPayloadMimeType(), bytes);
    clipboard->setMimeData(data); // replaces every other format on the clipboard
}

std::optional<QList<QuenSnapshotClip>> Project::readClipsFromPasteboard() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasFormat(clipPayloadMimeType()))
        return std::nullopt;
    QList<QuenSnapshotClip> records;
    try {
        records = decodeClipRecords(data->data(clipPayloadMimeType()));
    } catch (const QuenError&) {
        return std::nullopt;
    }
    // Only local files named by an absolute path are ever opened: a payload naming anything
    // else (a relative `file:` name would open against the working folder) is not ours to paste.
    for (const QuenSnapshotClip& r : records) {
        if (!r.url.isValid() || !bookmark::isAbsoluteLocalFile(r.url))
            return std::nullopt;
    }
    return records;
}

void Project::pasteAtPlayhead() {
    const std::optional<QList<QuenSnapshotClip>> records = readClipsFromPasteboard();
    if (!records || records->isEmpty())
        return;
    const quint64 step = recordDeferredSnapshot(L(QStringLiteral("Paste")));
    double earliest = records->first().startOnTimeline;
    for (const QuenSnapshotClip& r : *records)
        earliest = std::min(earliest, r.startOnTimeline);
    const double offset = m_playheadGlobal - earliest;
    QHash<QUuid, int> counts;
    for (const QuenSnapshotClip& r : *records)
        if (r.linkGroupID)
            ++counts[*r.linkGroupID];
    QHash<QUuid, QUuid> groups;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() >= 2)
            groups.insert(it.key(), QUuid::createUuid());
    hydratePastedClips(weak_from_this().lock(), QPointer<Project>(this), *records, offset, groups,
                       step);
}

QCoro::Task<> Project::hydratePastedClips(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                          QList<QuenSnapshotClip> records, double offset,
                                          QHash<QUuid, QUuid> groups, quint64 step) {
    std::optional<QUuid> firstPasted;
    for (const QuenSnapshotClip& r : records) {
        QUrl url = r.url;
        if (r.bookmark)
            if (const std::optional<QUrl> resolved = bookmark::resolve(*r.bookmark))
                url = *resolved;
        bookmark::startAccessing(url);
        Clip clip;
        bool loaded = false;
        try {
            clip = co_await Clip::load(url, r.bookmark, QUuid::createUuid());
            loaded = true;
        } catch (...) {
            // Media that cannot be opened is skipped without a word.
        }
        Project* project = keep ? keep.get() : guard.data();
        if (!project)
            co_return;
        if (!loaded)
            continue;
        clip.inSeconds = r.inSeconds;
        clip.outSeconds = r.outSeconds;
        clip.startOnTimeline = std::max(offset + r.startOnTimeline, 0.0);
        clip.streamMask = r.streamMask.value_or(StreamMask::both);
        clip.linkGroupID.reset();
        if (r.linkGroupID && groups.contains(*r.linkGroupID))
            clip.linkGroupID = groups.value(*r.linkGroupID);
        clip.rateMultiplier = r.rateMultiplier.value_or(1.0);
        clip.isReversed = r.isReversed.value_or(false);
        clip.forwardInSeconds = r.forwardInSeconds;
        clip.forwardOutSeconds = r.forwardOutSeconds;
        // Whatever came while the media loaded (an edit, an undo, a redo), the clip lands in
        // every list after the paste's step, so Undo and Redo of "Paste" keep their meaning.
        bool anywhere = false;
        const bool shown = project->landDeferredPart(step, [&](QList<Clip>& clips) {
            clips << clip;
            anywhere = true;
            return true;
        });
        if (!anywhere)
            continue; // the step can no longer be redone
        if (shown)
            project->enrichAssetsAsync(clip.id);
        else
            project->m_enrichWhenShown.insert(clip.id);
        // The copy lands in the clip also where only the history holds it.
        if (clip.isReversed)
            project->requestReversedRender(clip);
        if (!firstPasted)
            firstPasted = clip.id;
    }
    Project* project = keep ? keep.get() : guard.data();
    if (!project)
        co_return;
    project->landDeferredStep(step, {});
    // Reselect only while the paste is still the newest edit and shown.
    if (firstPasted && project->m_historyGeneration == step)
        project->setSelectedClipID(firstPasted);
    project->incrementCompositionToken();
}
