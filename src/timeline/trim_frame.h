#pragma once
// The source frame of a trimmed edge: which file and time show what the clip plays there, and
// the small asynchronous grab of that frame for the trim readout bubble.
//
// Threads: playedFrame() is pure. grab() may be called from the main thread only; the decode
// runs on the shared pool and the future's result is read back on the main thread. A grab
// never throws: every failure gives none.
#include "model/clip.h"
#include "model/trim_state.h"

#include <QFuture>
#include <QImage>
#include <QUrl>

#include <functional>
#include <optional>

namespace TrimFrame {

// Largest size of a grabbed frame; the frame is scaled down to fit, aspect kept.
inline constexpr QSize kMaxSize{320, 180};
// How far before and after the time the grabbed frame may lie.
inline constexpr double kTolerance = 0.1;

// The file and time whose frame the clip plays at its source time `seconds`. A forward clip
// plays its own file there. A reversed clip counts its in and out points in the reversed copy,
// which runs from the forward out point backwards: its frame at t is the copy's at t, or,
// until the copy is ready, the forward file's at forwardOut - t (never before 0).
TrimPreviewState playedFrame(const Clip& clip, double seconds);

// Grabs the frame of the file at the time (a time below 0 or not a number counts as 0), at most
// kMaxSize, rotation applied, within kTolerance. `stillWanted` is asked on the pool before the
// decode starts; when it answers false the grab gives none at once (a newer request replaced
// it, so its result would be dropped anyway).
using Request = std::function<QFuture<std::optional<QImage>>(const QUrl& url, double seconds,
                                                             std::function<bool()> stillWanted)>;
QFuture<std::optional<QImage>> grab(const QUrl& url, double seconds,
                                    std::function<bool()> stillWanted);

// The grab the bubble uses; tests install one whose futures they finish themselves. An empty
// function restores grab().
void setRequest(Request request);
const Request& request();

} // namespace TrimFrame
