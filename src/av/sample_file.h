#pragma once
// SampleFile: a source file read through an AVIOContext of ours, which can be told to stop
// reading the bytes it is asked for and only move past them.
//
// A passthrough copy needs the demuxer for what a sample is (where it lies, how long it is,
// when it shows), not for its bytes when those go to the output straight from the file. A
// skipped read zeroes the first bytes of the caller's buffer and leaves the rest as it was, so
// a packet read while skipping holds its place and size but not its content. Used by one
// thread; failures are FFmpeg error codes.
#include "av/ffmpeg_util.h"

#include <QString>

#include <cstdint>

namespace av::detail {

class SampleFile {
public:
    SampleFile() = default;
    ~SampleFile();
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    // Opens `path` for reading. 0 or an error.
    int open(const QString& path);
    AVIOContext* io() const { return m_io; }
    int fd() const { return m_fd; }

    // From now on reads only move the position (until told otherwise).
    void setSkipping(bool skipping) { m_skipping = skipping; }
    bool skipping() const { return m_skipping; }

private:
    static int readCallback(void* opaque, uint8_t* buf, int size);
    static int64_t seekCallback(void* opaque, int64_t offset, int whence);

    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_pos = 0;
    bool m_skipping = false;
    AVIOContext* m_io = nullptr;
};

} // namespace av::detail
