#pragma once
// What a stream copy cannot change between the pieces of one track: every piece of a copied
// video track shares one chroma layout and bit depth, every piece of a copied audio track one
// codec, sample rate and channel count (a track has one timescale and one decoder setup),
// and of course one codec and picture size. Clips whose keys differ can only be joined by
// re-encoding, whatever their codec settings.
// Pure; any thread.
#include <QString>

namespace av {

class Asset;

struct CopyKeys {
    // Empty when the file has no such stream or the fact is unknown.
    QString video; // codec, coded size, components, chroma subsampling and bit depth of the
                   // first video track, and for HEVC its configuration
    QString audio; // codec, sample rate and channel count of the first audio track

    bool operator==(const CopyKeys&) const = default;
};

CopyKeys copyKeysOf(const Asset& asset);

} // namespace av
