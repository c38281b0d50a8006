#include "av/payload_output.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace av::detail {
namespace {

constexpr int kBufferSize = 256 * 1024;
// A batch is handed over once it holds this much, in at most this many pieces.
constexpr int64_t kBatchBytes = int64_t(4) << 20;
constexpr size_t kBatchPieces = 512;
constexpr int64_t kPageBytes = 4096;
constexpr int64_t kCopyBufferBytes = int64_t(1) << 20;
// Buffers of batches read from files kept for the next ones: as many as can be queued.
constexpr size_t kSpareBuffers = 6;
// Sample data waiting for the thread before the muxer waits for it.
constexpr int64_t kMaxQueuedBytes = int64_t(16) << 20;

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

int PayloadOutput::adoptSource(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) < 0)
        return -1;
    for (const Source& s : m_sources)
        if (s.device == uint64_t(st.st_dev) && s.inode == uint64_t(st.st_ino))
            return s.fd;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -1;
    try {
        m_sources.push_back({own, uint64_t(st.st_dev), uint64_t(st.st_ino)});
    } catch (const std::bad_alloc&) {
        ::close(own);
        return -1;
    }
    return own;
}

int PayloadOutput::writeFrame(AVFormatContext* muxer, PacketPtr pkt, int fromFd, int64_t fromPos,
                              bool unread) {
    m_expected = pkt.get();
    m_expectedFd = fromFd;
    m_expectedPos = fromPos;
    m_expectedUnread = fromFd >= 0 && unread;
    m_written = false;
    m_taken = false;
    int err = av_write_frame(muxer, pkt.get());
    m_expected = nullptr;
    if (m_expectedUnread && !m_written && err >= 0)
        err = kNotAsStored; // the muxer kept it, or wrote something made from its unread bytes
    if (m_taken) {
        // The muxer is done with the packet; its bytes are still to be written from it (or,
        // when they were never read, from their file: the packet goes now).
        if (fromFd < 0)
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
    const int64_t to = seekTarget(offset, whence, self->m_pos, self->m_end);
    if (to >= 0)
        self->m_pos = to;
    return to;
}

int PayloadOutput::write(const uint8_t* buf, int size) {
    if (size <= 0)
        return 0;
    const AVPacket* p = m_expected;
    if (p && !m_taken && !m_written && buf == p->data && size == p->size) {
        if (!m_batch.pieces.empty() && m_batch.at + m_batch.bytes != m_pos)
            if (const int err = submit(); err < 0)
                return err;
        if (m_batch.pieces.empty())
            m_batch.at = m_pos;
        if (m_expectedFd >= 0)
            m_batch.pieces.push_back({nullptr, nullptr, size, m_expectedFd, m_expectedPos});
        else
            m_batch.pieces.push_back({nullptr, buf, size});
        m_batch.bytes += size;
        m_taken = true;
        m_written = true;
    } else {
        // Bytes of a packet that were never read must not reach the file from memory.
        if (p && m_expectedUnread && buf < p->data + p->size && buf + size > p->data)
            return kNotAsStored;
        // A box. Sample data it would overlap is written first, so the later write wins: the
        // open batch right here (its packets are all alive, the last one still the muxer's).
        const int64_t from = m_pos;
        const int64_t to = m_pos + size;
        if (!m_batch.pieces.empty() && from < m_batch.at + m_batch.bytes && to > m_batch.at) {
            std::vector<uint8_t> buffer;
            if (const int err = writeBatch(m_batch, buffer); err < 0)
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

int PayloadOutput::readAll(int fd, uint8_t* to, int64_t size, int64_t at) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, size_t(size), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR(EIO); // the source is shorter than when it was read
        to += n;
        size -= n;
        at += n;
    }
    return 0;
}

size_t PayloadOutput::fileRunEnd(const std::vector<Piece>& pieces, size_t i, int64_t* bytes) {
    size_t j = i + 1;
    *bytes = pieces[i].size;
    while (j < pieces.size() && pieces[j].fromFd == pieces[i].fromFd &&
           pieces[j].fromPos == pieces[i].fromPos + *bytes)
        *bytes += pieces[j++].size;
    return j;
}

int PayloadOutput::writeBatch(const Batch& batch, std::vector<uint8_t>& buffer) {
    // Runs of pieces in memory go out in one gathered write each; runs of pieces that follow
    // each other in one source file in one copy from it.
    const std::vector<Piece>& pieces = batch.pieces;
    int64_t at = batch.at;
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i + 1;
        int64_t bytes = pieces[i].size;
        if (pieces[i].fromFd < 0) {
            while (j < pieces.size() && pieces[j].fromFd < 0)
                bytes += pieces[j++].size;
            if (const int err = writeGathered(pieces, i, j, at); err < 0)
                return err;
        } else {
            j = fileRunEnd(pieces, i, &bytes);
            if (const int err =
                    copyFromFile(pieces[i].fromFd, pieces[i].fromPos, bytes, at, buffer);
                err < 0)
                return err;
        }
        at += bytes;
        i = j;
    }
    return 0;
}

int PayloadOutput::copyFromFile(int fd, int64_t from, int64_t size, int64_t at,
                                std::vector<uint8_t>& buffer) {
    auto in = off_t(from);
    auto out = off_t(at);
    while (size > 0 && copiedInKernel(from, at)) {
        const ssize_t n = ::copy_file_range(fd, &in, m_fd, &out, size_t(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == ETXTBSY || errno == EPERM)) {
            // This kernel or file system does not copy between these files: read and write.
            m_copyInKernel = false;
            break;
        }
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR(EIO); // the source is shorter than when it was read
        size -= n;
    }
    if (size <= 0)
        return 0;
    if (buffer.empty()) {
        try {
            buffer.resize(size_t(kCopyBufferBytes));
        } catch (const std::bad_alloc&) {
            return AVERROR(ENOMEM);
        }
    }
    while (size > 0) {
        const int64_t n = std::min<int64_t>(size, int64_t(buffer.size()));
        if (const int err = readAll(fd, buffer.data(), n, in); err < 0)
            return err;
        if (const int err = writeAll(buffer.data(), n, out); err < 0)
            return err;
        in += n;
        out += n;
        size -= n;
    }
    return 0;
}

int PayloadOutput::writeGathered(const std::vector<Piece>& pieces, size_t from, size_t to,
                                 int64_t at) {
    std::vector<iovec> iov;
    iov.reserve(to - from);
    for (size_t k = from; k < to; ++k)
        iov.push_back({const_cast<uint8_t*>(pieces[k].data), size_t(pieces[k].size)});
    size_t first = 0;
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

bool PayloadOutput::copiedInKernel(int64_t from, int64_t at) const {
    // Inside the kernel a copy whose bytes sit at another place within their pages in the two
    // files goes piece by piece and is slower than reading and writing through one buffer; in
    // step, it can share the blocks or run on the server where the file system supports it.
    return (from - at) % kPageBytes == 0 && m_copyInKernel.load();
}

int PayloadOutput::readFromFiles(Batch& batch) {
    std::vector<Piece>& pieces = batch.pieces;
    int64_t need = 0;
    int64_t at = batch.at;
    for (const Piece& p : pieces) {
        if (p.fromFd >= 0 && !copiedInKernel(p.fromPos, at))
            need += p.size;
        at += p.size;
    }
    if (need == 0)
        return 0;
    {
        std::lock_guard lock(m_mutex);
        for (size_t k = 0; k < m_spare.size(); ++k)
            if (m_spare[k].capacity >= need) {
                batch.read = std::move(m_spare[k]);
                m_spare.erase(m_spare.begin() + qsizetype(k));
                break;
            }
    }
    if (!batch.read.data) {
        // Room for any batch of the usual size, so that the buffer serves the next ones.
        const int64_t capacity = std::max(need, kBatchBytes + kBatchBytes / 2);
        batch.read.data.reset(new (std::nothrow) uint8_t[size_t(capacity)]);
        if (!batch.read.data)
            return AVERROR(ENOMEM);
        batch.read.capacity = capacity;
    }
    uint8_t* to = batch.read.data.get();
    at = batch.at;
    for (size_t i = 0; i < pieces.size();) {
        const Piece& first = pieces[i];
        if (first.fromFd < 0 || copiedInKernel(first.fromPos, at)) {
            at += first.size;
            ++i;
            continue;
        }
        int64_t bytes = 0;
        const size_t j = fileRunEnd(pieces, i, &bytes);
        if (const int err = readAll(first.fromFd, to, bytes, first.fromPos); err < 0)
            return err;
        for (; i < j; ++i) {
            pieces[i].data = to;
            pieces[i].fromFd = -1;
            to += pieces[i].size;
        }
        at += bytes;
    }
    return 0;
}

int PayloadOutput::submit() {
    if (m_batch.pieces.empty())
        return 0;
    Batch batch = std::move(m_batch);
    m_batch = {};
    if (const int err = readFromFiles(batch); err < 0)
        return err;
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
    std::vector<uint8_t> buffer; // for copies from source files, kept from batch to batch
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
            err = writeBatch(batch, buffer);
            Buffer read = std::move(batch.read);
            batch = {}; // the packets are freed here, off the muxer's thread
            lock.lock();
            if (read.data && m_spare.size() < kSpareBuffers)
                m_spare.push_back(std::move(read));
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
    for (const Source& s : m_sources)
        ::close(s.fd);
    m_sources.clear();
    return err;
}

} // namespace av::detail
