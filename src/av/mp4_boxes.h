#pragma once
// Reading and writing MPEG-4 boxes in memory, and putting a rewritten movie box back into a
// file: shared by the writers that patch a finished file's index (edit lists, sample
// descriptions). Plain file work, no FFmpeg. Not thread-safe for one file.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace av::mp4::boxes {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// A movie box of our own files is a few megabytes; refuse anything absurd rather than
// reading it into memory.
constexpr qint64 kMaxMoovSize = qint64(1) << 30;

inline uint32_t rd32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}
inline uint64_t rd64(const char* p) {
    return (uint64_t(rd32(p)) << 32) | rd32(p + 4);
}
inline void put32(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}
inline void put64(QByteArray& out, uint64_t v) {
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}
inline void put16(QByteArray& out, uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    out.append(b, 2);
}

// One box inside a byte range: payload is [payloadOffset, end).
struct Child {
    uint32_t type = 0;
    qsizetype offset = 0;
    qsizetype payloadOffset = 0;
    qsizetype end = 0;
};

// Splits [begin, end) of `data` into boxes; false when a size runs past the range.
bool children(const QByteArray& data, qsizetype begin, qsizetype end, QList<Child>* out);

// A box of `type` around `payload`, with a 64-bit size when it needs one.
QByteArray box(uint32_t type, const QByteArray& payload);

// A top-level box of a file.
struct TopBox {
    uint32_t type = 0;
    qint64 offset = 0;
    qint64 size = 0;
};

// The top-level boxes of `f`; false when one runs past the end (those before it are listed).
bool topLevel(QFile& f, QList<TopBox>* out);

// A `free` box of `size` bytes (at least 8).
QByteArray freeBox(qint64 size);

// Writes all of `data`; a short write (a disk that fills up) is followed by another, so the
// file's error then says why.
bool writeAll(QFile& to, const char* data, qint64 size);
bool writeAll(QFile& to, const QByteArray& bytes);
bool copyRange(QFile& from, qint64 offset, qint64 size, QFile& to);

// What a movie box builder is given: where a chunk of the old file is in the new one (the
// identity while the media does not move), and whether every chunk offset table must be
// written as co64. It sets `needsCo64` when an stco offset no longer fits 32 bits.
struct Placement {
    std::function<int64_t(int64_t)> mapOffset;
    bool forceCo64 = false;
    bool* needsCo64 = nullptr;
};

// Builds the new movie box from the old one (both whole boxes, header included); an error
// text on failure.
using MoovBuilder = std::function<std::optional<QString>(
    const QByteArray& oldMoov, const Placement& placement, QByteArray* newMoov)>;

// Replaces the movie box of `path` with what `build` makes of it. A movie box in front of the
// media stays in front: in place when the old box and the padding after it hold the new one,
// otherwise the file is rewritten through a sibling temporary file with the chunk offsets
// shifted. A movie box after the media goes in front with `fastStart`, else stays at the end.
// Returns an error text on failure; the file may then be incomplete (callers delete it).
std::optional<QString> replaceMovieBox(const QString& path, bool fastStart,
                                       const MoovBuilder& build);

// The entries of an stco or co64 box; false when malformed.
bool readChunkOffsets(const QByteArray& d, const Child& c, QList<int64_t>* out);

} // namespace av::mp4::boxes
