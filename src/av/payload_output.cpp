#include "av/payload_output.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace av::detail {
namespace {

constexpr int kBufferSize = 256 * 1024;
// A batch is handed over once it holds this much, in at most this many pieces.
constexpr int64_t kBatchBytes = int64_t(4) << 20;
constexpr size_t kBatchPieces = 512;
// Sample data waiting for the thread before the muxer waits for it.
constexpr int64_t kMaxQueuedBytes = int64_t(32) << 20;

} // namespace

PayloadOutput::~PayloadOutput() {
    finish();
}

int PayloadOutput::open(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    m_fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return AVERROR(errno);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer)
        m_io = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr,
                                  &PayloadOutput::writeCallback, &PayloadOutput::seekCallback);
    if (!m_io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // Every avio_write reaches writeCallback with the muxer's own pointer: that is how a
    // packet's data is told from the boxes around it, and it is not copied on the way.
    m_io->direct = 1;
    return 0;
}

int PayloadOutput::writeFrame(AVFormatContext* muxer, PacketPtr pkt) {
    m_expected = pkt.get();
    m_taken = false;
    const int err = av_write_frame(muxer, pkt.get());
    m_expected = nullptr;
    if (m_taken) {
        // The muxer is done with the packet; its bytes are still to be written from it.
        m_batch.pieces.back().pkt = std::move(pkt);
        m_taken = false;
        if (m_batch.bytes >= kBatchBytes || m_batch.pieces.size() >= kBatchPieces)
            if (const int e = submit(); e < 0 && err >= 0)
                return e;
    }
    return err;
}

int PayloadOutput::writeCallback(void* opaque, uint8_t* buf, int size) {
    return static_cast<PayloadOutput*>(opaque)->write(buf, size);
}

int64_t PayloadOutput::seekCallback(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<PayloadOutput*>(opaque);
    if (whence == AVSEEK_SIZE)
        return self->m_end;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += self->m_pos;
        break;
    case SEEK_END:
        offset += self->m_end;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    self->m_pos = offset;
    return offset;
}

int PayloadOutput::write(const uint8_t* buf, int size) {
    if (size <= 0)
        return 0;
    const AVPacket* p = m_expected;
    if (p && !m_taken && buf == p->data && size == p->size) {
        if (!m_batch.pieces.empty() && m_batch.at + m_batch.bytes != m_pos)
            if (const int err = submit(); err < 0)
                return err;
        if (m_batch.pieces.empty())
            m_batch.at = m_pos;
        m_batch.pieces.push_back({nullptr, buf, size});
        m_batch.bytes += size;
        m_taken = true;
    } else {
        // A box. Sample data it would overlap is written first, so the later write wins: the
        // open batch right here (its packets are all alive, the last one still the muxer's).
        const int64_t from = m_pos;
        const int64_t to = m_pos + size;
        if (!m_batch.pieces.empty() && from < m_batch.at + m_batch.bytes && to > m_batch.at) {
            if (const int err = writeBatch(m_batch); err < 0)
                return err;
            m_batch = {};
            m_taken = false;
        }
        bool overlaps = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_writeError < 0)
                return m_writeError;
            overlaps = (m_busy || !m_queue.empty()) && from < m_spanTo && to > m_spanFrom;
        }
        if (overlaps)
            if (const int err = drain(); err < 0)
                return err;
        if (const int err = writeAll(buf, size, m_pos); err < 0)
            return err;
    }
    m_pos += size;
    m_end = std::max(m_end, m_pos);
    return size;
}

int PayloadOutput::writeAll(const uint8_t* buf, int64_t size, int64_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, buf, size_t(size), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(n < 0 ? errno : EIO);
        buf += n;
        size -= n;
        at += n;
    }
    return 0;
}

int PayloadOutput::writeBatch(const Batch& batch) {
    std::vector<iovec> iov;
    iov.reserve(batch.pieces.size());
    for (const Piece& p : batch.pieces)
        iov.push_back({const_cast<uint8_t*>(p.data), size_t(p.size)});
    size_t first = 0;
    int64_t at = batch.at;
    while (first < iov.size()) {
        const int count = int(std::min<size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(m_fd, iov.data() + first, count, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(n < 0 ? errno : EIO);
        at += n;
        // Past what was written; a piece written in part goes on from where it stopped.
        for (size_t done = size_t(n); done > 0;) {
            const size_t step = std::min(done, iov[first].iov_len);
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + step;
            iov[first].iov_len -= step;
            done -= step;
            if (iov[first].iov_len == 0)
                ++first;
        }
    }
    return 0;
}

int PayloadOutput::submit() {
    if (m_batch.pieces.empty())
        return 0;
    Batch batch = std::move(m_batch);
    m_batch = {};
    std::unique_lock lock(m_mutex);
    if (!m_writer.joinable())
        m_writer = std::thread([this] { writeLoop(); });
    m_cv.wait(lock, [this] { return m_queuedBytes < kMaxQueuedBytes || m_writeError < 0; });
    if (m_writeError < 0)
        return m_writeError;
    const int64_t from = batch.at;
    const int64_t to = batch.at + batch.bytes;
    if (!m_busy && m_queue.empty()) {
        m_spanFrom = from;
        m_spanTo = to;
    } else {
        m_spanFrom = std::min(m_spanFrom, from);
        m_spanTo = std::max(m_spanTo, to);
    }
    m_queuedBytes += batch.bytes;
    m_queue.push_back(std::move(batch));
    m_cv.notify_all();
    return 0;
}

int PayloadOutput::drain() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_writeError < 0; });
    return m_writeError;
}

void PayloadOutput::writeLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return !m_queue.empty() || m_stop; });
        if (m_queue.empty())
            return;
        Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        const int64_t bytes = batch.bytes;
        int err = 0;
        if (m_writeError >= 0) {
            lock.unlock();
            err = writeBatch(batch);
            batch = {}; // the packets are freed here, off the muxer's thread
            lock.lock();
        }
        m_queuedBytes -= bytes;
        m_busy = false;
        if (err < 0 && m_writeError >= 0)
            m_writeError = err;
        m_cv.notify_all();
    }
}

int PayloadOutput::finish() {
    int err = 0;
    if (m_io) {
        avio_flush(m_io);
        err = m_io->error;
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (const int e = submit(); e < 0 && err >= 0)
        err = e;
    if (m_writer.joinable()) {
        if (const int e = drain(); e < 0 && err >= 0)
            err = e;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_writer.join();
    }
    m_queue.clear();
    if (m_fd >= 0) {
        if (::close(m_fd) < 0 && err >= 0)
            err = AVERROR(errno);
        m_fd = -1;
    }
    return err;
}

} // namespace av::detail
