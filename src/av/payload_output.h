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
// A packet can also come with the place of its bytes in a source file: when the muxer writes
// them as they are, they are copied from that file, runs of them that follow each other in
// both files in one piece: inside the kernel (copy_file_range) when the run lies at the same
// place within its pages in both files, otherwise read by the muxer's thread while the
// writing thread writes what was read before. A packet whose bytes were not
// read at all must reach the file exactly so; anything else fails with kNotAsStored.
//
// Internal to the passthrough export. Used by one thread (besides its own). Failures are
// FFmpeg error codes (negative), as the muxer passes them on.
#include "av/ffmpeg_util.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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

    // The error of a packet whose bytes were not read and that the muxer did not write whole.
    static constexpr int kNotAsStored = FFERRTAG('Q', 'N', 'A', 'S');

    // A descriptor of the source file `fd` that stays open until finish(), for writeFrame's
    // `fromFd`: the same one for every descriptor of one file. -1 when there is none.
    int adoptSource(int fd);

    // av_write_frame(muxer, pkt), keeping the packet when its bytes are to be written later.
    // With `fromFd` (from adoptSource), the packet's bytes are also the `pkt->size` bytes at
    // `fromPos` in that file; `unread`: only there, its data holds nothing.
    int writeFrame(AVFormatContext* muxer, PacketPtr pkt, int fromFd = -1, int64_t fromPos = -1,
                   bool unread = false);

    // Writes everything still pending and closes the file (the AVIOContext goes with it: the
    // muxer must be done with it). 0 or an error.
    int finish();

private:
    struct Piece {
        PacketPtr pkt; // keeps `data` alive
        const uint8_t* data = nullptr;
        int size = 0;
        int fromFd = -1; // with no data: the bytes are at fromPos in this file
        int64_t fromPos = 0;
    };
    // Memory for the bytes of a batch read from source files, kept for later batches.
    struct Buffer {
        std::unique_ptr<uint8_t[]> data;
        int64_t capacity = 0;
    };
    struct Batch {
        int64_t at = 0; // where its first byte goes
        int64_t bytes = 0;
        std::vector<Piece> pieces;
        Buffer read; // holds the pieces read from files before the batch was handed over
    };

    static int writeCallback(void* opaque, uint8_t* buf, int size);
    static int64_t seekCallback(void* opaque, int64_t offset, int whence);
    int write(const uint8_t* buf, int size);
    int writeAll(const uint8_t* buf, int64_t size, int64_t at);
    // `size` bytes at `at` of the file `fd`, all of them. 0 or an error.
    static int readAll(int fd, uint8_t* to, int64_t size, int64_t at);
    // The end of the run of pieces from `i` whose bytes follow each other in one source file,
    // and in `bytes` its length.
    static size_t fileRunEnd(const std::vector<Piece>& pieces, size_t i, int64_t* bytes);
    // `buffer`: for copies read and written, the caller's (one per thread), sized on first use.
    int writeBatch(const Batch& batch, std::vector<uint8_t>& buffer);
    int writeGathered(const std::vector<Piece>& pieces, size_t from, size_t to, int64_t at);
    int copyFromFile(int fd, int64_t from, int64_t size, int64_t at, std::vector<uint8_t>& buffer);
    // Whether a run of bytes at `from` in a source file, going to `at`, is copied inside the
    // kernel rather than read and written.
    bool copiedInKernel(int64_t from, int64_t at) const;
    // Reads the pieces of `batch` that are not copied inside the kernel into its buffer, which
    // they then point into. 0 or an error.
    int readFromFiles(Batch& batch);
    // Hands the open batch to the writing thread, waiting while it has enough: its pieces read
    // from files are read here, while the thread writes the batches before it. 0 or an error.
    int submit();
    // Waits until the writing thread has written everything handed over. 0 or its error.
    int drain();
    void writeLoop();

    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    int64_t m_pos = 0; // where the muxer writes next
    int64_t m_end = 0; // the file's length as the muxer sees it
    const AVPacket* m_expected = nullptr;
    int m_expectedFd = -1; // m_expected's bytes are in this file too
    int64_t m_expectedPos = 0;
    bool m_expectedUnread = false; // and only there
    bool m_written = false;        // the muxer wrote m_expected's bytes whole
    bool m_taken = false;          // the muxer wrote m_expected's bytes into m_batch
    struct Source {
        int fd;
        uint64_t device, inode;
    };
    std::vector<Source> m_sources; // adopted descriptors
    Batch m_batch;                 // being gathered, not yet handed over

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Batch> m_queue;
    std::vector<Buffer> m_spare; // buffers of written batches
    int64_t m_queuedBytes = 0;
    bool m_busy = false;    // the thread is writing a batch
    int64_t m_spanFrom = 0; // the output range that handed-over batches cover at most
    int64_t m_spanTo = 0;
    int m_writeError = 0;
    bool m_stop = false;
    std::atomic<bool> m_copyInKernel{true}; // false once the kernel refused a copy
    std::thread m_writer;
};

} // namespace av::detail
