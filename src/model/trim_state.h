#pragma once
// Values of a live edge drag that the timeline editor makes and Project stores: the readout
// bubble's data and the source frame the preview shows. Plain values; main thread in practice.
#include <QHashFunctions>
#include <QUrl>
#include <QUuid>

// The live trim readout while an edge of a clip bar is dragged.
struct TrimReadoutInfo {
    // The dragged edge: `in` is the left edge (in point), `out` the right edge (out point).
    enum class Edge { in, out };

    QUuid clipID;
    Edge edge = Edge::in;
    double absoluteClipSeconds = 0; // media time of the dragged edge
    double timelineSeconds = 0;     // timeline time at which that edge sits
    double cursorX = 0;             // x of the dragged edge within its row
    bool hasVideo = false;

    bool operator==(const TrimReadoutInfo&) const = default;
};

inline size_t qHash(TrimReadoutInfo::Edge edge, size_t seed = 0) {
    return qHash(static_cast<int>(edge), seed);
}

// The source frame the preview shows while an edge is dragged.
struct TrimPreviewState {
    QUrl url;                // the trimmed clip's media file
    double assetSeconds = 0; // the time in that file to show

    bool operator==(const TrimPreviewState&) const = default;
};
