#pragma once
// The check of a finished export that reads the file the way a player does.
//
// Counting the samples a file shows says nothing about when it shows them: a file whose
// edits place a piece one frame early has the right count and plays wrong. So this reads
// the file's packets with libavformat as ffmpeg-based players do (the demuxer's own
// edit-list handling, packets it flags as discarded and packets before the start dropped),
// decodes nothing, and compares the presentation times that are left with the timeline's.
//
// Thread-safe for different files. Throws QuenError with the export's mismatch text when the
// file does not play as the timeline says, and with the open failure text when it cannot be
// read at all.
#include "av/composition.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace av::detail {

// Times of one expected track, as `value * num / den` seconds.
struct ExpectedTrack {
    MediaType type = MediaType::video;
    int64_t timeBaseNum = 1;
    int64_t timeBaseDen = kTimescale;
    // Video: the presentation time of every frame slot the timeline shows, once each (any
    // order; they are compared sorted). A packet matches its slot when it is exact in the
    // stream's time base or within half a tick (1/1200 s).
    QList<int64_t> framePts;
    // Audio: where each piece's first sample lies on the timeline (where the export placed
    // it). A kept packet must start within one sample, at the stream's rate as written, of
    // each; for PCM, whose packets may span a piece start, the packets around it must be
    // continuous instead. Kept packets may not overlap.
    QList<int64_t> pieceStarts;
};

// The file's streams are matched to `tracks` in order and there must be as many. With
// `why`, a short developer's description of the first mismatch found goes there (for logs
// and tests; the thrown text is the user's).
void verifyAsPlayed(const QString& path, const QList<ExpectedTrack>& tracks,
                    QString* why = nullptr);

} // namespace av::detail
