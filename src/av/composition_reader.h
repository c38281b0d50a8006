#pragma once
// CompositionReader: the one reader of a Composition that the preview, the frame grab and the
// re-encoding export share.
//
// Video: the picture at a composition time is the latest source frame whose timestamp is at or
// before the mapped source time (never the nearest keyframe). Decoders stay open per source
// (a few at a time) and decode forward; they seek only when the wanted frame lies behind them
// or past the next keyframe. Gaps, empty edits, a missing source and a time past the video
// track show a black canvas. A packet that fails to decode is skipped: the last good frame
// stays on screen and reading never stops.
//
// Audio: every audio track is decoded, resampled to kAudioSampleRate interleaved float stereo,
// changed in speed through atempo (pitch kept) where the edit is retimed, and the tracks are
// summed. Gaps, empty edits and missing sources are silence. Each tick is exactly 80 samples,
// so edit boundaries land on exact sample positions.
//
// With a VideoComposition, every picture is placed on a canvas of renderSize, moved by the
// translation of the instruction that covers its time (black where none does).
//
// Thread-safety: one reader is used by one thread at a time; the video calls and the audio
// calls share no state, so one thread may read video while another reads audio. Distinct
// readers are independent. Failures never throw: they show as black frames and silence.
#include "av/composition.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

struct AVFrame;

namespace av {

constexpr int kAudioSampleRate = 48000;
constexpr int kAudioChannels = 2;
constexpr int kSamplesPerTick = kAudioSampleRate / kTimescale; // 80

// What a source file offers, as far as a composition needs it.
struct SourceInfo {
    bool opened = false; // false: the file could not be opened or read
    bool hasVideo = false;
    bool hasAudio = false;
    double durationSeconds = 0;
    QSize videoSize; // as shown, rotation applied
};

// Opens a local file and reports its streams. Blocking; thread-safe; never throws.
SourceInfo probeSource(const QString& path);

struct VideoFrame {
    // Format_RGB32; a black canvas when isBlank; null when atEnd or when `decoded` is set.
    QImage image;
    // The source's frame as decoded (its own size and pixel format, shared with the decoder:
    // read only), in place of `image`; only with setDecodedFrames.
    std::shared_ptr<const AVFrame> decoded;
    double startSeconds = 0; // composition time at which this picture starts to show
    double endSeconds = 0;   // composition time at which the next picture starts
    bool isBlank = true;     // no source picture: a gap, an empty edit or an unreadable source
    bool atEnd = false;      // at or past the composition's end
    int skipped = 0;         // pictures passed over by nextVideoFrame to reach this one
    bool incomplete = false; // the read yielded or was interrupted before reaching the picture
};

class CompositionReader {
public:
    explicit CompositionReader(Composition composition,
                               std::optional<VideoComposition> videoComposition = std::nullopt);
    ~CompositionReader();
    CompositionReader(const CompositionReader&) = delete;
    CompositionReader& operator=(const CompositionReader&) = delete;

    const Composition& composition() const;
    double durationSeconds() const;

    // Raised by another thread to abandon a read in progress; the interrupted call returns a
    // blank frame or stops filling audio early. Set before reading starts.
    void setInterrupt(std::function<bool()> interrupt);

    // Pictures are scaled down (never up, aspect kept) to fit `limit` as they are converted; an
    // empty size, the default, gives them at full size. Ignored with a video composition, whose
    // canvas is laid out in full-size pixels.
    void setPictureLimit(QSize limit);

    // For a reader that wants the sources' own pixels: a picture that is shown as decoded (no
    // turn, no video composition, no picture limit) and whose frame `take` accepts comes in
    // VideoFrame::decoded and is not converted to RGB at all. Unset, the default, every picture
    // is converted. Set before reading starts.
    void setDecodedFrames(std::function<bool(const AVFrame&)> take);

    // The threads each video decoder uses; 0, the default, one a core up to eight. Set before
    // reading starts.
    void setDecoderThreads(int threads);

    // Keeps up to `bytes` of the frames decoded around the last position, so that a position
    // among them (a step back, say) is answered without decoding; 0, the default, keeps none.
    // The answers are the same frames either way.
    void setFrameCache(qint64 bytes);

    // With the frame cache on, whether the pictures no other picture refers to are left
    // undecoded on the way to an exact frame well after them (quicker; they are then not
    // cached, so a step back among them decodes again). On by default; off suits stepping
    // backward.
    void setSkipping(bool skip);

    // Asked between decoded frames on the way to a picture: true stops there, keeping what has
    // been decoded, and the call returns as an interrupted one does; asked again it goes on from
    // there. Set before reading starts, like the interrupt, which abandons the work instead.
    void setYield(std::function<bool()> yield);

    // Decodes into the frame cache, and converts, the pictures of [fromTicks, toTicks) that it
    // lacks, without changing where sequential reading stands. Returns false when it yielded or
    // was interrupted; true when the pictures are there or no more fit (at once without a cache).
    bool fillCache(int64_t fromTicks, int64_t toTicks);

    // The picture shown at `ticks` (1/600 s). Positions sequential reading there.
    VideoFrame videoFrameAt(int64_t ticks);

    // A picture near `ticks` that is at hand, for showing while the exact one is still to be
    // decoded: with side < 0 the latest one at or before the picture at `ticks`, with side > 0
    // the earliest one at or after it; the exact picture when it is cached or decoded already.
    // It comes from the frame cache or the decoder's current frame, or, with `keyframe`, from a
    // keyframe of that side when that is nearer (one seek and one frame decoded). With `from`
    // not negative (the time of the picture shown now), it lies between that and `ticks`.
    // Nothing when none lies there within the edit at `ticks`. Positions sequential reading
    // there, like videoFrameAt.
    std::optional<VideoFrame> nearbyFrame(int64_t ticks, int side, bool keyframe,
                                          int64_t from = -1);

    // The picture after the one last returned (the first picture when nothing was read).
    // Pictures that end at or before `notBeforeSeconds` are decoded but not converted and
    // counted in `skipped`, so a late reader catches up cheaply.
    VideoFrame nextVideoFrame(double notBeforeSeconds = -std::numeric_limits<double>::infinity());

    // Size of the black canvas: the video composition's render size, else the largest video
    // among the sources (16 x 16 when there is none).
    QSize canvasSize();

    // The first source that failed while pictures were read, or empty: one that could not be
    // opened or read, a picture that could not be decoded, or pictures that ended before both
    // their edit and the source's own stream did (the last picture stays in their place).
    // What is shown does not change; an export must not pass such a run for complete.
    QString videoFault() const;
    // The same for sound: a source that failed, or whose sound ended early (silence instead).
    QString audioFault() const;

    // Positions audio reading at `ticks`.
    void seekAudio(int64_t ticks);

    // Writes up to `frames` interleaved stereo float frames of the mix from the audio position
    // and advances it. Returns the frames written: fewer only at the composition's end (0
    // there) or when interrupted.
    int readAudio(float* out, int frames);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace av
