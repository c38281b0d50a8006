/*
 * Splits MPEG-4 data into boxes, serialises boxes, and swaps the movie box of a file on disk.
 * replaceMovieBox lists the top-level boxes, reads the old movie box into memory and calls the
 * caller's builder once with offsets unchanged. That result goes back in place, or to the end of
 * the file, when the media can stay where it is. Otherwise the builder runs again, in rounds,
 * until the size of its result agrees with the offsets stored inside it, and the kept boxes are
 * copied around it into a new file.
 */
#include "av/mp4_boxes.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace av::mp4::boxes {

// Offsets in the result count from the start of `data`, not from `begin`, so a child's payload
// range can be passed straight back in to walk the next level. An empty range succeeds and appends
// nothing; boxes found before a malformed one stay in `out`.
bool children(const QByteArray& data, qsizetype begin, qsizetype end, QList<Child>* out) {
    qsizetype at = begin;
    while (at < end) {
        if (end - at < 8)
            return false;
        uint64_t size = rd32(data.constData() + at);
        const uint32_t type = rd32(data.constData() + at + 4);
        qsizetype header = 8;
        if (size == 1) {
            if (end - at < 16)
                return false;
            size = rd64(data.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(end - at);
        }
        // A size smaller than the header would stall the loop or overlap boxes. Comparing as
        // unsigned 64-bit before the cast also rejects huge sizes. With 20 bytes left, a size of 4
        // and a size of 24 both fail.
        if (size < uint64_t(header) || size > uint64_t(end - at))
            return false;
        out->append({type, at, at + header, at + qsizetype(size)});
        at += qsizetype(size);
    }
    return true;
}

QByteArray box(uint32_t type, const QByteArray& payload) {
    QByteArray out;
    const uint64_t size = uint64_t(payload.size()) + 8;
    if (size > std::numeric_limits<uint32_t>::max()) {
        put32(out, 1);
        put32(out, type);
        // The long form has a 16-byte header, 8 bytes more than `size` already counts.
        put64(out, size + 8);
    } else {
        put32(out, uint32_t(size));
        put32(out, type);
    }
    out += payload;
    return out;
}

// Reads only the headers and seeks from one to the next, so a large media box costs no more than a
// small one.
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

QByteArray freeBox(qint64 size) {
    QByteArray out;
    put32(out, uint32_t(size));
    put32(out, fourcc("free"));
    // The header counts towards `size`: 8 gives a bare header, 20 gives the header and 12 zero
    // bytes.
    out.resize(size, '\0');
    return out;
}

bool writeAll(QFile& to, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 n = to.write(data, size);
        // A write of 0 bytes counts as a failure too, since retrying it could loop forever.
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

// Copies in pieces of at most 8 MiB to the current position of `to`, and leaves `from` at the end
// of the range. Reaching the end of `from` before `size` bytes is a failure.
bool copyRange(QFile& from, qint64 offset, qint64 size, QFile& to) {
    if (!from.seek(offset))
        return false;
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

bool readChunkOffsets(const QByteArray& d, const Child& c, QList<int64_t>* out) {
    const char* p = d.constData() + c.payloadOffset;
    const qsizetype len = c.end - c.payloadOffset;
    const bool co64 = c.type == fourcc("co64");
    if (len < 8)
        return false;
    const uint32_t count = rd32(p + 4);
    const qsizetype entry = co64 ? 8 : 4;
    // The entries follow 8 bytes of version, flags and count. Bounding the count by the room keeps
    // both the reserve and the reads inside the box: a 28-byte stco payload holds at most (28 - 8)
    // / 4 = 5 entries.
    if (qsizetype(count) > (len - 8) / entry)
        return false;
    out->reserve(out->size() + count);
    for (uint32_t i = 0; i < count; ++i) {
        const char* e = p + 8 + qsizetype(i) * entry;
        out->append(co64 ? int64_t(rd64(e)) : int64_t(rd32(e)));
    }
    return true;
}

std::optional<QString> replaceMovieBox(const QString& path, bool fastStart,
                                       const MoovBuilder& build) {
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
    // A size field of 1 announces a 64-bit size and a 16-byte header. Such a box is refused, so a
    // builder can count on the children starting at byte 8.
    if (old.size() != moov.size || rd32(old.constData()) == 1)
        return QStringLiteral("cannot read the movie box");

    // In place: the movie box stays where it is (or goes to the end when it is after the
    // media anyway and no fast start is asked). Chunk offsets do not move.
    const bool moovBeforeMedia = firstMdat < 0 || moovAt < firstMdat;
    QByteArray fresh;
    {
        // The flag is not looked at afterwards: offsets that came out of 32-bit entries and do not
        // move still fit.
        bool wide = false;
        if (auto err = build(old, Placement{nullptr, false, &wide}, &fresh))
            return err;
    }
    if (moovBeforeMedia) {
        qint64 room = moov.size;
        for (qsizetype i = moovAt + 1; i < top.size() && top[i].type == fourcc("free"); ++i)
            room += top[i].size;
        const qint64 spare = room - fresh.size();
        // A gap of 1 to 7 bytes cannot hold a box header, so it counts as no room. With an old box
        // of 1000 bytes and 200 of padding, a new box of 1100 leaves 100 for one free box; a new
        // box of 1195 leaves 5, and the file is rewritten below.
        if (spare == 0 || spare >= 8) {
            if (!f.seek(moov.offset) || !writeAll(f, fresh) ||
                (spare > 0 && !writeAll(f, freeBox(spare))))
                return f.errorString();
            return f.flush() ? std::nullopt : std::optional<QString>(f.errorString());
        }
    } else if (!fastStart) {
        // Old box becomes padding; the new one goes at the end.
        const bool last = moovAt == top.size() - 1;
        if (last) {
            if (!f.resize(moov.offset) || !f.seek(moov.offset) || !writeAll(f, fresh))
                return f.errorString();
        } else {
            // Padding of exactly the old size keeps the boxes behind it, and the chunk offsets
            // into them, where they are.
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
    // Without a media box the movie box goes after everything else.
    qsizetype insertAt = order.size();
    for (qsizetype i = 0; i < order.size(); ++i)
        if (order[i].type == fourcc("mdat")) {
            insertAt = i;
            break;
        }
    bool force = false;
    // The movie box's size shifts the media, and the offsets inside the box depend on that shift,
    // so a build is accepted only when its size equals the one it was placed with. Say round 0
    // finds an offset past 32 bits: round 1 builds co64 tables and sees the box grow, and round 2
    // places the media by the new size and matches. `force` stays set, so the tables cannot shrink
    // back.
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
        bool needsCo64 = false;
        Placement placement;
        placement.forceCo64 = force;
        placement.needsCo64 = &needsCo64;
        // Finds the old box holding the offset and keeps the distance into it: if a media box
        // moves from 5000 to 5400, offset 5100 becomes 5500. An offset outside the kept boxes
        // comes back unchanged.
        placement.mapOffset = [placed](int64_t off) -> int64_t {
            for (const auto& [b, now] : placed)
                if (off >= b.offset && off < b.offset + b.size)
                    return int64_t(now + (off - b.offset));
            return off;
        };
        QByteArray next;
        if (auto err = build(old, placement, &next))
            return err;
        if (needsCo64) {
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
        // The same directory keeps the rename within one file system, and the random part keeps
        // two rewrites from sharing a name.
        const QString tmp = info.dir().filePath(
            QStringLiteral(".%1.%2.tmp")
                .arg(info.fileName(), QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QFile out(tmp);
        if (!out.open(QIODevice::WriteOnly))
            return out.errorString();
        bool ok = true;
        // Runs one step past the last kept box so that a movie box placed at the very end is
        // written as well.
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
        if (!ok || !QFile::remove(path) || !QFile::rename(tmp, path)) {
            QFile::remove(tmp);
            return why.isEmpty() ? QStringLiteral("cannot rewrite the movie file") : why;
        }
        return std::nullopt;
    }
    return QStringLiteral("chunk offsets did not settle");
}

} // namespace av::mp4::boxes
