#pragma once
// The probe path as an import and its enrichment walk it: the file is opened and probed
// (facts and thumbnail), then its filmstrip and waveform peaks are made. Shared by the media
// fuzz target and the test that replays its finds, so both drive exactly the same calls.
#include "media/waveform.h"
#include "model/clip.h"
#include "platform/error.h"

#include <QString>
#include <QUrl>
#include <QUuid>

namespace fuzzsteps {

// Peaks asked of the waveform: enough to cut any input into many runs, few enough to stay fast.
constexpr int kPeakCount = 800;

// Whether the probe opened the file. Failures must be a QuenError or an empty result; anything
// else (a crash, a sanitizer report, another exception) is a fault.
inline bool probeMediaFile(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    Clip clip;
    try {
        clip = Clip::probe(url, std::nullopt, QUuid::createUuid());
    } catch (const QuenError&) {
        return false;
    }
    if (clip.hasVideo)
        Clip::generateFilmstrip(url, clip.fullDurationSeconds);
    if (clip.hasAudio)
        Waveform::extractPeaks(url, kPeakCount);
    return true;
}

} // namespace fuzzsteps
