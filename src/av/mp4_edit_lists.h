#pragma once
// Edit lists written into a finished MPEG-4 / QuickTime file.
//
// The muxer we use writes at most one edit per track, but a frame-exact copy of several
// trimmed pieces needs one edit per piece: the frames before each in point stay in the file
// (they are needed to decode) and the edits say which span of the media is shown. So the
// export writes the file first and then replaces each track's `edts` box here, sets the
// movie timescale and the track and movie durations to match, and, for fast start, puts
// the `moov` box in front of the media data (fixing the `stco`/`co64` chunk offsets when
// it has to move the data).
//
// Plain file work, no FFmpeg. Not thread-safe for one file; different files are fine.
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace av::mp4 {

// One edit: `segmentDuration` in the movie timescale; `mediaTime` in the track's media
// timescale, or -1 for an empty edit (nothing shown for that long).
struct EditEntry {
    int64_t segmentDuration = 0;
    int64_t mediaTime = -1;
    bool operator==(const EditEntry&) const = default;
};

struct TrackEdits {
    uint32_t trackID = 0;
    QList<EditEntry> edits;
};

// Rewrites the movie box of `path`: the movie timescale becomes `movieTimescale` (every
// duration kept in it is converted), each listed track gets exactly the given edits
// (replacing any it had), its track duration becomes the sum of its edits, and the movie
// duration the longest track. With `fastStart` the movie box ends up before the media data:
// in place when the file has room reserved for it (a `free` box right after it), otherwise
// by rewriting the file through a sibling temporary file and shifting the chunk offsets.
// Returns an error text on failure; the file may then be incomplete (callers delete it).
std::optional<QString> rewriteEditLists(const QString& path, uint32_t movieTimescale,
                                        const QList<TrackEdits>& tracks, bool fastStart);

// The edits of each track of `path` as stored, for checks: track id -> edits, with the movie
// timescale in `movieTimescale`. Empty on any parse failure.
QList<TrackEdits> readEditLists(const QString& path, uint32_t* movieTimescale = nullptr);

// Whether `path` is a fragmented movie (movie fragments after an index that may hold no
// samples), whose sample tables a copy cannot take over as they are. False for files that are
// not MPEG-4 at all.
bool isFragmented(const QString& path);

} // namespace av::mp4
