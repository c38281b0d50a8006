#pragma once
// Where FFmpeg's own messages go. A desktop program prints only warnings and errors: libx264's
// statistics after every encode, the encoders' and muxers' progress notes and the like are
// info-level chatter and are dropped; warnings and errors reach Qt's message handler as
// qWarning lines (so a test's handler sees them too), one per line with FFmpeg's
// "[name @ address]" prefix. Included only by src/av/.

struct AVFormatContext;
struct AVPacket;

namespace av {

// Installs the forwarding for the process. Idempotent and safe from any thread; every file that
// includes ffmpeg_util.h calls it once at start-up, before any file is opened.
bool forwardFFmpegLog();

// While it lives, what FFmpeg says on this thread is not printed whenever `fmt`'s interrupt is
// raised: work that a newer request abandons (an open, a probe of the streams, a read) leaves
// FFmpeg complaining about data it did not get to see, which is no fault of the file.
class QuietWhenInterrupted {
public:
    explicit QuietWhenInterrupted(AVFormatContext* fmt);
    ~QuietWhenInterrupted();
    QuietWhenInterrupted(const QuietWhenInterrupted&) = delete;
    QuietWhenInterrupted& operator=(const QuietWhenInterrupted&) = delete;

private:
    AVFormatContext* m_previous;
};

// av_read_frame for readers that a newer request interrupts. A read the interrupt stops in
// the middle of a packet leaves the demuxer a packet short, which it hands out marked corrupt
// (and it, its parser and the decoder say so): such a packet is dropped and the read reports
// AVERROR_EXIT, quietly. A packet cut short by the file itself still comes out as it is.
int readInterruptible(AVFormatContext* fmt, AVPacket* pkt);

} // namespace av
