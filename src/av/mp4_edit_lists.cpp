/*
 * Replaces the edit lists of an MP4 file by rebuilding its moov box in memory, and reads such
 * lists back. Boxes are split level by level and either copied through or rebuilt, with durations
 * converted to the new movie timescale. A Rewrite carries settings down and the error, the need
 * for 64-bit offsets and the longest track duration back up. The file is patched in place where
 * the new moov fits or may go at the end; otherwise a new file is written and chunk offsets are
 * remapped. Those offsets depend on the size of the moov itself, so that path repeats until the
 * size is stable.
 */
#include "av/mp4_edit_lists.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <limits>

namespace av::mp4 {
namespace {

// Packs the characters big-endian, as rd32 reads a type, so types compare as integers: "moov" is
// 0x6D6F6F76. The uint8_t casts prevent sign extension.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// A movie box of our own files is a few megabytes; refuse anything absurd rather than
// reading it into memory.
constexpr qint64 kMaxMoovSize = qint64(1) << 30;

// Works byte by byte, so alignment and host byte order do not matter. There is no bounds check;
// callers make sure the bytes exist.
uint32_t rd32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}
uint64_t rd64(const char* p) {
    return (uint64_t(rd32(p)) << 32) | rd32(p + 4);
}
void put32(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}
void put64(QByteArray& out, uint64_t v) {
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}
void put16(QByteArray& out, uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    out.append(b, 2);
}

// One box inside a byte range: payload is [payloadOffset, end).
struct Child {
    // Offsets count from the start of the whole byte array, not from the parent box, so
    // mid(offset, end - offset) copies a box with its header.
    uint32_t type = 0;
    qsizetype offset = 0;
    qsizetype payloadOffset = 0;
    qsizetype end = 0;
};

// Splits [begin, end) of `data` into boxes; false when a size runs past the range.
bool children(const QByteArray& data, qsizetype begin, qsizetype end, QList<Child>* out) {
    // An empty range is valid and gives no boxes. Boxes found before a malformed one stay in
    // `out`.
    qsizetype at = begin;
    while (at < end) {
        if (end - at < 8)
            return false;
        uint64_t size = rd32(data.constData() + at);
        const uint32_t type = rd32(data.constData() + at + 4);
        qsizetype header = 8;
        // A size of 1 announces a 64-bit size after the type; 0 means the box fills the rest of
        // the range.
        if (size == 1) {
            if (end - at < 16)
                return false;
            size = rd64(data.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(end - at);
        }
        // The lower bound keeps the loop moving, since a size of 0 bytes would never advance.
        // Comparing unsigned makes a huge 64-bit size fail instead of turning negative.
        if (size < uint64_t(header) || size > uint64_t(end - at))
            return false;
        out->append({type, at, at + header, at + qsizetype(size)});
        at += qsizetype(size);
    }
    return true;
}

QByteArray box(uint32_t type, const QByteArray& payload) {
    QByteArray out;
    // The size includes the header, so 100 payload bytes give 108. Beyond 32 bits the field holds
    // 1 and the real size follows, which adds 8 header bytes.
    const uint64_t size = uint64_t(payload.size()) + 8;
    if (size > std::numeric_limits<uint32_t>::max()) {
        put32(out, 1);
        put32(out, type);
        put64(out, size + 8);
    } else {
        put32(out, uint32_t(size));
        put32(out, type);
    }
    out += payload;
    return out;
}

int64_t rescaleDuration(int64_t value, uint32_t from, uint32_t to) {
    // A source timescale of 0 would divide by zero, so the value is passed through.
    if (from == to || from == 0)
        return value;
    // 128-bit intermediate: durations times timescales overflow 64 bits in long movies.
    const __int128 v = __int128(value) * to;
    // Half the divisor is added to round to nearest: 500 units at 90000 become (500000 + 45000) /
    // 90000 = 6 at 1000, where truncation alone would give 5.
    return int64_t((v + from / 2) / from);
}

// State of one pass over a moov. A pass raises `needsCo64` and `error` but does not clear them, so
// each new pass starts from a fresh object. `oldMovieTs` is filled from the mvhd before the tracks
// are handled.
struct Rewrite {
    uint32_t oldMovieTs = 0;
    uint32_t newMovieTs = 0;
    const QList<TrackEdits>* tracks = nullptr;
    std::function<int64_t(int64_t)> mapOffset; // old chunk offset -> new
    bool forceCo64 = false;                    // write every chunk offset table as co64
    bool needsCo64 = false;                    // set when an stco offset no longer fits
    int64_t movieDuration = 0;
    QString error;
};

// Null and an entry with an empty list differ: null keeps the track's old edits, an empty list
// removes them. The pointer refers to the caller's list.
const TrackEdits* editsFor(const Rewrite& rw, uint32_t trackID) {
    for (const TrackEdits& t : *rw.tracks)
        if (t.trackID == trackID)
            return &t;
    return nullptr;
}

// mvhd / tkhd: returns the payload with the duration replaced (and the version raised when
// a 32-bit field no longer holds it). `timescaleOut` overrides the mvhd timescale.
QByteArray rewriteHeader(const QByteArray& d, const Child& c, bool isMvhd, int64_t duration,
                         uint32_t newTimescale, Rewrite& rw) {
    const char* p = d.constData() + c.payloadOffset;
    const qsizetype len = c.end - c.payloadOffset;
    const int version = len > 0 ? uint8_t(p[0]) : -1;
    // Bytes up to the end of the duration. In version 0, version and flags, two dates, timescale
    // and duration take 4 each, 20 in all; tkhd has one more reserved word, 24. Version 1 widens
    // the dates and the duration by 4 each, giving 32 and 36.
    const qsizetype fixed = version == 1 ? (isMvhd ? 32 : 36) : (isMvhd ? 20 : 24);
    if (version < 0 || version > 1 || len < fixed) {
        rw.error = QStringLiteral("malformed %1 box").arg(isMvhd ? "mvhd" : "tkhd");
        return {};
    }
    uint64_t creation, modification;
    uint32_t middle; // mvhd: timescale; tkhd: track id
    if (version == 1) {
        creation = rd64(p + 4);
        modification = rd64(p + 12);
        middle = rd32(p + 20);
    } else {
        creation = rd32(p + 4);
        modification = rd32(p + 8);
        middle = rd32(p + 12);
    }
    // A version 1 box is never narrowed; a version 0 box is raised once the duration exceeds
    // 4294967295.
    const bool wide = version == 1 || uint64_t(duration) > std::numeric_limits<uint32_t>::max();
    QByteArray out;
    out.append(char(wide ? 1 : 0));
    // The three flag bytes are kept; in a tkhd they say whether the track is enabled.
    out.append(p + 1, 3);
    if (wide) {
        put64(out, creation);
        put64(out, modification);
    } else {
        put32(out, uint32_t(creation));
        put32(out, uint32_t(modification));
    }
    put32(out, isMvhd ? newTimescale : middle);
    if (!isMvhd) // reserved word of tkhd
        put32(out, version == 1 ? rd32(p + 24) : rd32(p + 16));
    if (wide)
        put64(out, uint64_t(duration));
    else
        put32(out, uint32_t(duration));
    // The fields after the duration have the same layout in both versions, so they are copied
    // untouched.
    out.append(p + fixed, len - fixed);
    return box(c.type, out);
}

// Reads the layouts that rewriteHeader writes. `middle` receives the timescale of an mvhd or the
// track id of a tkhd; on false both outputs keep their earlier values.
bool headerFields(const QByteArray& d, const Child& c, bool isMvhd, uint32_t* middle,
                  int64_t* duration) {
    const char* p = d.constData() + c.payloadOffset;
    const qsizetype len = c.end - c.payloadOffset;
    if (len < 1)
        return false;
    const int version = uint8_t(p[0]);
    if (version == 1 && len >= (isMvhd ? 32 : 36)) {
        *middle = rd32(p + 20);
        *duration = int64_t(rd64(p + (isMvhd ? 24 : 28)));
        return true;
    }
    if (version == 0 && len >= (isMvhd ? 20 : 24)) {
        *middle = rd32(p + 12);
        *duration = rd32(p + (isMvhd ? 16 : 20));
        return true;
    }
    return false;
}

QByteArray makeEdts(const QList<EditEntry>& edits) {
    // The version applies to the whole list, so one large entry widens all of them. A media time
    // of -1, an empty edit, passes the signed comparison and fits the 32-bit form as 0xFFFFFFFF.
    bool wide = false;
    for (const EditEntry& e : edits)
        wide = wide || uint64_t(e.segmentDuration) > std::numeric_limits<uint32_t>::max() ||
               e.mediaTime > std::numeric_limits<int32_t>::max();
    QByteArray elst;
    put32(elst, wide ? 0x01000000u : 0u);
    put32(elst, uint32_t(edits.size()));
    for (const EditEntry& e : edits) {
        if (wide) {
            put64(elst, uint64_t(e.segmentDuration));
            put64(elst, uint64_t(e.mediaTime));
        } else {
            put32(elst, uint32_t(e.segmentDuration));
            put32(elst, uint32_t(int32_t(e.mediaTime)));
        }
        put16(elst, 1); // media rate 1.0
        put16(elst, 0);
    }
    return box(fourcc("edts"), box(fourcc("elst"), elst));
}

// Parses an elst payload; false when malformed.
bool parseElst(const QByteArray& d, const Child& c, QList<EditEntry>* out) {
    const char* p = d.constData() + c.payloadOffset;
    const qsizetype len = c.end - c.payloadOffset;
    if (len < 8)
        return false;
    const int version = uint8_t(p[0]);
    const uint32_t count = rd32(p + 4);
    // Duration, media time and rate take 8 + 8 + 4 bytes in version 1 and 4 + 4 + 4 in version 0.
    const qsizetype entry = version == 1 ? 20 : 12;
    // Dividing the bytes present avoids an overflowing product, and a count too large for the
    // payload is refused before the loop reads past it.
    if (version > 1 || qsizetype(count) > (len - 8) / entry)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const char* e = p + 8 + qsizetype(i) * entry;
        // The 32-bit media time goes through int32_t so that 0xFFFFFFFF reads as -1.
        if (version == 1)
            out->append({int64_t(rd64(e)), int64_t(rd64(e + 8))});
        else
            out->append({int64_t(rd32(e)), int64_t(int32_t(rd32(e + 4)))});
    }
    return true;
}

QByteArray rewriteChunkOffsets(const QByteArray& d, const Child& c, Rewrite& rw) {
    const char* p = d.constData() + c.payloadOffset;
    const qsizetype len = c.end - c.payloadOffset;
    const bool co64 = c.type == fourcc("co64");
    if (len < 8) {
        rw.error = QStringLiteral("malformed chunk offset box");
        return {};
    }
    const uint32_t count = rd32(p + 4);
    const qsizetype entry = co64 ? 8 : 4;
    if (qsizetype(count) > (len - 8) / entry) {
        rw.error = QStringLiteral("malformed chunk offset box");
        return {};
    }
    QList<int64_t> offsets;
    offsets.reserve(count);
    bool fits = true;
    for (uint32_t i = 0; i < count; ++i) {
        const char* e = p + 8 + qsizetype(i) * entry;
        const int64_t old = co64 ? int64_t(rd64(e)) : int64_t(rd32(e));
        // In-place rewriting leaves mapOffset empty, and offsets then pass through unchanged.
        const int64_t now = rw.mapOffset ? rw.mapOffset(old) : old;
        fits = fits && now >= 0 && now <= int64_t(std::numeric_limits<uint32_t>::max());
        offsets.append(now);
    }
    const bool wide = co64 || rw.forceCo64;
    // Such a table is still written in 32 bits. The flag tells rewriteEditLists not to use it as
    // the final result but to run another round with `forceCo64`.
    if (!wide && !fits)
        rw.needsCo64 = true;
    QByteArray out;
    put32(out, 0);
    put32(out, count);
    for (int64_t o : offsets) {
        if (wide)
            put64(out, uint64_t(o));
        else
            put32(out, uint32_t(o));
    }
    return box(wide ? fourcc("co64") : fourcc("stco"), out);
}

// Containers whose children may hold chunk offsets.
QByteArray rewriteContainer(const QByteArray& d, const Child& c, Rewrite& rw) {
    // Recursion follows mdia, minf and stbl down to the offset tables and copies the rest byte for
    // byte. box() computes each parent's size anew on the way up, so a table that grew is counted
    // at every level.
    QList<Child> kids;
    if (!children(d, c.payloadOffset, c.end, &kids)) {
        rw.error = QStringLiteral("malformed box");
        return {};
    }
    QByteArray payload;
    for (const Child& k : kids) {
        if (k.type == fourcc("mdia") || k.type == fourcc("minf") || k.type == fourcc("stbl"))
            payload += rewriteContainer(d, k, rw);
        else if (k.type == fourcc("stco") || k.type == fourcc("co64"))
            payload += rewriteChunkOffsets(d, k, rw);
        else
            payload += d.mid(k.offset, k.end - k.offset);
        if (!rw.error.isEmpty())
            return {};
    }
    return box(c.type, payload);
}

QByteArray rewriteTrak(const QByteArray& d, const Child& trak, Rewrite& rw) {
    QList<Child> kids;
    if (!children(d, trak.payloadOffset, trak.end, &kids)) {
        rw.error = QStringLiteral("malformed trak box");
        return {};
    }
    // Found ahead of the main loop, because the track id decides what happens to an edts wherever
    // it stands among the children.
    const Child* tkhd = nullptr;
    for (const Child& k : kids)
        if (k.type == fourcc("tkhd"))
            tkhd = &k;
    uint32_t trackID = 0;
    int64_t oldDuration = 0;
    if (!tkhd || !headerFields(d, *tkhd, false, &trackID, &oldDuration)) {
        rw.error = QStringLiteral("track without a valid tkhd box");
        return {};
    }
    const TrackEdits* mine = editsFor(rw, trackID);
    int64_t duration = rescaleDuration(oldDuration, rw.oldMovieTs, rw.newMovieTs);
    QList<EditEntry> edits;
    // The given segment durations are summed without conversion, so they must already be in the
    // new movie timescale.
    if (mine) {
        edits = mine->edits;
        duration = 0;
        for (const EditEntry& e : edits)
            duration += e.segmentDuration;
    }
    QByteArray payload;
    for (const Child& k : kids) {
        if (k.type == fourcc("tkhd")) {
            payload += rewriteHeader(d, k, false, duration, 0, rw);
            // The new edts goes right behind the tkhd; the old one is skipped below.
            if (mine && !edits.isEmpty())
                payload += makeEdts(edits);
        } else if (k.type == fourcc("edts")) {
            if (mine)
                continue;
            // A track we were not told about keeps its edits in the new timescale.
            QList<Child> e;
            QList<EditEntry> kept;
            if (children(d, k.payloadOffset, k.end, &e))
                for (const Child& x : e)
                    if (x.type == fourcc("elst"))
                        parseElst(d, x, &kept);
            // Only segment durations are converted. Media times count in the track's own
            // timescale, which does not change.
            for (EditEntry& x : kept)
                x.segmentDuration =
                    rescaleDuration(x.segmentDuration, rw.oldMovieTs, rw.newMovieTs);
            if (!kept.isEmpty())
                payload += makeEdts(kept);
        } else if (k.type == fourcc("mdia")) {
            payload += rewriteContainer(d, k, rw);
        } else {
            payload += d.mid(k.offset, k.end - k.offset);
        }
        if (!rw.error.isEmpty())
            return {};
    }
    // The longest track sets the movie duration that rewriteMoov puts into the mvhd.
    rw.movieDuration = std::max(rw.movieDuration, duration);
    return box(fourcc("trak"), payload);
}

QByteArray rewriteMoov(const QByteArray& d, Rewrite& rw) {
    QList<Child> kids;
    // Children start at byte 8, so `d` must have the short header; rewriteEditLists refuses a moov
    // with a 64-bit size for this reason.
    if (!children(d, 8, d.size(), &kids)) {
        rw.error = QStringLiteral("malformed moov box");
        return {};
    }
    QByteArray traks;
    qsizetype mvhdIndex = -1;
    // The mvhd is read first, since each track needs the old timescale, but written last, since
    // its duration comes from the tracks. `parts` keeps the boxes in their original order
    // meanwhile.
    for (qsizetype i = 0; i < kids.size(); ++i) {
        if (kids[i].type == fourcc("mvhd")) {
            int64_t dur = 0;
            if (!headerFields(d, kids[i], true, &rw.oldMovieTs, &dur)) {
                rw.error = QStringLiteral("malformed mvhd box");
                return {};
            }
            mvhdIndex = i;
        }
    }
    if (mvhdIndex < 0) {
        rw.error = QStringLiteral("no mvhd box");
        return {};
    }
    rw.movieDuration = 0;
    QList<QByteArray> parts(kids.size());
    for (qsizetype i = 0; i < kids.size(); ++i) {
        if (kids[i].type == fourcc("trak"))
            parts[i] = rewriteTrak(d, kids[i], rw);
        else if (i != mvhdIndex)
            parts[i] = d.mid(kids[i].offset, kids[i].end - kids[i].offset);
        if (!rw.error.isEmpty())
            return {};
    }
    parts[mvhdIndex] = rewriteHeader(d, kids[mvhdIndex], true, rw.movieDuration, rw.newMovieTs, rw);
    if (!rw.error.isEmpty())
        return {};
    QByteArray payload;
    for (const QByteArray& p : parts)
        payload += p;
    return box(fourcc("moov"), payload);
}

struct TopBox {
    uint32_t type = 0;
    qint64 offset = 0;
    qint64 size = 0;
};

// Reads headers only and seeks from box to box, so large media costs no memory.
bool topLevel(QFile& f, QList<TopBox>* out) {
    const qint64 fileSize = f.size();
    qint64 at = 0;
    while (at < fileSize) {
        if (fileSize - at < 8 || !f.seek(at))
            return false;
        char h[16];
        if (f.read(h, 8) != 8)
            return false;
        uint64_t size = rd32(h);
        const uint32_t type = rd32(h + 4);
        if (size == 1) {
            if (f.read(h + 8, 8) != 8)
                return false;
            size = rd64(h + 8);
        } else if (size == 0) {
            size = uint64_t(fileSize - at);
        }
        if (size < 8 || size > uint64_t(fileSize - at))
            return false;
        out->append({type, at, qint64(size)});
        at += qint64(size);
    }
    return true;
}

// `size` is the total with the 8-byte header, so it must be at least 8 and fit in 32 bits.
QByteArray freeBox(qint64 size) {
    QByteArray out;
    put32(out, uint32_t(size));
    put32(out, fourcc("free"));
    out.resize(size, '\0');
    return out;
}

// Writes all of `data`. A short write (a disk that fills up) is followed by another, so the
// file's error then says why.
bool writeAll(QFile& to, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 n = to.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
bool writeAll(QFile& to, const QByteArray& bytes) {
    return writeAll(to, bytes.constData(), bytes.size());
}

bool copyRange(QFile& from, qint64 offset, qint64 size, QFile& to) {
    if (!from.seek(offset))
        return false;
    // A fixed 8 MiB buffer keeps memory use independent of the media size. Input that ends before
    // `size` bytes counts as failure.
    QByteArray buf;
    buf.resize(8 << 20);
    while (size > 0) {
        const qint64 n = from.read(buf.data(), std::min<qint64>(size, buf.size()));
        if (n <= 0 || !writeAll(to, buf.constData(), n))
            return false;
        size -= n;
    }
    return true;
}

} // namespace

std::optional<QString> rewriteEditLists(const QString& path, uint32_t movieTimescale,
                                        const QList<TrackEdits>& tracks, bool fastStart) {
    // No value means success; a string says what failed. Nothing is written before a new movie box
    // has been built without error.
    if (movieTimescale == 0)
        return QStringLiteral("invalid movie timescale");
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return f.errorString();
    QList<TopBox> top;
    if (!topLevel(f, &top))
        return QStringLiteral("the file is not a well-formed MPEG-4 file");
    qsizetype moovAt = -1, firstMdat = -1;
    for (qsizetype i = 0; i < top.size(); ++i) {
        if (top[i].type == fourcc("moov"))
            moovAt = i;
        if (top[i].type == fourcc("mdat") && firstMdat < 0)
            firstMdat = i;
    }
    if (moovAt < 0)
        return QStringLiteral("the file has no movie box");
    const TopBox moov = top[moovAt];
    if (moov.size > kMaxMoovSize || !f.seek(moov.offset))
        return QStringLiteral("the movie box is too large");
    const QByteArray old = f.read(moov.size);
    if (old.size() != moov.size || rd32(old.constData()) == 1)
        return QStringLiteral("cannot read the movie box");

    Rewrite rw;
    rw.newMovieTs = movieTimescale;
    rw.tracks = &tracks;

    // In place: the movie box stays where it is (or goes to the end when it is after the
    // media anyway and no fast start is asked). Chunk offsets do not move.
    const bool moovBeforeMedia = firstMdat < 0 || moovAt < firstMdat;
    QByteArray fresh = rewriteMoov(old, rw);
    if (!rw.error.isEmpty())
        return rw.error;
    if (moovBeforeMedia) {
        // The usable space is the old movie box plus the unbroken run of free boxes behind it.
        qint64 room = moov.size;
        for (qsizetype i = moovAt + 1; i < top.size() && top[i].type == fourcc("free"); ++i)
            room += top[i].size;
        const qint64 spare = room - fresh.size();
        // A gap must vanish or hold a free box, which needs 8 bytes. With 6000 bytes of room, a
        // new box of 5900 leaves 100 to pad; one of 5996 leaves 4, which no box can fill, so the
        // file is laid out anew below, as it is when the box is too big.
        if (spare == 0 || spare >= 8) {
            if (!f.seek(moov.offset) || !writeAll(f, fresh) ||
                (spare > 0 && !writeAll(f, freeBox(spare))))
                return f.errorString();
            return f.flush() ? std::nullopt : std::optional<QString>(f.errorString());
        }
    } else if (!fastStart) {
        // Old box becomes padding; the new one goes at the end.
        const bool last = moovAt == top.size() - 1;
        // Nothing follows the old box, so the file is cut there and the new box takes its place.
        if (last) {
            if (!f.resize(moov.offset) || !f.seek(moov.offset) || !writeAll(f, fresh))
                return f.errorString();
        } else {
            // Padding of exactly the old size keeps the boxes behind it, and so the chunk offsets,
            // where they are.
            const QByteArray pad = freeBox(moov.size);
            if (!f.seek(moov.offset) || !writeAll(f, pad) || !f.seek(f.size()) ||
                !writeAll(f, fresh))
                return f.errorString();
        }
        return f.flush() ? std::nullopt : std::optional<QString>(f.errorString());
    }

    // Move: the new file is every top-level box in order, with the movie box placed right
    // before the first media box and reserved padding after the old movie box dropped.
    QList<TopBox> order;
    bool afterMoov = false;
    for (qsizetype i = 0; i < top.size(); ++i) {
        if (i == moovAt) {
            afterMoov = true;
            continue;
        }
        if (afterMoov && top[i].type == fourcc("free"))
            continue; // padding reserved for the old movie box
        afterMoov = false;
        order.append(top[i]);
    }
    // Without a media box the movie box goes to the end.
    qsizetype insertAt = order.size();
    for (qsizetype i = 0; i < order.size(); ++i)
        if (order[i].type == fourcc("mdat")) {
            insertAt = i;
            break;
        }
    bool force = false;
    // Offsets are right once a round yields the size it assumed, often in the first. If 1000 stco
    // entries stop fitting, that round only sets `force`, the next finds the box 4000 bytes
    // larger, and the third confirms the size.
    for (int round = 0; round < 4; ++round) {
        // New position of each kept box given the current size of the new movie box.
        QList<std::pair<TopBox, qint64>> placed; // old box, new offset
        qint64 at = 0;
        for (qsizetype i = 0; i < order.size(); ++i) {
            if (i == insertAt)
                at += fresh.size();
            placed.append({order[i], at});
            at += order[i].size;
        }
        rw = Rewrite{};
        rw.newMovieTs = movieTimescale;
        rw.tracks = &tracks;
        rw.forceCo64 = force;
        // `placed` is captured by value because `rw` outlives the round. If a box moves from 1000
        // to 6000, a chunk at 1500 maps to 6500; an offset outside the kept boxes is returned as
        // is.
        rw.mapOffset = [placed](int64_t off) -> int64_t {
            for (const auto& [b, now] : placed)
                if (off >= b.offset && off < b.offset + b.size)
                    return int64_t(now + (off - b.offset));
            return off;
        };
        const QByteArray next = rewriteMoov(old, rw);
        if (!rw.error.isEmpty())
            return rw.error;
        if (rw.needsCo64) {
            force = true;
            fresh = next;
            continue;
        }
        if (next.size() != fresh.size()) {
            fresh = next;
            continue;
        }
        fresh = next;
        // Write the new layout to a sibling and put it in place.
        const QFileInfo info(path);
        // The same directory keeps the rename on one file system, and the UUID avoids a clash with
        // an existing name.
        const QString tmp = info.dir().filePath(
            QStringLiteral(".%1.%2.tmp")
                .arg(info.fileName(), QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QFile out(tmp);
        if (!out.open(QIODevice::WriteOnly))
            return out.errorString();
        bool ok = true;
        // Runs one step past the last box, so the movie box is also written when `insertAt` equals
        // the number of boxes.
        for (qsizetype i = 0; ok && i <= order.size(); ++i) {
            if (i == insertAt)
                ok = writeAll(out, fresh);
            if (ok && i < order.size())
                ok = copyRange(f, order[i].offset, order[i].size, out);
        }
        ok = ok && out.flush();
        // The system's reason (a full disk, say), from whichever side failed.
        const QString why = out.error() != QFileDevice::NoError ? out.errorString()
                            : f.error() != QFileDevice::NoError ? f.errorString()
                                                                : QString();
        out.close();
        f.close();
        // QFile::rename does not replace an existing file, so the old one is removed first, after
        // both handles are closed.
        if (!ok || !QFile::remove(path) || !QFile::rename(tmp, path)) {
            QFile::remove(tmp);
            return why.isEmpty() ? QStringLiteral("cannot rewrite the movie file") : why;
        }
        return std::nullopt;
    }
    return QStringLiteral("chunk offsets did not settle");
}

QList<TrackEdits> readEditLists(const QString& path, uint32_t* movieTimescale) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<TopBox> top;
    if (!topLevel(f, &top))
        return {};
    // The first movie box that can be reached decides the result. An empty list can mean a failure
    // as well as a movie without tracks.
    for (const TopBox& b : top) {
        if (b.type != fourcc("moov") || b.size > kMaxMoovSize || !f.seek(b.offset))
            continue;
        const QByteArray d = f.read(b.size);
        if (d.size() != b.size)
            return {};
        QList<Child> kids;
        if (!children(d, 8, d.size(), &kids))
            return {};
        QList<TrackEdits> out;
        for (const Child& k : kids) {
            // `movieTimescale` may be null; when given, it receives the unit of the segment
            // durations returned.
            if (k.type == fourcc("mvhd") && movieTimescale) {
                int64_t dur = 0;
                headerFields(d, k, true, movieTimescale, &dur);
            }
            if (k.type != fourcc("trak"))
                continue;
            QList<Child> t;
            if (!children(d, k.payloadOffset, k.end, &t))
                return {};
            // Each trak gives one entry in file order; without an edts its `edits` gain nothing.
            TrackEdits te;
            for (const Child& x : t) {
                int64_t dur = 0;
                if (x.type == fourcc("tkhd"))
                    headerFields(d, x, false, &te.trackID, &dur);
                if (x.type == fourcc("edts")) {
                    QList<Child> e;
                    if (children(d, x.payloadOffset, x.end, &e))
                        for (const Child& y : e)
                            if (y.type == fourcc("elst"))
                                parseElst(d, y, &te.edits);
                }
            }
            out.append(te);
        }
        return out;
    }
    return {};
}

bool isFragmented(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QList<TopBox> top;
    (void)topLevel(f, &top); // the boxes before a damaged one still count
    // Either sign is enough: a moof at top level, or an mvex in the movie box, which announces
    // fragments even if none follows. A movie box that cannot be parsed does not end the search.
    for (const TopBox& b : top) {
        if (b.type == fourcc("moof"))
            return true;
        if (b.type != fourcc("moov") || b.size > kMaxMoovSize || !f.seek(b.offset))
            continue;
        const QByteArray d = f.read(b.size);
        QList<Child> kids;
        if (d.size() == b.size && children(d, 8, d.size(), &kids))
            for (const Child& k : kids)
                if (k.type == fourcc("mvex"))
                    return true;
    }
    return false;
}

} // namespace av::mp4
