#pragma once
// ImageGenerator: still frames of an Asset's first video track as QImage.
//
// A request names a time and how far before and after it the frame may lie. With both
// tolerances 0 the result is the exact frame shown at that time: the latest frame whose
// presentation time is not after it (the first frame for a time before it, the last frame for
// a time past the end). With a window the generator seeks to the keyframe before the window and
// returns the first frame it decodes inside the window, which is much cheaper. The default
// tolerances are unbounded: the keyframe at or before the time.
//
// The image is scaled down (never up) to fit the maximum size with the display aspect kept,
// after the track's rotation when rotation is applied.
//
// Failure: imageAt returns a null QImage (bad time, no video, decode error, too slow); it never
// throws. Threads: like its Asset, one thread at a time; the Asset must outlive the generator.
#include <QImage>
#include <QSize>

#include <cstdint>
#include <limits>
#include <memory>

namespace av {

class Asset;

class ImageGenerator {
public:
    explicit ImageGenerator(Asset& asset);
    ~ImageGenerator();
    ImageGenerator(const ImageGenerator&) = delete;
    ImageGenerator& operator=(const ImageGenerator&) = delete;

    // Both dimensions positive; an empty size means the display size.
    void setMaximumSize(QSize size);
    // Rotates by the track's display rotation (quarter turns).
    void setAppliesRotation(bool apply);
    // Seconds, not negative; infinity is allowed. Other values leave the setting unchanged.
    void setTolerance(double before, double after);
    // Decoding threads (at least 1; 2 by default). Takes effect before the first request only.
    void setDecoderThreads(int threads);

    // How far before `seconds` (with the tolerances set) a request for it starts decoding: the
    // media time from the keyframe it seeks to up to the first frame it may take, read off the
    // container's index without reading the file. 0 when the index does not tell. Callers that
    // make many frames hand out the longest requests first.
    double leadIn(double seconds) const;
    // The same stretch as the bytes of its packets (over at most the first thousand or so),
    // which tell its decoding cost better where pictures differ in weight from one GOP to the
    // next. 0 when the index does not tell.
    int64_t leadInBytes(double seconds) const;

    // The frame for `seconds` of media time, or a null image. `actualSeconds`, when given,
    // receives the media time of the frame returned.
    QImage imageAt(double seconds, double* actualSeconds = nullptr);

    static constexpr double kUnbounded = std::numeric_limits<double>::infinity();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace av
