#pragma once
// AssetReader: decoded video frames or audio samples of one local media file.
//
// Thread rule: a reader is used by one thread at a time; separate readers share nothing,
// so several may run at once on different threads. Frames handed out (DecodedFrame) are
// immutable and may move to other threads.
//
// Video is read over a time range: the reader seeks to the keyframe at or before the
// range start, decodes forward and hands over the frames in the decoder's own pixel
// format (no conversion, so a held frame costs what the decoder allocated for it).
// Audio is read over the whole first audio track as signed 16-bit interleaved samples
// at the track's own rate and channel count.
//
// Failures: open() returns null with a text; reads return a ReadStatus and leave a text
// in errorText(). Nothing throws.
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace av {

class AssetWriter;

// One decoded picture. Copies share the pixels; the last copy frees them.
class DecodedFrame {
public:
    DecodedFrame();
    ~DecodedFrame();
    DecodedFrame(const DecodedFrame&);
    DecodedFrame& operator=(const DecodedFrame&);
    DecodedFrame(DecodedFrame&&) noexcept;
    DecodedFrame& operator=(DecodedFrame&&) noexcept;

    bool isNull() const { return !m_data; }
    QSize size() const;
    // Bytes of pixel memory this frame keeps alive.
    int64_t byteSize() const;
    // Presentation time in asset seconds (0 is the start of the file's timeline).
    double seconds() const;
    // The presentation time in the track's own units: orders the frames of one track exactly.
    int64_t timestamp() const;
    // -1, 0 or 1 as the presentation time is before, at or after `time` (1/timescale s),
    // compared exactly as readVideo compares it with a range's bounds.
    int compareTime(int64_t time, int timescale) const;

    struct Data;

private:
    friend class AssetReader;
    friend class AssetWriter;
    // The decoder's picture, for the writer inside the media layer.
    const void* nativeFrame() const;
    std::shared_ptr<Data> m_data;
};

struct VideoTrackInfo {
    QSize size;                     // coded picture size; empty when unknown
    std::optional<float> frameRate; // nominal rate; none when the file does not say
    int64_t bitRate = 0;            // estimated data rate in bit/s; 0 when unknown
    int64_t bytesPerFrame = 0;      // memory of one decoded picture in the native format
    int rotation = 0; // clockwise quarter turns (degrees) the display matrix asks for
};

struct AudioTrackInfo {
    int sampleRate = 0;
    int channels = 0;
    double durationSeconds = 0; // of the track when known, else of the file
};

// What readVideo delivers before the range start.
enum class Lead {
    none,         // nothing: frames from the start on
    frameAtStart, // the frame on screen at the start, when none begins exactly there
    fromKeyframe, // every frame decoded from the keyframe at or before the start
};

enum class ReadStatus {
    completed,          // the range (or the track) was read to its end
    stopped,            // the sink asked to stop
    noTrack,            // the file has no track of that kind
    decoderUnavailable, // no decoder for the track's codec, or it cannot be created
    decoderRejected,    // the decoder refused the track's parameters
    seekFailed,         // the range start could not be reached
    failed,             // reading or decoding failed on the way
};

class AssetReader {
public:
    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    // Opens a local file (no other protocol). Null when it is missing, unreadable, not
    // media, or has a duration that is unknown or not finite; *error then says why.
    static std::unique_ptr<AssetReader> open(const QString& path, QString* error = nullptr);

    double durationSeconds() const;
    // The first video track that is a real picture stream (cover art is not video).
    std::optional<VideoTrackInfo> video() const;
    std::optional<AudioTrackInfo> audio() const;

    // Frames of the first video track whose presentation time t satisfies
    // start <= t < end (times in 1/timescale s), in presentation order, preceded by what
    // `lead` asks for; an end of kToEnd reads to the end of the stream. The reader's one
    // decoder serves every call, flushed at its start. The sink returns false to stop. Of the
    // lead, pictures presented before `referencedBefore` are decoded only when other pictures
    // are predicted from them (for the codecs that mark them; others decode every picture): a
    // caller that only decodes them to get on needs the rest, and does not get the others.
    using FrameSink = std::function<bool(DecodedFrame&&)>;
    static constexpr int64_t kToEnd = INT64_MAX;
    static constexpr int64_t kAllPictures = INT64_MIN;
    ReadStatus readVideo(int64_t start, int64_t end, int timescale, Lead lead,
                         const FrameSink& sink, int64_t referencedBefore = kAllPictures);

    // Where the first video track's pictures are, without decoding them: the presentation
    // times of its packets from the keyframe at or before `start` on, up to `end` (kToEnd: the
    // end of the stream), and those of its keyframes, both sorted and in 1/timescale s rounded
    // down. None when the packets cannot be read. A reader uses it to plan reads that start at
    // keyframes; what it reports decides no picture's content.
    struct PacketTimes {
        std::vector<int64_t> pictures;
        std::vector<int64_t> keyframes;
    };
    std::optional<PacketTimes> videoPacketTimes(int64_t start, int64_t end, int timescale);

    // Every sample of the first audio track, signed 16-bit interleaved, in order. The sink
    // receives `count` samples (all channels counted) and must not keep the pointer.
    using SampleSink = std::function<void(const int16_t* samples, int64_t count)>;
    ReadStatus readAudio(const SampleSink& sink);

    // How later video reads decode: `threads` decoder threads (0: one per core), and with
    // `separatePictures` every picture in memory of its own. Pooled pictures (the default) are
    // cheapest to recycle but stay allocated until every picture of their read is gone; a
    // caller that keeps pictures long and drops them one by one gets the memory back as it goes.
    // Separate pictures dropped are kept for the next ones (of every later read) while the
    // pictures in use and those kept stay within `keptPictureBytes`; beyond it they are unmapped.
    // A caller that knows how much it holds at most gives about that, and then decoding costs no
    // new memory once it has reached that.
    void setVideoDecoding(int threads, bool separatePictures, int64_t keptPictureBytes = 0);
    // Video reads decode as `other`'s do, with its thread count, into the same pictures kept
    // (so that the limit holds for both readers together). Either reader may go first.
    void shareVideoDecoding(const AssetReader& other);

    QString errorText() const;

    struct Impl;

private:
    explicit AssetReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace av
