#pragma once
// What a stream copy cannot change between the pieces of one track: every piece of a copied
// video track shares one chroma layout and bit depth, every piece of a copied audio track one
// codec, sample rate and channel count (a track has one timescale and one decoder setup),
// and of course one codec and picture size. Clips whose keys differ can only be joined by
// re-encoding, whatever their codec settings.
// Pure; any thread.
#include <QByteArray>
#include <QString>

struct AVStream;

namespace av {

class Asset;

struct CopyKeys {
    // Empty when the file has no such stream or the fact is unknown.
    QString video; // codec, coded size, components, chroma subsampling and bit depth of the
                   // first video track, for HEVC its configuration, its display matrix, and
                   // for H.264 and HEVC the NAL length size and H.264's lossless coding
    QString audio; // codec, sample rate and channel count of the first audio track

    bool operator==(const CopyKeys&) const = default;
};

CopyKeys copyKeysOf(const Asset& asset);

// Whether the stream shows its pictures turned otherwise than a track whose first piece has
// the display matrix `firstMatrix` (as stored; empty for none). A matrix that turns nothing is
// the same as none.
bool turnsOtherwise(const QByteArray& firstMatrix, const AVStream* stream);

} // namespace av
