#pragma once
// The reversed media renderer: writes a new movie that plays a range of a source file's
// video backwards. One H.264 video track in a QuickTime movie, no audio, named
// "quenlark-reversed-<UUID>.mov" in the system temporary folder.
//
// The range is divided into windows of at most 2 s (shorter when 2 s of frames would take more than
// two thirds of the memory budget), which the log reports. Frames are decoded in runs taken from
// the range's end towards its start, each written in reverse order on a fixed frame step while the
// next run is decoded. A run holds what the memory budget holds, and starts at a keyframe wherever
// it can reach back to one (the packet times, read first, say where they are), so that only a group
// of pictures longer than the budget is decoded more than once, and pictures before a run are
// decoded only when others are predicted from them. Three readers of the source, one decoder thread
// each, take the runs in turn: while one fills its run, the others decode their way up to the
// starts of the next ones. Runs hold decoded frames in the decoder's own format and own memory,
// which later pictures reuse; runs are shortened when their pictures take more than estimated, so
// memory stays bounded whatever the source.
//
// Thread rule: blocking; call it on a background thread. Renders share nothing, so several
// may run at once; the asynchronous form runs them on a pool of their own, a few at a time,
// since each takes most of a gigabyte and several cores.
//
// Failures: every failure is logged on the "reverse" category and yields none; nothing is
// thrown, and no partial file is left behind. A copy that is returned belongs to the caller.
#include <QFuture>
#include <QThreadPool>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace ReversedRenderer {

struct Copy {
    QUrl url;
    // Length of the written copy: frames written times the frame step.
    double durationSeconds = 0;
};

struct Options {
    // Most decoded-frame memory a render holds at once: the run being written and the one
    // being read meanwhile share it.
    int64_t frameMemoryBudget = int64_t(172) * 1024 * 1024;
};

// Renders [fromSeconds, toSeconds] of `source` reversed (clamped to the media).
std::optional<Copy> renderReversedMedia(const QUrl& source, double fromSeconds, double toSeconds,
                                        const Options& options = {});

// The same on the renders' own pool: requests beyond its slots wait for a free one.
QFuture<std::optional<Copy>> renderReversedMediaAsync(const QUrl& source, double fromSeconds,
                                                      double toSeconds);

// Reuse of copies. A render is also kept under a name made from the source file's identity
// (device and inode), size and modification time and the range, so that asking again for the
// same range of an unchanged source (a reopened project asks for every reversed clip) finds
// that copy rather than making another, and a changed source never finds an old one. Kept
// copies have the same name form as other copies, so the stale-file cleanup removes them once
// unused for its age; a reuse renews their modification time.

// The kept copy's path for that source and range; empty when the source cannot be looked at.
// Any thread; blocking (one stat).
QString keptCopyPath(const QUrl& source, double fromSeconds, double toSeconds);

// Whether a file that can be taken for a kept copy is at `path`: a plain file of this user,
// not a link. Any thread; blocking (one lstat).
bool hasKeptCopy(const QString& path);

// On the renders' pool. With `reuse`, the copy at `keptPath` when it opens as a movie with
// video, its modification time renewed. Otherwise (or when it does not open) a new render,
// which also becomes the copy at `keptPath` when no file is there and the source is still the
// one that path was made for. An empty `keptPath` just renders. No file is ever removed or
// replaced here.
QFuture<std::optional<Copy>> reversedCopyAsync(const QUrl& source, double fromSeconds,
                                               double toSeconds, const QString& keptPath,
                                               bool reuse);

// Renders that run at once on a machine with `cores` cores and `memoryBytes` of memory: at
// least 1, at most 4.
int renderSlots(int cores, int64_t memoryBytes);

// The pool the asynchronous renders run on.
QThreadPool& renderPool();

} // namespace ReversedRenderer
