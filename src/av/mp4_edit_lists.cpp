/*
 * Rewrites the edit lists of a movie file in a new movie timescale, reads them back, and tells
 * whether a file is fragmented. rewriteEditLists hands replaceMovieBox a builder that walks the
 * old movie box from its tracks down to their chunk offset tables and copies the boxes it has no
 * interest in byte for byte. One Rewrite carries the timescales, the offset mapping and the
 * results through that walk. Errors travel in its `error` text: a function that fails sets it and
 * returns an empty array, and its callers test the text before going on.
 */
#include "av/mp4_edit_lists.h"

#include "av/mp4_boxes.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <functional>
#include <limits>

namespace av::mp4 {
namespace {

using namespace boxes;

// Rounds to the nearest unit for values that are not negative: 1001 units at 1000 per second
// become (600600 + 500) / 1000 = 601 at 600 per second. A `from` of 0 returns the value as it is
// instead of dividing by zero.
int64_t rescaleDuration(int64_t value, uint32_t from, uint32_t to) {
    if (from == to || from == 0)
        return value;
    // 128-bit intermediate: durations times timescales overflow 64 bits in long movies.
    const __int128 v = __int128(value) * to;
    return int64_t((v + from / 2) / from);
}

// State of one pass over one movie box. rewriteMoov fills in oldMovieTs before it visits the
// tracks, because they rescale by it. movieDuration is the longest track met so far, in the new
// timescale. `tracks` is borrowed from the caller of rewriteEditLists.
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

// Null means the caller listed no edits for this track, which differs from an entry with an empty
// list: rewriteTrak keeps the old edits in the first case and drops them in the second.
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
    // Bytes up to the end of the duration. Version 0 of mvhd has version and flags, two times,
    // timescale and duration, 5 * 4 = 20; tkhd has a reserved word as well, hence 24. Version 1
    // widens the times and the duration by 4 bytes each, which gives 32 and 36.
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
    // A version 1 box stays version 1 however short the duration. Raising a version 0 box widens
    // all three fields, so the box grows by 12 bytes.
    const bool wide = version == 1 || uint64_t(duration) > std::numeric_limits<uint32_t>::max();
    QByteArray out;
    out.append(char(wide ? 1 : 0));
    // The flags are carried over; in tkhd they say, among other things, whether the track is
    // enabled.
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
    // What follows the duration has the same layout in both versions, so it is copied unchanged.
    out.append(p + fixed, len - fixed);
    return box(c.type, out);
}

// Reads the timescale (mvhd) or the track id (tkhd) and the duration, from the layout
// rewriteHeader writes. When it returns false, both outputs are untouched.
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
    bool wide = false;
    // The version applies to the whole list, so one entry that needs 64 bits widens them all.
    for (const EditEntry& e : edits)
        wide = wide || uint64_t(e.segmentDuration) > std::numeric_limits<uint32_t>::max() ||
               e.mediaTime > std::numeric_limits<int32_t>::max();
    QByteArray elst;
    // The top byte of this word is the version, the other three are the flags.
    put32(elst, wide ? 0x01000000u : 0u);
    put32(elst, uint32_t(edits.size()));
    for (const EditEntry& e : edits) {
        if (wide) {
            put64(elst, uint64_t(e.segmentDuration));
            put64(elst, uint64_t(e.mediaTime));
        } else {
            put32(elst, uint32_t(e.segmentDuration));
            // A media time of -1 marks an empty edit, a stretch in which the track shows nothing.
            // It is stored as 0xFFFFFFFF, and parseElst extends the sign to get -1 back.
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
    // An entry is a duration, a media time and a 4-byte rate: 8 + 8 + 4 or 4 + 4 + 4 bytes.
    const qsizetype entry = version == 1 ? 20 : 12;
    // Checked before the loop so that it cannot read past the box: a version 0 payload of 32 bytes
    // holds at most (32 - 8) / 12 = 2 entries.
    if (version > 1 || qsizetype(count) > (len - 8) / entry)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const char* e = p + 8 + qsizetype(i) * entry;
        if (version == 1)
            out->append({int64_t(rd64(e)), int64_t(rd64(e + 8))});
        else
            out->append({int64_t(rd32(e)), int64_t(int32_t(rd32(e + 4)))});
    }
    return true;
}

// Sends each offset through the mapping, or keeps it when there is none, as in the in-place build.
// The number and order of entries never change, so the size of the result depends only on the
// count and the entry width. replaceMovieBox relies on this for its sizes to settle.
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
        const int64_t now = rw.mapOffset ? rw.mapOffset(old) : old;
        fits = fits && now >= 0 && now <= int64_t(std::numeric_limits<uint32_t>::max());
        offsets.append(now);
    }
    // A co64 table is not narrowed, even when its offsets would now fit 32 bits.
    const bool wide = co64 || rw.forceCo64;
    // The table is still written at its 32-bit size, with the offset that does not fit cut short.
    // The flag makes replaceMovieBox use that build for its size only and ask for another with
    // forceCo64.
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
    // The tables sit in stbl, inside minf, inside mdia, so those three are descended into and the
    // other children are copied with their headers. box() works out each size again on the way up:
    // a table of 100 entries that turns from stco to co64 makes every parent 400 bytes larger.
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
    // Looked up before anything is written, because the track id selects the new edits and the old
    // duration is needed for a track that has none.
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
    // New edits are already in the new movie timescale, so the track's duration is their plain
    // sum: 600 and 1200 give 1800. A listed track without entries gets duration 0.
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
            // The new list goes right behind the tkhd whether or not the track had one before; an
            // old edts box of a listed track is skipped below, so the track does not end up with
            // two.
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
            // Only the segment duration counts in movie units. The media time is in the track's
            // own media timescale, which does not change, so it stays as it is.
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
    rw.movieDuration = std::max(rw.movieDuration, duration);
    return box(fourcc("trak"), payload);
}

