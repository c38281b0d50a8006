#pragma once
// AssetWriter: an H.264 (libx264) QuickTime movie with one video track and no audio, fed
// with decoded frames. Used for the reversed copies of clips: average bit rate given by the
// caller, the encoder's "faster" preset, one thread per core unless told otherwise.
//
// Thread rule: one writer is used by one thread at a time; writers share nothing.
//
// Lifecycle: create() -> addVideoInput() -> startWriting() -> append()... ->
// finishWriting(), or cancelWriting() at any point. The file on disk exists only from
// startWriting() on, and a writer that does not end completed removes it: cancelling,
// a failed finish and destroying an unfinished writer all leave no partial file.
//
// Failures: functions return false (or a status) and leave a text in errorText().
#include <QString>

#include <cstdint>
#include <memory>

namespace av {

class DecodedFrame;

class AssetWriter {
public:
    // Numbered like the platform writer states the logs report.
    enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

    struct VideoSettings {
        int width = 0; // odd sizes are padded by one row or column for the encoder
        int height = 0;
        int64_t averageBitRate = 0; // bit/s; 0 or less is replaced by kDefaultBitRate
        int timescale = 600;        // of the presentation times given to append()
        int frameDuration = 20;     // nominal time between frames, in that timescale
        int threads = 0;            // encoder threads; 0 or less: one per core
        // Clockwise quarter turns (degrees) a player gives the pictures to show them upright:
        // the track's display matrix. 0: none.
        int rotation = 0;
    };
    static constexpr int64_t kDefaultBitRate = 8'000'000;

    ~AssetWriter();
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    // A writer for a QuickTime movie at `path`. Null when the muxer cannot be set up.
    static std::unique_ptr<AssetWriter> create(const QString& path, QString* error = nullptr);

    // Opens the H.264 encoder. False when it refuses the settings.
    bool addVideoInput(const VideoSettings& settings);
    // Creates the file and writes the header. False on failure (the file is removed).
    bool startWriting();
    // Encodes one frame presented at `time` (in the settings' timescale). Frames of another
    // size or pixel format are converted. False when encoding or writing fails.
    bool append(const DecodedFrame& frame, int64_t time);
    // Flushes the encoder and completes the file. A writer that got no frame fails.
    Status finishWriting();
    // Stops writing and removes the partial file.
    void cancelWriting();

    Status status() const;
    QString errorText() const;
    int64_t framesWritten() const;

    struct Impl;

private:
    explicit AssetWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace av
