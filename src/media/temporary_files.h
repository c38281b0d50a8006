#pragma once
// The program's own temporary files, and the part file an export is copied into beside its
// destination before it replaces it.
//
// A killed run leaves them behind: export intermediates "quenlark-export-<UUID>.<ext>" (and
// the sibling the movie-box rewrite makes next to one) with the lock file of their run,
// reversed copies "quenlark-reversed-<UUID>.mov" in the system temporary folder, and a hidden
// part file ".quenlark-export-<UUID>.part" beside the destination. They are found again by
// these exact names only; no other file is ever touched, and no file a live process holds.
//
// Thread-safety: the functions keep no state and may run on any thread. Blocking: they list
// and remove files. Failures to remove are ignored (a leftover is tried again next time).
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace TemporaryFiles {

// Whether `fileName` is one of the temporary files named above (not a part file).
bool isOwnTemporaryName(const QString& fileName);

// Whether `fileName` has the part file's name.
bool isPartFileName(const QString& fileName);

// The lock file an export run holds for its intermediate "quenlark-export-<UUID>.<ext>" (and
// the sibling the movie-box rewrite makes): ".quenlark-export-<UUID>.lock" beside it. The
// intermediate itself is removed and written anew by the run, so its own inode cannot carry
// the lock.
QString exportLockPathFor(const QString& intermediatePath);

// Removes the temporary files of this program in `folder` that belong to this user and are
// plain files (not links): an export intermediate whose run is gone (its lock file is there and
// no process holds it) at once, whatever its age; one without a lock file (a reversed copy,
// which its clip reads for as long as the program runs, or an intermediate of an older version)
// once it was last modified more than `maxAge` before `now`; and lock files no run holds.
// Returns how many files went.
int removeStale(const QString& folder, std::chrono::seconds maxAge,
                const QDateTime& now = QDateTime::currentDateTimeUtc());

// At start-up: removeStale on the system temporary folder, with a day as the age, on a
// background thread.
void removeStaleAtStartup();

// Removes the part files in `folder` that no copy holds any longer (a copy locks its part
// file for as long as it writes it, and the lock ends with the process that held it).
// Returns how many.
int removeLeftoverParts(const QString& folder);

// Puts a copy of `source` at `destination` so that a reader sees the old file or the whole
// new one: copies into a locked part file beside the destination, flushes it to the disk and
// renames it over the destination. First removes leftover part files in that folder. On
// failure the destination is as it was and no part file remains; returns the error's text
// (the system's own, e.g. "No space left on device").
std::optional<QString> replaceByCopy(const QString& source, const QString& destination);

} // namespace TemporaryFiles