QByteArray rewriteMoov(const QByteArray& d, Rewrite& rw) {
    QList<Child> kids;
    if (!children(d, 8, d.size(), &kids)) {
        rw.error = QStringLiteral("malformed moov box");
        return {};
    }
    QByteArray traks;
    qsizetype mvhdIndex = -1;
    // A pass of its own for the mvhd: the tracks need the old timescale, wherever the mvhd stands
    // among them.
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
    // One slot for each child keeps the boxes in their old order, although the mvhd is built last:
    // its duration is that of the longest track, known only after every trak has been rewritten.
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

} // namespace

// The builder borrows `tracks` by reference, which holds because replaceMovieBox calls it only
// before returning. A timescale of 0 is refused before the file is opened.
std::optional<QString> rewriteEditLists(const QString& path, uint32_t movieTimescale,
                                        const QList<TrackEdits>& tracks, bool fastStart) {
    if (movieTimescale == 0)
        return QStringLiteral("invalid movie timescale");
    return boxes::replaceMovieBox(
        path, fastStart,
        [&](const QByteArray& old, const boxes::Placement& placement,
            QByteArray* fresh) -> std::optional<QString> {
            // replaceMovieBox may call the builder several times with the same old box, so each
            // call starts from a fresh state. A needsCo64 left over from an earlier round would
            // keep the rounds from settling.
            Rewrite rw;
            rw.newMovieTs = movieTimescale;
            rw.tracks = &tracks;
            rw.mapOffset = placement.mapOffset;
            rw.forceCo64 = placement.forceCo64;
            *fresh = rewriteMoov(old, rw);
            if (!rw.error.isEmpty())
                return rw.error;
            if (placement.needsCo64)
                *placement.needsCo64 = rw.needsCo64;
            return std::nullopt;
        });
}

// Gives one entry for each trak in file order, also for tracks without edits, with durations in
// the timescale stored in the file. An empty list can mean a failure or a movie without tracks.
// `movieTimescale` may be null, and is written only when the mvhd can be parsed.
QList<TrackEdits> readEditLists(const QString& path, uint32_t* movieTimescale) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<TopBox> top;
    if (!topLevel(f, &top))
        return {};
    for (const TopBox& b : top) {
        // The first movie box that passes these tests decides the result; later ones are not
        // looked at.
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
            if (k.type == fourcc("mvhd") && movieTimescale) {
                int64_t dur = 0;
                headerFields(d, k, true, movieTimescale, &dur);
            }
            if (k.type != fourcc("trak"))
                continue;
            QList<Child> t;
            if (!children(d, k.payloadOffset, k.end, &t))
                return {};
            TrackEdits te;
            for (const Child& x : t) {
                int64_t dur = 0;
                if (x.type == fourcc("tkhd"))
                    headerFields(d, x, false, &te.trackID, &dur);
                if (x.type == fourcc("edts")) {
                    QList<Child> e;
                    // An edts box that does not split into children is passed over, and the track
                    // is listed without edits from it.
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

// A moof at the top level settles it. An mvex in the movie box announces fragments, so a file that
// has no moof yet counts as well. A file that cannot be opened counts as not fragmented.
bool isFragmented(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QList<TopBox> top;
    (void)topLevel(f, &top); // the boxes before a damaged one still count
    for (const TopBox& b : top) {
        if (b.type == fourcc("moof"))
            return true;
        if (b.type != fourcc("moov") || b.size > kMaxMoovSize || !f.seek(b.offset))
            continue;
        const QByteArray d = f.read(b.size);
        QList<Child> kids;
        // A movie box that is cut short or does not split cleanly gives no answer, and the search
        // goes on with the boxes after it.
        if (d.size() == b.size && children(d, 8, d.size(), &kids))
            for (const Child& k : kids)
                if (k.type == fourcc("mvex"))
                    return true;
    }
    return false;
}

} // namespace av::mp4
