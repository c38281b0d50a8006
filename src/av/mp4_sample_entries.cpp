/*
 * Replaces the sample description, sample-to-chunk and chunk offset tables of one track inside a
 * movie box held in memory, and reads the same tables back. A change starts by finding the track's
 * `stbl`, parses and cross-checks its tables, assigns a description to each sample, splits chunks
 * where that description changes, and then rebuilds the enclosing boxes from the inside out.
 * Positions are byte offsets into that one movie box buffer, so parsed results are meaningful only
 * together with it. File access and the placement of the new movie box are left to
 * `replaceMovieBox`, which calls back in with the old box.
 */
#include "av/mp4_sample_entries.h"

#include "av/mp4_boxes.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace av::mp4 {
namespace {

using namespace boxes;

// Bytes of a visual sample entry before its child boxes: the sample entry header (reserved,
// data reference index) and the visual fields (sizes, resolution, compressor name, depth).
constexpr qsizetype kVisualEntryFields = 8 + 70;

// Both the parser and the reader depend on this list. A first sample entry whose configuration box
// has another type makes `parseTable` refuse the track.
bool isConfigBox(uint32_t type) {
    return type == fourcc("avcC") || type == fourcc("hvcC") || type == fourcc("av1C") ||
           type == fourcc("vpcC");
}

// The sample table of one track, parsed.
struct Table {
    // Each `Child` holds offsets into the movie box buffer rather than bytes, so a `Table` must be
    // used with the buffer it was parsed from. `chunkOffsets` can be either `stco` or `co64`; its
    // type later decides the width written back.
    Child stsd, stsc, stsz, chunkOffsets;
    QList<Child> entries;         // sample entries inside stsd
    Child config;                 // configuration box of entries[0]
    QList<uint32_t> sampleSizes;  // stsz, expanded
    QList<int64_t> offsets;       // chunk offsets
    QList<uint32_t> chunkSamples; // samples per chunk
    QList<uint32_t> chunkEntry;   // 1-based sample description index per chunk
};

// Fills `t` and returns nothing on success, or an error text. `t` must be freshly constructed,
// because the lists are appended to and the chunk checks count from empty. On success there is one
// `chunkSamples` and one `chunkEntry` item per chunk offset, and the chunk counts add up to the
// number of sample sizes; the loops in `rewriteStbl` index by that without further checks.
std::optional<QString> parseTable(const QByteArray& d, const Child& stbl, Table* t) {
    QList<Child> kids;
    if (!children(d, stbl.payloadOffset, stbl.end, &kids))
        return QStringLiteral("malformed stbl box");
    // The boxes are only located here and are read after the loop, since they may come in any
    // order while `stsc` can be checked only once the entries, sizes and offsets are known.
    bool haveStsd = false, haveStsc = false, haveStsz = false, haveOffsets = false;
    for (const Child& k : kids) {
        if (k.type == fourcc("stsd"))
            t->stsd = k, haveStsd = true;
        else if (k.type == fourcc("stsc"))
            t->stsc = k, haveStsc = true;
        else if (k.type == fourcc("stsz"))
            t->stsz = k, haveStsz = true;
        else if (k.type == fourcc("stco") || k.type == fourcc("co64"))
            t->chunkOffsets = k, haveOffsets = true;
        else if (k.type == fourcc("stz2"))
            return QStringLiteral("compact sample sizes are not supported");
    }
    if (!haveStsd || !haveStsc || !haveStsz || !haveOffsets)
        return QStringLiteral("incomplete sample table");

    // Sample descriptions.
    if (t->stsd.end - t->stsd.payloadOffset < 8 ||
        !children(d, t->stsd.payloadOffset + 8, t->stsd.end, &t->entries) || t->entries.isEmpty())
        return QStringLiteral("malformed stsd box");
    // Only the first entry has to be visual and carry a configuration box, because it is the
    // template that new entries are copied from.
    const Child& first = t->entries.first();
    QList<Child> inner;
    if (first.end - first.payloadOffset < kVisualEntryFields ||
        !children(d, first.payloadOffset + kVisualEntryFields, first.end, &inner))
        return QStringLiteral("the track has no visual sample entry");
    const auto cfg = std::find_if(inner.begin(), inner.end(),
                                  [](const Child& c) { return isConfigBox(c.type); });
    if (cfg == inner.end())
        return QStringLiteral("the sample entry has no configuration box");
    t->config = *cfg;

    // Sample sizes.
    const char* p = d.constData() + t->stsz.payloadOffset;
    qsizetype len = t->stsz.end - t->stsz.payloadOffset;
    // Version and flags, the common size and the sample count take 4 bytes each, 12 in all, before
    // the per-sample sizes.
    if (len < 12)
        return QStringLiteral("malformed stsz box");
    const uint32_t fixedSize = rd32(p + 4);
    const uint32_t samples = rd32(p + 8);
    // Dividing the room left avoids overflow from multiplying a count taken from the file. A
    // payload of 52 bytes has room for (52 - 12) / 4 = 10 sizes, so a count of 11 is refused.
    if (fixedSize == 0 && qsizetype(samples) > (len - 12) / 4)
        return QStringLiteral("malformed stsz box");
    // With a common size the box stores no per-sample data, so its length puts no bound on the
    // count. This cap of 16777216 limits how far the list below is expanded.
    if (fixedSize != 0 && samples > (uint32_t(1) << 24))
        return QStringLiteral("malformed stsz box");
    t->sampleSizes.reserve(samples);
    for (uint32_t i = 0; i < samples; ++i)
        t->sampleSizes.append(fixedSize != 0 ? fixedSize : rd32(p + 12 + qsizetype(i) * 4));

    // Chunks.
    if (!readChunkOffsets(d, t->chunkOffsets, &t->offsets))
        return QStringLiteral("malformed chunk offset box");
    p = d.constData() + t->stsc.payloadOffset;
    len = t->stsc.end - t->stsc.payloadOffset;
    if (len < 8)
        return QStringLiteral("malformed stsc box");
    const uint32_t runs = rd32(p + 4);
    if (qsizetype(runs) > (len - 8) / 12)
        return QStringLiteral("malformed stsc box");
    const qsizetype chunks = t->offsets.size();
    int64_t total = 0;
    for (uint32_t r = 0; r < runs; ++r) {
        const char* e = p + 8 + qsizetype(r) * 12;
        const int64_t firstChunk = rd32(e);
        // A run lasts until the next run's first chunk, and the last one until the end of the
        // track. With 5 chunks and runs starting at 1 and 4, the first covers chunks 1 to 3 and
        // the second, with `nextFirst` = 6, chunks 4 and 5.
        const int64_t nextFirst = r + 1 < runs ? int64_t(rd32(e + 12)) : int64_t(chunks) + 1;
        const uint32_t per = rd32(e + 4);
        const uint32_t entry = rd32(e + 8);
        // The last condition makes the runs start at chunk 1 and follow on without gaps: in the
        // example above, 3 chunks are filled in when the run starting at 4 is reached. The entry
        // index is checked here because it is later written back as it is.
        if (firstChunk < 1 || nextFirst < firstChunk || nextFirst > int64_t(chunks) + 1 ||
            entry < 1 || entry > uint32_t(t->entries.size()) ||
            int64_t(t->chunkSamples.size()) != firstChunk - 1)
            return QStringLiteral("malformed stsc box");
        for (int64_t c = firstChunk; c < nextFirst; ++c) {
            t->chunkSamples.append(per);
            t->chunkEntry.append(entry);
            // The sum is compared at each chunk, so a huge samples-per-chunk value ends the parse
            // early instead of driving the per-sample expansions later on.
            total += per;
            if (total > int64_t(samples))
                return QStringLiteral("the sample tables disagree");
        }
    }
    // Catches tables that stop short: chunks that no run describes, or sizes for samples that no
    // chunk holds.
    if (t->chunkSamples.size() != chunks || total != int64_t(samples))
        return QStringLiteral("the sample tables disagree");
    return std::nullopt;
}

// The ID follows the creation and modification times, which are 4 bytes each in version 0 and 8
// bytes each in version 1, hence offsets 12 and 20 after the version and flags. A short box or
// another version gives 0, which the format does not allow as a track ID.
uint32_t trackIdOf(const QByteArray& d, const Child& tkhd) {
    const char* p = d.constData() + tkhd.payloadOffset;
    const qsizetype len = tkhd.end - tkhd.payloadOffset;
    if (len >= 24 && uint8_t(p[0]) == 0)
        return rd32(p + 12);
    if (len >= 36 && uint8_t(p[0]) == 1)
        return rd32(p + 20);
    return 0;
}

// The stbl box of track `trackID`, found from the movie box.
std::optional<Child> findStbl(const QByteArray& d, uint32_t trackID) {
    // `d` begins with the movie box's own header, so its children start at byte 8.
    QList<Child> top;
    if (!children(d, 8, d.size(), &top))
        return std::nullopt;
    for (const Child& trak : top) {
        if (trak.type != fourcc("trak"))
            continue;
        QList<Child> t;
        if (!children(d, trak.payloadOffset, trak.end, &t))
            return std::nullopt;
        const auto tkhd = std::find_if(t.begin(), t.end(),
                                       [](const Child& c) { return c.type == fourcc("tkhd"); });
        // A track without a `tkhd` box is passed over like one with another ID, so it does not
        // stop the search.
        if (tkhd == t.end() || trackIdOf(d, *tkhd) != trackID)
            continue;
        // Steps down one level per turn. Once the ID has matched, a missing level ends the search,
        // since no other track is wanted.
        Child at = trak;
        for (uint32_t want : {fourcc("mdia"), fourcc("minf"), fourcc("stbl")}) {
            QList<Child> k;
            if (!children(d, at.payloadOffset, at.end, &k))
                return std::nullopt;
            const auto it =
                std::find_if(k.begin(), k.end(), [want](const Child& c) { return c.type == want; });
            if (it == k.end())
                return std::nullopt;
            at = *it;
        }
        return at;
    }
    return std::nullopt;
}

// Builds a complete offset box, passing each offset through `mapOffset` when there is one, so
// callers hand in offsets as they are in the old file.
QByteArray chunkOffsetBox(const QList<int64_t>& offsets, bool wide, const Placement& placement) {
    QByteArray out;
    put32(out, 0);
    put32(out, uint32_t(offsets.size()));
    for (int64_t o : offsets) {
        // The range check applies to the mapped value, as moving the media can push an offset past
        // 4294967295. The narrow box then holds a cut-off value, and `needsCo64` is how the owner
        // of the placement learns that this result needs 64-bit offsets.
        const int64_t now = placement.mapOffset ? placement.mapOffset(o) : o;
        if (!wide && (now < 0 || now > int64_t(std::numeric_limits<uint32_t>::max())) &&
            placement.needsCo64)
            *placement.needsCo64 = true;
        if (wide)
            put64(out, uint64_t(now));
        else
            put32(out, uint32_t(now));
    }
    return box(wide ? fourcc("co64") : fourcc("stco"), out);
}

// Borrows both lists from the caller of `setSampleDescriptions`, so it must not outlive that call.
struct Job {
    uint32_t trackID = 0;
    const QList<QByteArray>* records = nullptr;
    const QList<SampleDescriptionRange>* ranges = nullptr;
};

// The target track's stbl with the new descriptions, chunks and chunk offsets.
std::optional<QString> rewriteStbl(const QByteArray& d, const Child& stbl, const Job& job,
                                   const Placement& placement, QByteArray* out) {
    Table t;
    if (auto err = parseTable(d, stbl, &t))
        return err;
    const qsizetype samples = t.sampleSizes.size();

    // Which entry each record uses.
    const QByteArray existing =
        d.mid(t.config.payloadOffset, t.config.end - t.config.payloadOffset);
    QList<QByteArray> added;
    QList<uint32_t> entryOf; // per record, 1-based; 0 = not used yet
    entryOf.fill(0, job.records->size());
    // Starts from the description each sample has now, so samples outside the ranges keep theirs
    // even in a track that already has several.
    QList<uint32_t> perSample;
    perSample.reserve(samples);
    for (qsizetype c = 0; c < t.chunkSamples.size(); ++c)
        for (uint32_t k = 0; k < t.chunkSamples[c]; ++k)
            perSample.append(t.chunkEntry[c]);
    QList<bool> covered(samples, false);
    for (const SampleDescriptionRange& r : *job.ranges) {
        // Subtracting the count from the track length avoids overflow in `firstSample +
        // sampleCount`. With 100 samples and a count of 30, the last allowed start is 70; a count
        // above 100 makes the limit negative and always fails.
        if (r.record < 0 || r.record >= job.records->size() || r.firstSample < 0 ||
            r.sampleCount < 0 || r.firstSample > samples - r.sampleCount)
            return QStringLiteral("a sample range lies outside the track");
        uint32_t& entry = entryOf[r.record];
        if (entry == 0) {
            const QByteArray& rec = job.records->at(r.record);
            // Reusing entry 1 avoids a needless copy of the description and needless chunk splits
            // between these samples and others on the first entry.
            if (rec == existing) {
                entry = 1;
            } else {
                added.append(rec);
                // New entries are numbered after the existing ones: with one entry in the file,
                // the first added record becomes 2 and the next 3. This matches the order in which
                // `stsd` is written below.
                entry = uint32_t(t.entries.size() + added.size());
            }
        }
        for (int64_t s = r.firstSample; s < r.firstSample + r.sampleCount; ++s) {
            if (covered[s])
                return QStringLiteral("sample ranges overlap");
            covered[s] = true;
            perSample[s] = entry;
        }
    }

    // Chunks split where the description changes; each new chunk starts after the bytes of
    // the samples before it in the old chunk.
    QList<int64_t> offsets;
    QList<uint32_t> counts, entries;
    // Counts samples across the whole track and is not reset per chunk, which keeps it in step
    // with `perSample` and `sampleSizes`.
    qsizetype s = 0;
    for (qsizetype c = 0; c < t.chunkSamples.size(); ++c) {
        int64_t at = t.offsets[c];
        for (uint32_t k = 0; k < t.chunkSamples[c]; ++k, ++s) {
            // An old chunk always starts a new one, as its bytes need not follow those of the
            // chunk before. For a chunk at 1000 with sample sizes 100, 200, 300 and entries 1, 1,
            // 2, the result is a chunk of two samples at 1000 and one of a single sample at 1300.
            // A chunk without samples disappears.
            if (k == 0 || perSample[s] != entries.last()) {
                offsets.append(at);
                counts.append(0);
                entries.append(perSample[s]);
            }
            ++counts.last();
            at += t.sampleSizes[s];
        }
    }

    QByteArray stsc;
    put32(stsc, 0);
    QByteArray runs;
    uint32_t nRuns = 0;
    for (qsizetype c = 0; c < counts.size(); ++c) {
        // Equal neighbours share one run, which `stsc` implies by leaving the later chunk out.
        // Counts 2, 1, 1 with entries 1, 2, 2 give two runs, starting at chunks 1 and 2.
        if (c > 0 && counts[c] == counts[c - 1] && entries[c] == entries[c - 1])
            continue;
        put32(runs, uint32_t(c + 1));
        put32(runs, counts[c]);
        put32(runs, entries[c]);
        ++nRuns;
    }
    put32(stsc, nRuns);
    stsc += runs;

    // Keeps the version and flags; the entry count after them is written anew.
    QByteArray stsd = d.mid(t.stsd.payloadOffset, 4);
    put32(stsd, uint32_t(t.entries.size() + added.size()));
    for (const Child& e : t.entries)
        stsd += d.mid(e.offset, e.end - e.offset);
    const Child& first = t.entries.first();
    for (const QByteArray& rec : added) {
        // Copies everything in the first entry around its configuration box, so the picture size
        // and other child boxes carry over, and `box` gives the new entry a size that fits its own
        // record.
        QByteArray payload = d.mid(first.payloadOffset, t.config.offset - first.payloadOffset);
        payload += box(t.config.type, rec);
        payload += d.mid(t.config.end, first.end - t.config.end);
        stsd += box(first.type, payload);
    }

    const bool wide = t.chunkOffsets.type == fourcc("co64") || placement.forceCo64;
    QList<Child> kids;
    children(d, stbl.payloadOffset, stbl.end, &kids); // parsed once already
    QByteArray payload;
    // Child order is kept. Tables indexed by sample, such as `stsz`, are copied unchanged, because
    // splitting chunks alters neither the order nor the sizes of samples.
    for (const Child& k : kids) {
        if (k.type == fourcc("stsd"))
            payload += box(fourcc("stsd"), stsd);
        else if (k.type == fourcc("stsc"))
            payload += box(fourcc("stsc"), stsc);
        else if (k.type == fourcc("stco") || k.type == fourcc("co64"))
            payload += chunkOffsetBox(offsets, wide, placement);
        else
            payload += d.mid(k.offset, k.end - k.offset);
    }
    *out = box(fourcc("stbl"), payload);
    return std::nullopt;
}

// Rebuilds a container: the target's stbl rewritten, every other track's chunk offsets moved.
std::optional<QString> rewriteBox(const QByteArray& d, const Child& c, const Job& job,
                                  const Child& target, const Placement& placement,
                                  QByteArray* out) {
    // Offsets all refer to the same buffer, so an equal offset identifies the target box. This
    // test has to precede the container case, which would otherwise only move the offsets of the
    // target track.
    if (c.offset == target.offset && c.type == fourcc("stbl"))
        return rewriteStbl(d, c, job, placement, out);
    const bool container = c.type == fourcc("moov") || c.type == fourcc("trak") ||
                           c.type == fourcc("mdia") || c.type == fourcc("minf") ||
                           c.type == fourcc("stbl");
    // Reached for the other tracks: their media may move as well, although their chunks stay as
    // they are.
    if (c.type == fourcc("stco") || c.type == fourcc("co64")) {
        QList<int64_t> offsets;
        if (!readChunkOffsets(d, c, &offsets))
            return QStringLiteral("malformed chunk offset box");
        *out = chunkOffsetBox(offsets, c.type == fourcc("co64") || placement.forceCo64, placement);
        return std::nullopt;
    }
    // Boxes that are not descended into are copied byte for byte, header included.
    if (!container) {
        *out = d.mid(c.offset, c.end - c.offset);
        return std::nullopt;
    }
    QList<Child> kids;
    if (!children(d, c.payloadOffset, c.end, &kids))
        return QStringLiteral("malformed box");
    QByteArray payload;
    for (const Child& k : kids) {
        QByteArray part;
        if (auto err = rewriteBox(d, k, job, target, placement, &part))
            return err;
        payload += part;
    }
    *out = box(c.type, payload);
    return std::nullopt;
}

} // namespace

