#include "av/sample_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace av::detail {
namespace {
constexpr int kBufferSize = 64 * 1024;
constexpr int64_t kPeekBytes = 16;
} // namespace

SampleFile::~SampleFile() {
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

int SampleFile::open(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    m_fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return AVERROR(errno);
    struct stat st {};
    if (::fstat(m_fd, &st) < 0)
        return AVERROR(errno);
    m_size = int64_t(st.st_size);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer)
        m_io = avio_alloc_context(buffer, kBufferSize, 0, this, &SampleFile::readCallback, nullptr,
                                  &SampleFile::seekCallback);
    if (!m_io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    return 0;
}

int SampleFile::readCallback(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<SampleFile*>(opaque);
    if (size <= 0)
        return 0;
    if (self->m_skipping) {
        // The bytes are never looked at: the position moves as a read would move it.
        const int64_t n = std::min<int64_t>(size, self->m_size - self->m_pos);
        if (n <= 0)
            return AVERROR_EOF;
        // A muxer that peeks at a sample's first bytes (the AAC one looks for a stream header
        // it would have to strip) sees zeros, never what the buffer held before.
        std::memset(buf, 0, size_t(std::min<int64_t>(n, kPeekBytes)));
        self->m_pos += n;
        return int(n);
    }
    for (;;) {
        const ssize_t n = ::pread(self->m_fd, buf, size_t(size), off_t(self->m_pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        self->m_pos += n;
        return int(n);
    }
}

int64_t SampleFile::seekCallback(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<SampleFile*>(opaque);
    if (whence == AVSEEK_SIZE)
        return self->m_size;
    const int64_t to = seekTarget(offset, whence, self->m_pos, self->m_size);
    if (to >= 0)
        self->m_pos = to;
    return to;
}

} // namespace av::detail
