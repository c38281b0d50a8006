#pragma once
// Layer src/av: the media engine on FFmpeg (assets, frame generators, compositions and their
// reader, the player, export sessions, asset readers and writers). The only folder that
// includes FFmpeg headers; its interfaces speak Qt types and rational ticks. Threads: each object
// on one thread at a time; the player reports on the main thread. Includes platform/ only.
//
// Asset: one opened media file and the facts the editor needs about it.
//
// Only local regular files are opened: anything that is not a file: URL (or a file: URL that
// names another host) is refused before FFmpeg sees it, FFmpeg is limited to its file protocol,
// decoders are capped by a pixel count, and every blocking FFmpeg call on the file is bounded by
// an interrupt callback with a deadline, so no input can make an open or a read hang.
//
// Failure: the constructor throws QuenError with a text that names the file and the reason
// (missing, unreadable, empty, not a movie or audio container, encrypted, unknown duration, too
// slow). A constructed Asset is complete: its facts never change and their accessors never fail.
//
// Threads: an Asset and everything that reads through it (ImageGenerator, readers) belong to one
// thread at a time; use one Asset per thread. Different Assets, also on the same file, are
// independent.
#include "av/composition.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVCodecParameters;

namespace av {

struct Rational {
    int num = 0;
    int den = 1;
    double toDouble() const { return den ? double(num) / den : 0.0; }
};

// A big-endian four-character code as one number: 'avc1' is 0x61766331.
constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

struct AssetTrack {
    int streamIndex = -1;
    MediaType type = MediaType::video;
    // Video: the display size before rotation (sample aspect applied to the width). Audio: 0x0.
    QSize naturalSize;
    // Video: clockwise quarter turns the display matrix asks for, in degrees 0, 90, 180, 270.
    int rotation = 0;
    // The codec's four-character code, the same for a codec in any container, except that a
    // QuickTime or MP4 video track gives its sample entry's own code (hev1, avc3); 0 when
    // unknown.
    uint32_t subtype = 0;
    // Video: average frame rate, else the container's base rate; 0 when unknown. Audio: 0.
    double nominalFrameRate = 0;
    Rational timeBase;
};

class Asset {
public:
    // Opens a file: URL. Throws QuenError on failure (see the top of this file).
    explicit Asset(const QUrl& url);
    // Opens a local path; the string is always a path, never a URL or an FFmpeg protocol.
    explicit Asset(const QString& localPath);
    // Opens the file of `opened` again, for another thread, with its facts: the streams are not
    // analysed again (which decodes pictures: tens of milliseconds for high-rate video). For an
    // MP4 or QuickTime file whose header still gives the same streams; any other file is opened
    // in full. Only the facts of `opened` are read: while nothing reads through it, several
    // threads may open it again at the same time. Throws like the other constructors.
    struct SameFile {};
    Asset(const Asset& opened, SameFile);
    ~Asset();
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

    const QString& path() const;
    // Seconds, finite and not negative.
    double durationSeconds() const;
    // The container time that is media time 0, in seconds (0 when the container has none).
    double startSeconds() const;

    // Video and audio tracks in stream order. Cover art (attached pictures) is not video.
    const QList<AssetTrack>& tracks() const;
    QList<AssetTrack> tracks(MediaType type) const;
    // The first track of a type, or nullptr.
    const AssetTrack* firstTrack(MediaType type) const;

    // Decode timestamps (in the track's time base, ascending) of the track's keyframes, read
    // from the container's sample index; when the container keeps no complete index, packets
    // are scanned once (and the read position goes back to the start). Empty for an unknown
    // stream or a failed scan. Not const: it may read the file.
    QList<int64_t> keyframeTimestamps(int streamIndex);

    // For code inside src/av/ only. The parameters stay owned by the Asset; nullptr for an
    // unknown stream.
    const AVCodecParameters* codecParameters(int streamIndex) const;
    AVFormatContext* formatContext() const;

    // Bounds the blocking FFmpeg calls that follow: once `milliseconds` have passed from now
    // they fail with AVERROR_EXIT. Readers set it per request and clear it (0) afterwards.
    void setTimeLimit(int milliseconds);
    bool timedOut() const;

    // The largest picture any decoder of this asset accepts, in pixels.
    static constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace av