std::optional<QString> setSampleDescriptions(const QString& path, uint32_t trackID,
                                             const QList<QByteArray>& records,
                                             const QList<SampleDescriptionRange>& ranges) {
    const Job job{trackID, &records, &ranges};
    // The movie box stays on its side of the media.
    return replaceMovieBox(path, false,
                           [&](const QByteArray& old, const Placement& placement,
                               QByteArray* fresh) -> std::optional<QString> {
                               // Works only from `old` and `placement` and keeps nothing between
                               // calls, so it gives a full result for whichever placement it is
                               // run with.
                               const std::optional<Child> stbl = findStbl(old, trackID);
                               if (!stbl)
                                   return QStringLiteral("the file has no track %1").arg(trackID);
                               // Describes the whole buffer as one box, with the payload at byte 8
                               // as in `findStbl`, so the rebuild covers the movie box header too.
                               const Child moov{fourcc("moov"), 0, 8, old.size()};
                               return rewriteBox(old, moov, job, *stbl, placement, fresh);
                           });
}

QList<QByteArray> readSampleDescriptions(const QString& path, uint32_t trackID,
                                         QList<int>* perSample) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<TopBox> top;
    (void)topLevel(f, &top);
    for (const TopBox& b : top) {
        if (b.type != fourcc("moov") || b.size > kMaxMoovSize || !f.seek(b.offset))
            continue;
        const QByteArray d = f.read(b.size);
        // A size field of 1 means a 64-bit size follows, which would put the children at byte 16
        // rather than the 8 that `findStbl` assumes.
        if (d.size() != b.size || rd32(d.constData()) == 1)
            return {};
        const std::optional<Child> stbl = findStbl(d, trackID);
        Table t;
        if (!stbl || parseTable(d, *stbl, &t))
            return {};
        // Gets one item per entry, left empty where no configuration box is found, so that
        // positions agree with the indexes in `perSample`.
        QList<QByteArray> out;
        for (const Child& e : t.entries) {
            QList<Child> inner;
            QByteArray rec;
            if (e.end - e.payloadOffset >= kVisualEntryFields &&
                children(d, e.payloadOffset + kVisualEntryFields, e.end, &inner))
                for (const Child& c : inner)
                    if (isConfigBox(c.type))
                        rec = d.mid(c.payloadOffset, c.end - c.payloadOffset);
            out.append(rec);
        }
        if (perSample) {
            perSample->clear();
            // Expands chunks to samples in decode order and turns the file's 1-based entry index
            // into a 0-based one: entry 2 is reported as 1.
            for (qsizetype c = 0; c < t.chunkSamples.size(); ++c)
                for (uint32_t k = 0; k < t.chunkSamples[c]; ++k)
                    perSample->append(int(t.chunkEntry[c]) - 1);
        }
        return out;
    }
    return {};
}

} // namespace av::mp4
