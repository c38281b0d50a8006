// Audio link and unlink: a both-streams clip becomes a video half and an audio partner sharing
// a link group, and such a pair becomes one clip again.
#include "model/project.h"

#include "platform/localization.h"

#include <QCoroFuture>

namespace {

bool isLinked(const Clip& c) {
    return c.streamMask == StreamMask::both && c.hasVideo && c.hasAudio;
}

} // namespace

ClipLinkState Project::linkState(const QUuid& clipID) const {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0)
        return ClipLinkState::none;
    const Clip& c = m_clips.at(i);
    if (isLinked(c))
        return ClipLinkState::linked;
    return c.linkGroupID ? ClipLinkState::unlinked : ClipLinkState::none;
}

void Project::toggleLinkAV(const QUuid& clipID) {
    switch (linkState(clipID)) {
    case ClipLinkState::linked:
        unlinkAV(clipID);
        break;
    case ClipLinkState::unlinked:
        relinkAV(clipID);
        break;
    case ClipLinkState::none:
        break;
    }
}

void Project::unlinkAV(const QUuid& clipID) {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0 || !isLinked(m_clips.at(i)))
        return;
    const quint64 step = recordDeferredSnapshot(L(QStringLiteral("Unlink Audio")));
    createAudioPartner(weak_from_this().lock(), QPointer<Project>(this), m_clips.at(i),
                       QUuid::createUuid(), step);
}

QCoro::Task<> Project::createAudioPartner(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                          Clip original, QUuid groupID, quint64 step) {
    std::optional<Clip> loaded;
    try {
        // The clip's own file; access to it was started when it was imported or opened.
        loaded = co_await Clip::load(original.url, original.bookmark, QUuid::createUuid());
    } catch (...) {
        // Nothing changes; the recorded step stays.
    }
    Project* project = keep ? keep.get() : guard.data();
    if (!project)
        co_return;
    if (!loaded) {
        project->landDeferredStep(step, {});
        co_return;
    }
    // Whatever came while the partner loaded (another step, an undo), the unlink lands in
    // every list after its step.
    project->landDeferredStep(
        step, [&](QList<Clip>& clips) { return unlinkIn(clips, original.id, groupID, *loaded); });
}

bool Project::unlinkIn(QList<Clip>& clips, const QUuid& clipID, const QUuid& groupID,
                       const Clip& loaded) {
    qsizetype i = -1;
    for (qsizetype j = 0; j < clips.size() && i < 0; ++j)
        if (clips.at(j).id == clipID)
            i = j;
    if (i < 0)
        return false;
    // Work from the clip as it is in that list: changes that record no step (a live drag,
    // enrichment) may have come while the partner loaded, and they survive.
    const Clip current = clips.at(i);
    if (!isLinked(current))
        return false;

    Clip video = current;
    video.streamMask = StreamMask::videoOnly;
    video.linkGroupID = groupID;

    Clip partner = loaded;
    partner.inSeconds = current.inSeconds;
    partner.outSeconds = current.outSeconds;
    partner.startOnTimeline = current.startOnTimeline;
    partner.streamMask = StreamMask::audioOnly;
    partner.linkGroupID = groupID;
    partner.waveform = current.waveform;
    partner.waveformPeaks = current.waveformPeaks;
    partner.filmstrip.clear();
    // The partner plays at the clip's rate, so it spans what the video spans.
    partner.rateMultiplier = current.rateMultiplier;
    if (current.isReversed && current.reversedURL && current.forwardOutSeconds) {
        // The video's in and out count in its reversed copy (time 0 at the forward out point);
        // the audio plays forward over the same stretch of the forward file.
        const double f1 = *current.forwardOutSeconds;
        const double f0 = current.forwardInSeconds.value_or(0.0);
        partner.inSeconds = std::max(f1 - current.outSeconds, std::min(f0, f1));
        partner.outSeconds = std::min(f1 - current.inSeconds, f1);
    }

    clips[i] = video;
    clips.insert(i + 1, partner);
    return true;
}

void Project::relinkAV(const QUuid& clipID) {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0 || !m_clips.at(i).linkGroupID)
        return;
    const QUuid group = *m_clips.at(i).linkGroupID;
    QList<qsizetype> members;
    for (qsizetype j = 0; j < m_clips.size(); ++j) {
        if (m_clips.at(j).linkGroupID == group)
            members.append(j);
    }
    if (members.size() != 2)
        return;
    // Only a picture and its sound make one clip again; two audio halves (or any other pair)
    // merged into a both-streams clip would play a picture nobody kept.
    const Clip& first = m_clips.at(members.at(0));
    const Clip& second = m_clips.at(members.at(1));
    const Clip* video = nullptr;
    const Clip* audio = nullptr;
    for (const Clip* c : {&first, &second}) {
        if (c->streamMask == StreamMask::videoOnly && !video)
            video = c;
        else if (c->streamMask == StreamMask::audioOnly && !audio)
            audio = c;
    }
    if (!video || !audio)
        return;

    recordSnapshot(L(QStringLiteral("Re-link Audio")));
    Clip merged = *video;
    merged.streamMask = StreamMask::both;
    merged.linkGroupID.reset();
    const QUuid videoID = video->id;
    const QUuid audioID = audio->id;
    // The merged clip takes the video half's place among the clips that stay, so no other
    // clip changes its stacking against it, wherever the audio half stood.
    QList<Clip> next;
    qsizetype at = -1;
    for (const Clip& c : m_clips) {
        if (c.id == videoID)
            at = next.size();
        if (c.linkGroupID != group)
            next.append(c);
    }
    next.insert(at, merged);
    setClips(next);

    const std::optional<QUuid> selected = selectedClipID();
    if (selected && (*selected == videoID || *selected == audioID))
        setSelectedClipID(merged.id);
    incrementCompositionToken();
}
