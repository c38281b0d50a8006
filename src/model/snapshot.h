#pragma once
// The project file: QuenSnapshot (one per file) and QuenSnapshotClip (one per clip, also the
// element of the clip clipboard payload), and their JSON form.
//
// Form: one JSON object; member names are the field names; doubles are JSON numbers, `version` a
// JSON integer, UUIDs upper-case hyphenated text (read in either case), URLs their fully encoded
// text, bookmarks padded standard Base64. Absent optionals are left out; a missing member or null
// reads as absent. Unknown members are ignored and not kept. The file is written pretty-printed
// with members sorted by name, "/" escaped.
//
// Thread-safety: plain values and pure functions; use from any thread.
// Failures: every encode/decode function throws QuenError. Encoding refuses a number that is not
// finite and names it; decoding names the member that is wrong. Nothing is partly decoded.
#include "model/clip.h"
#include "model/small_clip_mode.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <optional>

struct QuenSnapshotClip {
    QUuid id;
    QUrl url;
    std::optional<QByteArray> bookmark;
    double inSeconds = 0;
    double outSeconds = 0;
    double startOnTimeline = 0;
    std::optional<StreamMask> streamMask;
    std::optional<QUuid> linkGroupID;
    std::optional<double> rateMultiplier;
    std::optional<bool> isReversed;
    std::optional<double> forwardInSeconds;
    std::optional<double> forwardOutSeconds;

    bool operator==(const QuenSnapshotClip& other) const = default;

    // The record of a clip, by the rule the project file and the clipboard share: mask left out
    // when `both`, rate left out within 0.0001 of 1, `isReversed` only when true.
    static QuenSnapshotClip fromClip(const Clip& clip);
};

struct QuenSnapshot {
    qint64 version = 1;
    QList<QuenSnapshotClip> clips;
    double playheadGlobal = 0;
    double zoomFactor = 1.0;
    std::optional<bool> preferLossless;
    std::optional<SmallClipMode> smallClipMode;
    std::optional<double> cropInsetTop;
    std::optional<double> cropInsetLeading;
    std::optional<double> cropInsetTrailing;
    std::optional<double> cropInsetBottom;

    bool operator==(const QuenSnapshot& other) const = default;
};

// The timeline's zoom range. A file written by hand or by another build may hold any number;
// it is read into this range, and a zoom that is not finite reads as the upper bound.
inline constexpr double kZoomFactorMin = 0.25;
inline constexpr double kZoomFactorMax = 12.0;
double zoomFactorFromFile(double zoom);

// The project file's bytes: pretty-printed, members sorted. Throws QuenError naming the first
// number that is not finite.
QByteArray encodeSnapshot(const QuenSnapshot& snapshot);

// Reads a project file; its zoom is brought into range (zoomFactorFromFile). Throws QuenError when the bytes are not JSON, a required member is missing
// or null, a member has the wrong JSON type, an enumeration holds another string, or a UUID, URL
// or Base64 text is malformed.
QuenSnapshot decodeSnapshot(const QByteArray& bytes);

// The clipboard payload: a compact JSON array of records, members in declaration order.
QByteArray encodeClipRecords(const QList<QuenSnapshotClip>& records);

// Reads a clipboard payload (a JSON array of records) by the same rules as decodeSnapshot.
QList<QuenSnapshotClip> decodeClipRecords(const QByteArray& bytes);
