#pragma once
// PayloadOutput: the file a passthrough muxer writes, with the sample data written straight
// from the packets in large gathered writes, on a thread of its own.
//
// The muxer writes through an AVIOContext of ours that hands every write over as it comes
// (no buffer in between). When the muxer writes exactly the bytes of the packet it was given,
// that packet is kept and its bytes are written later together with the packets next to it
// in the file (one pwritev for megabytes of samples) while the muxer goes on with the next
// ones. Everything else the muxer writes (the boxes) is written at once, after any sample
// data it would overlap. The file holds exactly what the muxer would have written.
//
// Internal to the passthrough export. Used by one thread (besides its own). Failures are
// FFmpeg error codes (negative), as the muxer passes them on.
#include "av/ffmpeg_util.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace av::detail {

class PayloadOutput {
public:
    PayloadOutput() = default;
    ~PayloadOutput();
    PayloadOutput(const PayloadOutput&) = delete;
    PayloadOutput& operator=(const PayloadOutput&) = delete;

    // Creates (or truncates) `path` and an AVIOContext that writes to it. 0 or an error.
    int open(const QString& path);
    AVIOContext* io() const { return m_io; }

    // av_write_frame(muxer, pkt), keeping the packet when its bytes are to be written later.
    int writeFrame(AVFormatContext* muxer, PacketPtr pkt);

    // Writes everything still pending and closes the file (the AVIOContext goes with it: the
    // muxer must be done with it). 0 or an error.
    int finish();

private:
    struct Piece {
        PacketPtr pkt; // keeps `data` alive
        const uint8_t* data = nullptr;
        int size = 0;
    };
    struct Batch {
        int64_t at = 0; // where its first byte goes
        int64_t bytes = 0;
        std::vector<Piece> pieces;
    };

    static int writeCallback(void* opaque, uint8_t* buf, int size);
    static int64_t seekCallback(void* opaque, int64_t offset, int whence);
    int write(const uint8_t* buf, int size);
    int writeAll(const uint8_t* buf, int64_t size, int64_t at);
    int writeBatch(const Batch& batch);
    // Hands the open batch to the writing thread, waiting while it has enough. 0 or an error.
    int submit();
    // Waits until the writing thread has written everything handed over. 0 or its error.
    int drain();
    void writeLoop();

    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    int64_t m_pos = 0; // where the muxer writes next
    int64_t m_end = 0; // the file's length as the muxer sees it
    const AVPacket* m_expected = nullptr;
    bool m_taken = false; // the muxer wrote m_expected's bytes into m_batch
    Batch m_batch;        // being gathered, not yet handed over

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Batch> m_queue;
    int64_t m_queuedBytes = 0;
    bool m_busy = false;    // the thread is writing a batch
    int64_t m_spanFrom = 0; // the output range that handed-over batches cover at most
    int64_t m_spanTo = 0;
    int m_writeError = 0;
    bool m_stop = false;
    std::thread m_writer;
};

} // namespace av::detail
