/*
 * Gives HEVC parameter sets new ids and rewrites the slice headers that name them, so that they
 * can join an hvcC record under ids it does not use yet. unusedIds finds such ids and
 * withParameterSets puts units into the record. Renumberer::init parses a VPS, SPS and PPS while
 * writing them out with the new ids, and keeps in Stream what decides the layout of slice headers;
 * it must succeed before rewrite can be used. Because an id's code may change length, headers are
 * read field by field and written afresh, while slice data is copied as stored.
 */
#include "av/hevc_ids.h"
#include "av/nal_bit_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace av::detail::hevcids {
namespace {

constexpr int kVps = 32, kSps = 33, kPps = 34, kPrefixSei = 39;

// The type is the six bits after the first: a unit starting with 0x42 gives 33, an SPS. One too
// short for the two-byte header gives -1, which matches no type.
int typeOf(const QByteArray& nal) {
    return nal.size() >= 2 ? (uint8_t(nal[0]) >> 1) & 0x3f : -1;
}

using Reader = NalBitReader;

class Writer {
public:
    // Bits fill a byte from its high end, and the byte joins the output at the eighth. bytes()
    // lacks a byte begun but not finished, so align() has to come first.
    void bit(int b) {
        m_cur = uint8_t((m_cur << 1) | (b & 1));
        if (++m_bits == 8) {
            m_out.append(char(m_cur));
            m_cur = 0;
            m_bits = 0;
        }
    }
    void bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bit(int((v >> i) & 1));
    }
    // Exp-Golomb code: v + 1 in binary, after as many zeros as it has digits beyond its first. For
    // v = 4, x is 5, len is 2 and the bits are 00101.
    void ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> (len + 1)) != 0)
            ++len;
        bits(0, len);
        bits(uint32_t(x), len + 1);
    }
    // The rbsp_trailing_bits() / byte_alignment() pattern: a one, zeros to the byte's end.
    void align() {
        // The one is written even when the writer stands at a byte's start, which then gives a
        // whole byte 0x80.
        bit(1);
        while (m_bits != 0)
            bit(0);
    }
    const QByteArray& bytes() const { return m_out; }

private:
    QByteArray m_out;
    uint8_t m_cur = 0;
    int m_bits = 0;
};

// Emulation prevention for bytes of a payload that start it or follow a non-zero byte.
QByteArray escape(const QByteArray& rbsp) {
    QByteArray out;
    out.reserve(rbsp.size() + rbsp.size() / 64 + 2);
    int zeros = 0;
    for (const char c : rbsp) {
        const uint8_t b = uint8_t(c);
        // Two zeros and then a byte up to 3 could read as a start code or as an escape, so a 3
        // goes between: 00 00 01 becomes 00 00 03 01. The run then starts again, and the byte
        // after the 3 can be its first zero.
        if (zeros >= 2 && b <= 3) {
            out.append(char(3));
            zeros = 0;
        }
        out.append(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Reads syntax elements and writes each again to `w` (when given) as it was.
struct Pass {
    Reader& r;
    // Null for a pass that only reads.
    Writer* w = nullptr;
    uint32_t bits(int n) {
        const uint32_t v = r.bits(n);
        if (w)
            w->bits(v, n);
        return v;
    }
    bool bit() { return bits(1) != 0; }
    uint32_t ue() {
        const uint32_t v = r.ue();
        if (w)
            w->ue(v);
        return v;
    }
    int32_t se() {
        // The unsigned codes 1, 2, 3, 4 stand for 1, -1, 2, -2. Going through ue() writes the code
        // back unchanged.
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    // One bit at a time, so that a length above 32, such as the profile's 96 bits, needs no wider
    // read.
    void skip(int n) {
        for (int i = 0; i < n; ++i)
            bits(1);
    }
};

// profile_tier_level(1, maxSubLayersMinus1)
void profileTierLevel(Pass& p, int maxSubLayersMinus1) {
    p.skip(96); // general profile, tier, flags and level
    bool profile[8] = {}, level[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = p.bit();
        level[i] = p.bit();
    }
    // The flag pairs are padded to eight once there is any sub-layer: two sub-layers leave 2 * (8
    // - 2) = 12 bits.
    if (maxSubLayersMinus1 > 0)
        p.skip(2 * (8 - maxSubLayersMinus1));
    // A sub-layer takes 88 bits of profile and 8 of level, each present only if its flag was set.
    // The flags all come before the first of these, hence the two loops.
    for (int i = 0; i < maxSubLayersMinus1; ++i)
        p.skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
}

// The 32 x 32 lists exist for matrices 0 and 3 only, so the last size steps by three.
void scalingListData(Pass& p) {
    for (int size = 0; size < 4; ++size)
        for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
            // A clear flag means the list is taken from another one, and no coefficients follow.
            if (!p.bit()) {
                p.ue(); // scaling_list_pred_matrix_id_delta
                continue;
            }
            // 16 coefficients for 4 x 4 blocks and 64 for the larger sizes, whose lists are coded
            // as 8 x 8.
            const int coefs = std::min(64, 1 << (4 + (size << 1)));
            if (size > 1)
                p.se(); // dc coefficient
            for (int i = 0; i < coefs && p.r.ok(); ++i)
                p.se();
        }
}

// A short-term reference picture set: its pictures' POC deltas and whether each is used by
// the current picture.
struct ShortTermSet {
    std::vector<int> s0, s1; // negative deltas (nearest first), positive deltas
    // In step with s0 and s1, entry for entry. rewrite needs their sum, from usedCount(), to know
    // the width of later slice header fields.
    std::vector<bool> used0, used1;
    int count() const { return int(s0.size() + s1.size()); }
    int usedCount() const {
        int n = 0;
        for (bool u : used0)
            n += u;
        for (bool u : used1)
            n += u;
        return n;
    }
};

// st_ref_pic_set(idx): `sets` holds the SPS's sets before it (all of them for a slice's own).
bool shortTermSet(Pass& p, int idx, int spsCount, const std::vector<ShortTermSet>& sets,
                  ShortTermSet* out) {
    // The first set has none before it to be predicted from, so its flag is not in the stream.
    const bool predicted = idx != 0 && p.bit();
    ShortTermSet s;
    if (predicted) {
        // Only a slice's own set, at idx == spsCount, says how far back its reference lies; a set
        // in the SPS uses the one just before it.
        uint32_t deltaIdxMinus1 = 0;
        if (idx == spsCount)
            deltaIdxMinus1 = p.ue();
        // Keeps the index into `sets` below within 0 to idx - 1.
        if (int64_t(deltaIdxMinus1) + 1 > idx || size_t(idx) > sets.size())
            return false;
        const ShortTermSet& ref = sets[size_t(idx - int(deltaIdxMinus1) - 1)];
        const int sign = p.bit();
        const uint32_t absMinus1 = p.ue();
        if (absMinus1 > 32767)
            return false;
        const int deltaRps = (1 - 2 * sign) * int(absMinus1 + 1);
        const int n = ref.count();
        // useDelta starts true because its bit is present only where the used bit is clear. The
        // extra element stands for the delta itself.
        std::vector<bool> used(size_t(n) + 1), useDelta(size_t(n) + 1, true);
        for (int j = 0; j <= n; ++j) {
            used[size_t(j)] = p.bit();
            if (!used[size_t(j)])
                useDelta[size_t(j)] = p.bit();
        }
        // Index j: the reference set's negative pictures, its positive ones, the delta itself.
        const int n0 = int(ref.s0.size());
        const auto add0 = [&](int d, size_t j) {
            if (d < 0 && useDelta[j]) {
                s.s0.push_back(d);
                s.used0.push_back(used[j]);
            }
        };
        const auto add1 = [&](int d, size_t j) {
            if (d > 0 && useDelta[j]) {
                s.s1.push_back(d);
                s.used1.push_back(used[j]);
            }
        };
        // The walk keeps s0 nearest first. With reference s0 {-1}, s1 {1, 2} and deltaRps -4 it
        // adds -2 and -3 from s1, then -4, then -5. A sum of zero enters neither list.
        for (int i = int(ref.s1.size()) - 1; i >= 0; --i)
            add0(ref.s1[size_t(i)] + deltaRps, size_t(n0 + i));
        add0(deltaRps, size_t(n));
        for (int i = 0; i < n0; ++i)
            add0(ref.s0[size_t(i)] + deltaRps, size_t(i));
        // The mirror image for s1: reference s0 {-1, -2}, s1 {1} and deltaRps 3 give 1, 2, 3, 4.
        for (int i = n0 - 1; i >= 0; --i)
            add1(ref.s0[size_t(i)] + deltaRps, size_t(i));
        add1(deltaRps, size_t(n));
        for (int i = 0; i < int(ref.s1.size()); ++i)
            add1(ref.s1[size_t(i)] + deltaRps, size_t(n0 + i));
    } else {
        const uint32_t negatives = p.ue();
        const uint32_t positives = p.ue();
        if (negatives > 16 || positives > 16)
            return false;
        int poc = 0;
        for (uint32_t i = 0; i < negatives; ++i) {
            // Each delta is coded as the step from the picture before, less one: codes 0 and 1
            // give -1 and -3.
            poc -= int(p.ue()) + 1;
            s.s0.push_back(poc);
            s.used0.push_back(p.bit());
        }
        poc = 0;
        for (uint32_t i = 0; i < positives; ++i) {
            poc += int(p.ue()) + 1;
            s.s1.push_back(poc);
            s.used1.push_back(p.bit());
        }
    }
    // Sixteen pictures at most, whether predicted or listed, and `out` is touched only when the
    // whole set was read.
    if (s.count() > 16 || !p.r.ok())
        return false;
    *out = std::move(s);
    return true;
}

// Bits needed to tell v values apart: 5 gives 3, while 1 and 0 give 0.
int ceilLog2(uint32_t v) {
    int n = 0;
    while ((uint64_t(1) << n) < v)
        ++n;
    return n;
}

// The position of a NAL unit's rbsp_stop_one_bit in payload bits (after the two-byte header,
// emulation prevention removed), or -1.
int64_t stopBitOf(const QByteArray& nal) {
    // Undoes escape(), so that positions here count the same bits as the Reader's bitsRead(), with
    // which callers compare them.
    QByteArray rbsp;
    int zeros = 0;
    for (qsizetype i = 2; i < nal.size(); ++i) {
        const uint8_t b = uint8_t(nal[i]);
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        rbsp.append(char(b));
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // Zero bytes at the end are padding after the stop bit and are passed over. In the last other
    // byte the lowest one is the stop bit: 0x90 at index 5 has it at bit 4, so the result is 5 * 8
    // + 3 = 43.
    for (qsizetype i = rbsp.size(); i-- > 0;) {
        const uint8_t b = uint8_t(rbsp[i]);
        if (b == 0)
            continue;
        int low = 0;
        while (!((b >> low) & 1))
            ++low;
        return int64_t(i) * 8 + (7 - low);
    }
    return -1;
}

// A parameter set finished: the bits after what was read copied up to its stop bit, the
// trailing bits, emulation prevention again.
std::optional<QByteArray> finish(const QByteArray& nal, Reader& r, Writer& w) {
    // A stop bit before the read position means the parse ran into the trailing bits, so the
    // fields were not laid out as assumed.
    const int64_t stop = stopBitOf(nal);
    if (!r.ok() || stop < r.bitsRead())
        return std::nullopt;
    // Copying bit by bit carries fields that were not parsed, such as the SPS's VUI, over to their
    // new bit positions.
    while (r.bitsRead() < stop)
        w.bit(r.bit());
    w.align();
    // The payload can be escaped apart from the header because HEVC forbids a temporal id field of
    // zero, so the header's second byte does not extend a run of zeros.
    return nal.left(2) + escape(w.bytes());
}

// Points into `nal`, which must hold at least two bytes and outlive the pointer.
const uint8_t* payloadOf(const QByteArray& nal) {
    return reinterpret_cast<const uint8_t*>(nal.constData()) + 2;
}

} // namespace

// What init learns from the SPS and PPS about slice headers: which optional fields are present and
// how many bits they take. rewrite parses by these, so one wrong value would shift the fields
// after it.
struct Renumberer::Stream {
    // SPS
    int chromaArrayType = 1;
    bool separateColourPlanes = false;
    int pocLsbBits = 4;
    int addressBits = 0; // of slice_segment_address
    std::vector<ShortTermSet> shortTermSets;
    bool longTermRefs = false;
    std::vector<bool> longTermUsed; // per SPS long-term candidate
    bool temporalMvp = false;
    bool sao = false;
    // PPS
    bool dependentSlices = false;
    bool outputFlag = false;
    int extraSliceHeaderBits = 0;
    bool cabacInitPresent = false;
    int refIdxL0Default = 0, refIdxL1Default = 0; // minus 1
    bool sliceChromaQpOffsets = false;
    bool weightedPred = false, weightedBipred = false;
    bool tiles = false, wavefronts = false;
    bool loopFilterAcrossSlices = false;
    bool deblockingOverride = false, deblockingDisabled = false;
    bool listsModification = false;
    bool headerExtension = false;
    bool chromaQpOffsetList = false;
};

namespace {

// The arrays of an `hvcC` record, each with its head byte (completeness and type) and its NAL
// units, and where they end; nothing when they cannot be read.
struct Array {
    uint8_t head = 0;
    QList<QByteArray> nals;
};
std::optional<QList<Array>> arraysOf(const QByteArray& record, int* end) {
    const auto* d = reinterpret_cast<const uint8_t*>(record.constData());
    const int size = int(record.size());
    // The fixed part of the record is 23 bytes: the first is its version and the last counts the
    // arrays.
    if (size < 23 || d[0] != 1)
        return std::nullopt;
    QList<Array> arrays;
    int at = 23;
    for (int a = 0; a < d[22]; ++a) {
        // An array starts with its head byte and a two-byte count, a unit with a two-byte length,
        // high byte first. Bounds are checked before each of these reads, and `end` is set only on
        // success.
        if (at + 3 > size)
            return std::nullopt;
        Array arr;
        arr.head = d[at];
        const int count = (d[at + 1] << 8) | d[at + 2];
        at += 3;
        for (int k = 0; k < count; ++k) {
            if (at + 2 > size)
                return std::nullopt;
            const int n = (d[at] << 8) | d[at + 1];
            at += 2;
            if (at + n > size)
                return std::nullopt;
            arr.nals.append(QByteArray(reinterpret_cast<const char*>(d + at), n));
            at += n;
        }
        arrays.append(arr);
    }
    *end = at;
    return arrays;
}

} // namespace

std::optional<ParameterSets> parameterSetsOf(const QByteArray& record) {
    int end = 0;
    const std::optional<QList<Array>> arrays = arraysOf(record, &end);
    if (!arrays)
        return std::nullopt;
    ParameterSets sets;
    for (const Array& arr : *arrays) {
        // The head's low six bits are the type. Arrays that share a type are joined, and other
        // types such as SEI are left out.
        const int type = arr.head & 0x3f;
        QList<QByteArray>* into = type == kVps ? &sets.vps
                                  : type == kSps ? &sets.sps
                                  : type == kPps ? &sets.pps
                                                 : nullptr;
        if (into)
            into->append(arr.nals);
    }
    return sets;
}

// Marks the ids the record's parameter sets take, then picks the lowest unmarked one of each kind
// from 1 up. Gives nothing if a kind has run out or a set cannot be read.
std::optional<Ids> unusedIds(const QByteArray& record) {
    const std::optional<ParameterSets> sets = parameterSetsOf(record);
    if (!sets)
        return std::nullopt;
    std::array<bool, 16> vps{}, sps{};
    std::array<bool, 64> pps{};
    for (const QByteArray& nal : sets->vps) {
        if (nal.size() < 3)
            return std::nullopt;
        // The VPS id is the top four bits of the first payload byte: 0x20 gives 2.
        vps[(uint8_t(nal[2]) >> 4) & 15] = true;
    }
    for (const QByteArray& nal : sets->sps) {
        if (nal.size() < 3)
            return std::nullopt;
        Reader r(payloadOf(nal), int(nal.size()) - 2);
        Pass p{r};
        p.bits(4);
        // The SPS id comes after the profile, whose length depends on this count, so both must be
        // read first. Three bits give at most 7, within the eight flags of profileTierLevel.
        const int subLayers = int(p.bits(3));
        p.bit();
        profileTierLevel(p, subLayers);
        const uint32_t id = r.ue();
        if (!r.ok() || id > 15)
            return std::nullopt;
        sps[id] = true;
    }
    for (const QByteArray& nal : sets->pps) {
        if (nal.size() < 3)
            return std::nullopt;
        Reader r(payloadOf(nal), int(nal.size()) - 2);
        const uint32_t id = r.ue();
        if (!r.ok() || id > 63)
            return std::nullopt;
        pps[id] = true;
    }
    Ids ids{-1, -1, -1};
    // Id 0 is passed over even when free. With 0 and 1 taken, the VPS gets 2.
    for (int i = 1; i < 16 && ids.vps < 0; ++i)
        if (!vps[size_t(i)])
            ids.vps = i;
    for (int i = 1; i < 16 && ids.sps < 0; ++i)
        if (!sps[size_t(i)])
            ids.sps = i;
    for (int i = 1; i < 64 && ids.pps < 0; ++i)
        if (!pps[size_t(i)])
            ids.pps = i;
    if (ids.vps < 0 || ids.sps < 0 || ids.pps < 0)
        return std::nullopt;
    return ids;
}

std::optional<QByteArray> withParameterSets(const QByteArray& record,
                                            const QList<QByteArray>& units) {
    int end = 0;
    std::optional<QList<Array>> read = arraysOf(record, &end);
    // The record is built anew from its arrays, so bytes after the last one would be lost; such a
    // record is refused.
    if (!read || end != record.size())
        return std::nullopt;
    QList<Array>& arrays = *read;
    for (const QByteArray& u : units) {
        const int type = typeOf(u);
        // A unit's length has to fit the record's 16-bit field.
        if (type < 0 || u.size() > 0xffff)
            return std::nullopt;
        qsizetype a = 0;
        while (a < arrays.size() && (arrays[a].head & 0x3f) != type)
            ++a;
        if (a == arrays.size()) {
            // Complete like the record's other arrays: the parameter sets are all here.
            const uint8_t complete = arrays.isEmpty() ? 0 : (arrays.front().head & 0x80);
            arrays.append(Array{uint8_t(complete | type), {}});
        }
        if (arrays[a].nals.size() >= 0xffff)
            return std::nullopt;
        arrays[a].nals.append(u);
    }
    // Parameter sets in the order a decoder needs them: VPS, SPS, PPS, then the rest.
    std::stable_sort(arrays.begin(), arrays.end(), [](const Array& x, const Array& y) {
        const auto rank = [](const Array& v) {
            const int t = v.head & 0x3f;
            // VPS, SPS and PPS rank 0, 1 and 2, the rest 3; the stable sort leaves arrays of equal
            // rank in their order.
            return t >= kVps && t <= kPps ? t - kVps : 3;
        };
        return rank(x) < rank(y);
    });
    // The array count is a single byte.
    if (arrays.size() > 255)
        return std::nullopt;
    QByteArray out = record.left(22);
    // Written afresh, since a unit of a new type adds an array.
    out.append(char(arrays.size()));
    for (const Array& arr : arrays) {
        out.append(char(arr.head));
        out.append(char(arr.nals.size() >> 8)).append(char(arr.nals.size() & 0xff));
        for (const QByteArray& u : arr.nals) {
            out.append(char(u.size() >> 8)).append(char(u.size() & 0xff));
            out.append(u);
        }
    }
    return out;
}

// Checks that the three sets belong together, writes each with its new id and gathers the Stream
// on the way. The old stream is dropped first, so after a failure rewrite returns nothing until
// another init succeeds.
bool Renumberer::init(const QByteArray& vps, const QByteArray& sps, const QByteArray& pps,
                      Ids to) {
    m_stream.reset();
    if (typeOf(vps) != kVps || typeOf(sps) != kSps || typeOf(pps) != kPps || to.vps < 0 ||
        to.vps > 15 || to.sps < 0 || to.sps > 15 || to.pps < 0 || to.pps > 63)
        return false;
    // Parameter sets of the base layer only.
    for (const QByteArray* nal : {&vps, &sps, &pps})
        if (nal->size() < 3 || (uint8_t((*nal)[0]) & 1) || (uint8_t((*nal)[1]) >> 3))
            return false;
    // Filled here and handed to m_stream only at the very end, once all three sets have been read.
    auto st = std::make_shared<Stream>();

    // VPS: its id is the first four bits.
    int vpsId = -1;
    {
        Reader r(payloadOf(vps), int(vps.size()) - 2);
        Writer w;
        // An id is replaced by reading the old one straight from r and writing the new one
        // straight to w. In the sets below, what is read through the Pass is copied instead.
        vpsId = int(r.bits(4));
        w.bits(uint32_t(to.vps), 4);
        const std::optional<QByteArray> out = finish(vps, r, w);
        if (!out)
            return false;
        m_vps = *out;
    }

    // SPS: its VPS, then its id after the profile; the fields slice headers depend on.
    int spsId = -1;
    {
        Reader r(payloadOf(sps), int(sps.size()) - 2);
        Writer w;
        Pass p{r, &w};
        // The SPS has to name the VPS given with it, or the new ids would tie together sets that
        // did not belong together.
        if (int(r.bits(4)) != vpsId)
            return false;
        w.bits(uint32_t(to.vps), 4);
        const int subLayers = int(p.bits(3));
        if (subLayers > 6)
            return false;
        p.bit(); // temporal id nesting
        profileTierLevel(p, subLayers);
        spsId = int(r.ue());
        w.ue(uint32_t(to.sps));
        if (!r.ok() || spsId > 15)
            return false;
        const uint32_t chroma = p.ue();
        if (chroma > 3)
            return false;
        if (chroma == 3)
            st->separateColourPlanes = p.bit();
        // Planes coded separately are each treated as monochrome, so slice headers then carry no
        // chroma fields.
        st->chromaArrayType = st->separateColourPlanes ? 0 : int(chroma);
        const uint32_t width = p.ue(), height = p.ue();
        if (p.bit()) // conformance window
            for (int i = 0; i < 4; ++i)
                p.ue();
        p.ue(); // bit depths
        p.ue();
        // Coded less four: a 4 here means that slice headers hold 8 bits of POC.
        const uint32_t pocBits = p.ue() + 4;
        if (pocBits > 16)
            return false;
        st->pocLsbBits = int(pocBits);
        const bool allOrdering = p.bit();
        // Either each sub-layer has its three values or only the highest does: with subLayers 2
        // the loop runs three times or once.
        for (int i = allOrdering ? 0 : subLayers; i <= subLayers; ++i)
            for (int k = 0; k < 3; ++k)
                p.ue();
        // Base-two logarithms, the first coded less three and the second as a difference: 0 and 3
        // give a smallest block of 8 and a tree block of 64.
        const uint32_t minCb = p.ue() + 3;
        const uint32_t ctb = minCb + p.ue();
        for (int i = 0; i < 4; ++i) // transform block sizes and hierarchy depths
            p.ue();
        // ctb is held to 4 to 6, tree blocks of 16 to 64, before it is used as a shift.
        if (!r.ok() || ctb < 4 || ctb > 6 || width == 0 || height == 0 || width > 16888 ||
            height > 16888)
            return false;
        const uint32_t ctbSize = 1u << ctb;
        // Addresses count tree blocks, partial ones at the right and bottom included: 1920 x 1080
        // in blocks of 64 is 30 * 17 = 510, so 9 bits.
        st->addressBits =
            ceilLog2(((width + ctbSize - 1) / ctbSize) * ((height + ctbSize - 1) / ctbSize));
        // The second flag is in the stream only if the first is set, which the short circuit
        // respects.
        if (p.bit() && p.bit()) // scaling lists, given in the SPS
            scalingListData(p);
        p.bit(); // asymmetric motion partitions
        st->sao = p.bit();
        if (p.bit()) { // PCM
            // Two four-bit sample depths in one go, then two block sizes and the loop filter flag.
            p.bits(8);
            p.ue();
            p.ue();
            p.bit();
        }
        const uint32_t sets = p.ue();
        if (sets > 64)
            return false;
        for (uint32_t i = 0; i < sets; ++i) {
            ShortTermSet s;
            // Sets are read in order because each may be predicted from those already stored.
            if (!shortTermSet(p, int(i), int(sets), st->shortTermSets, &s))
                return false;
            st->shortTermSets.push_back(std::move(s));
        }
        st->longTermRefs = p.bit();
        if (st->longTermRefs) {
            const uint32_t n = p.ue();
            if (n > 32)
                return false;
            for (uint32_t i = 0; i < n; ++i) {
                // The candidate's POC bits are only copied; whether it is used counts towards
                // picTotalCurr in rewrite.
                p.bits(st->pocLsbBits);
                st->longTermUsed.push_back(p.bit());
            }
        }
        st->temporalMvp = p.bit();
        p.bit(); // strong intra smoothing
        // What follows (VUI, extensions) changes no slice header syntax x265 writes.
        const std::optional<QByteArray> out = finish(sps, r, w);
        if (!out)
            return false;
        m_sps = *out;
    }

    // PPS: its id and its SPS, then the fields slice headers depend on.
    {
        Reader r(payloadOf(pps), int(pps.size()) - 2);
        Writer w;
        Pass p{r, &w};
        const uint32_t ppsId = r.ue();
        // The same check as for the SPS: this PPS must refer to the one just read.
        if (int(r.ue()) != spsId || ppsId > 63 || !r.ok())
            return false;
        w.ue(uint32_t(to.pps));
        w.ue(uint32_t(to.sps));
        st->dependentSlices = p.bit();
        st->outputFlag = p.bit();
        st->extraSliceHeaderBits = int(p.bits(3));
        p.bit(); // sign data hiding
        st->cabacInitPresent = p.bit();
        // Counts less one, for slices that do not override them. The limit of 14 keeps the lists
        // within the 16-element arrays in rewrite.
        st->refIdxL0Default = int(p.ue());
        st->refIdxL1Default = int(p.ue());
        if (st->refIdxL0Default > 14 || st->refIdxL1Default > 14)
            return false;
        p.se(); // initial QP
        p.bit(); // constrained intra prediction
        // Kept because the range extension below has a field that is present only when this is
        // set.
        const bool transformSkip = p.bit();
        if (p.bit()) // cu_qp_delta
            p.ue();
        p.se(); // chroma QP offsets
        p.se();
        st->sliceChromaQpOffsets = p.bit();
        st->weightedPred = p.bit();
        st->weightedBipred = p.bit();
        p.bit(); // transquant bypass
        st->tiles = p.bit();
        st->wavefronts = p.bit();
        if (st->tiles) {
            const uint32_t cols = p.ue() + 1, rows = p.ue() + 1;
            if (cols > 64 || rows > 64)
                return false;
            // The last column and row take what is left and are not coded: 4 columns give 3
            // widths.
            if (!p.bit()) { // not uniform
                for (uint32_t i = 0; i + 1 < cols; ++i)
                    p.ue();
                for (uint32_t i = 0; i + 1 < rows; ++i)
                    p.ue();
            }
            p.bit(); // loop filter across tiles
        }
        st->loopFilterAcrossSlices = p.bit();
        // When this part is absent, override and disabled both keep their default of false.
        if (p.bit()) { // deblocking control
            st->deblockingOverride = p.bit();
            st->deblockingDisabled = p.bit();
            if (!st->deblockingDisabled) {
                p.se();
                p.se();
            }
        }
        if (p.bit())
            scalingListData(p);
        st->listsModification = p.bit();
        p.ue(); // parallel merge level
        st->headerExtension = p.bit();
        if (p.bit()) { // extensions
            const bool range = p.bit();
            if (p.bits(3) != 0) // multilayer, 3D, screen content: other slice header syntax
                return false;
            p.bits(4);
            if (range) {
                if (transformSkip)
                    p.ue();
                p.bit(); // cross-component prediction
                // When set, it also adds one flag to slice headers.
                st->chromaQpOffsetList = p.bit();
                if (st->chromaQpOffsetList) {
                    p.ue();
                    const uint32_t n = p.ue() + 1;
                    if (n > 6)
                        return false;
                    for (uint32_t i = 0; i < n; ++i) {
                        p.se();
                        p.se();
                    }
                }
                p.ue();
                p.ue();
            }
        }
        const std::optional<QByteArray> out = finish(pps, r, w);
        if (!out)
            return false;
        m_pps = *out;
    }
    // Kept so that rewrite can recognise these same sets when they come again inside the stream.
    m_vpsIn = vps;
    m_spsIn = sps;
    m_ppsIn = pps;
    m_to = to;
    m_ppsFrom = -1;
    {
        Reader r(payloadOf(pps), int(pps.size()) - 2);
        // The id that slices carry before rewriting; a slice naming any other PPS is refused.
        m_ppsFrom = int(r.ue());
    }
    m_stream = std::move(st);
    return true;
}

// Returns the unit with its ids replaced, the unit itself if nothing in it needs changing, or
// nothing if it cannot be rewritten.
std::optional<QByteArray> Renumberer::rewrite(const QByteArray& nal) const {
    if (!m_stream || nal.size() < 3)
        return std::nullopt;
    const int type = typeOf(nal);
    if (type == kVps || type == kSps || type == kPps) {
        // Compared byte for byte: slices under a set that differs might be laid out differently
        // from what the Stream says, so it is refused.
        if (nal == m_vpsIn)
            return m_vps;
        if (nal == m_spsIn)
            return m_sps;
        if (nal == m_ppsIn)
            return m_pps;
        return std::nullopt;
    }
    // Types 39 and 40, prefix and suffix SEI.
    if (type == kPrefixSei || type == kPrefixSei + 1) {
        // Buffering period and active parameter sets messages name ids: not rewritten.
        Reader r(payloadOf(nal), int(nal.size()) - 2);
        const int64_t stop = stopBitOf(nal);
        // Goes message by message while at least a byte is left before the stop bit. Type and size
        // are each a run of 0xff bytes and a last byte: ff 05 is 260.
        while (r.ok() && r.bitsRead() + 8 <= stop) {
            int payloadType = 0;
            uint32_t b = 0;
            while ((b = r.bits(8)) == 0xff && r.ok())
                payloadType += 255;
            payloadType += int(b);
            int payloadSize = 0;
            while ((b = r.bits(8)) == 0xff && r.ok())
                payloadSize += 255;
            payloadSize += int(b);
            if (payloadType == 0 || payloadType == 129)
                return std::nullopt;
            for (int i = 0; i < payloadSize; ++i)
                r.bits(8);
        }
        if (!r.ok())
            return std::nullopt;
        return nal;
    }
    // Types 0 to 9 and 16 to 21 go on to be parsed; others, such as an access unit delimiter (35),
    // pass unchanged.
    if (type > 21 || (type > 9 && type < 16))
        return nal; // not a slice segment
    // The six-bit layer id straddles the header's bytes, one bit in the first and five in the
    // second.
    if ((uint8_t(nal[0]) & 1) || (uint8_t(nal[1]) >> 3))
        return std::nullopt; // another layer
    const Stream& st = *m_stream;
    const int payloadSize = int(nal.size()) - 2;
    Reader r(payloadOf(nal), payloadSize);
    Writer w;
    Pass p{r, &w};
    const bool first = p.bit();
    if (type >= 16 && type <= 23)
        p.bit(); // no_output_of_prior_pics_flag
    if (int(r.ue()) != m_ppsFrom || !r.ok())
        return std::nullopt;
    // An id's code can change length: 0 is the single bit 1, while 5 is 00110. The later fields
    // then shift, which is why the whole header is written again.
    w.ue(uint32_t(m_to.pps));
    bool dependent = false;
    // The first segment of a picture starts at address 0 and carries none.
    if (!first) {
        if (st.dependentSlices)
            dependent = p.bit();
        p.bits(st.addressBits);
    }
    // A dependent segment takes these fields from the segment before it and goes straight on to
    // its entry points.
    if (!dependent) {
        p.bits(st.extraSliceHeaderBits);
        const uint32_t sliceType = p.ue(); // 0 B, 1 P, 2 I
        if (sliceType > 2)
            return std::nullopt;
        if (st.outputFlag)
            p.bit();
        if (st.separateColourPlanes)
            p.bits(2);
        bool sliceTemporalMvp = false;
        int picTotalCurr = 0;
        // An IDR picture refers to no others, so its header has no reference sets and picTotalCurr
        // stays 0.
        if (type != 19 && type != 20) { // not an IDR picture
            p.bits(st.pocLsbBits);
            const int spsSets = int(st.shortTermSets.size());
            if (!p.bit()) {
                ShortTermSet s;
                // Passing the number of SPS sets as the index marks this as the slice's own set,
                // so shortTermSet also reads which one it is predicted from.
                if (!shortTermSet(p, spsSets, spsSets, st.shortTermSets, &s))
                    return std::nullopt;
                picTotalCurr = s.usedCount();
            } else {
                uint32_t idx = 0;
                // The index is left out when there is just one set; five sets take 3 bits.
                if (spsSets > 1)
                    idx = p.bits(ceilLog2(uint32_t(spsSets)));
                // Also catches a slice that points into an SPS without sets, where idx 0 is
                // already too large.
                if (int(idx) >= spsSets)
                    return std::nullopt;
                picTotalCurr = st.shortTermSets[idx].usedCount();
            }
            if (st.longTermRefs) {
                uint32_t fromSps = 0;
                if (!st.longTermUsed.empty())
                    fromSps = p.ue();
                const uint32_t own = p.ue();
                if (fromSps > st.longTermUsed.size() || own > 32)
                    return std::nullopt;
                // Candidates picked from the SPS come first, then pictures the slice spells out
                // itself. Only those the current picture uses count towards picTotalCurr.
                for (uint32_t i = 0; i < fromSps + own; ++i) {
                    if (i < fromSps) {
                        uint32_t idx = 0;
                        if (st.longTermUsed.size() > 1)
                            idx = p.bits(ceilLog2(uint32_t(st.longTermUsed.size())));
                        if (idx >= st.longTermUsed.size())
                            return std::nullopt;
                        picTotalCurr += st.longTermUsed[idx];
                    } else {
                        p.bits(st.pocLsbBits);
                        picTotalCurr += p.bit();
                    }
                    if (p.bit()) // delta_poc_msb_present_flag
                        p.ue();
                }
            }
            if (st.temporalMvp)
                sliceTemporalMvp = p.bit();
        }
        bool saoLuma = false, saoChroma = false;
        if (st.sao) {
            saoLuma = p.bit();
            if (st.chromaArrayType != 0)
                saoChroma = p.bit();
        }
        if (sliceType != 2) {
            // Values less one: 0 means a list of one picture.
            uint32_t l0 = uint32_t(st.refIdxL0Default), l1 = uint32_t(st.refIdxL1Default);
            if (p.bit()) { // num_ref_idx_active_override_flag
                l0 = p.ue();
                if (sliceType == 0)
                    l1 = p.ue();
            }
            if (l0 > 14 || l1 > 14)
                return std::nullopt;
            // picTotalCurr decides both whether this part is present and how wide its entries are:
            // 3 pictures take 2 bits. A miscount would misread the rest of the header.
            if (st.listsModification && picTotalCurr > 1) {
                const int bits = ceilLog2(uint32_t(picTotalCurr));
                if (p.bit())
                    for (uint32_t i = 0; i <= l0; ++i)
                        p.bits(bits);
                if (sliceType == 0 && p.bit())
                    for (uint32_t i = 0; i <= l1; ++i)
                        p.bits(bits);
            }
            if (sliceType == 0)
                p.bit(); // mvd_l1_zero_flag
            if (st.cabacInitPresent)
                p.bit();
            if (sliceTemporalMvp) {
                bool fromL0 = true;
                if (sliceType == 0)
                    fromL0 = p.bit();
                // An index is needed only where the chosen list has more than one picture.
                if ((fromL0 && l0 > 0) || (!fromL0 && l1 > 0))
                    p.ue(); // collocated_ref_idx
            }
            if ((st.weightedPred && sliceType == 1) || (st.weightedBipred && sliceType == 0)) {
                p.ue(); // luma log2 weight denominator
                if (st.chromaArrayType != 0)
                    p.se();
                for (int list = 0; list < (sliceType == 0 ? 2 : 1); ++list) {
                    const uint32_t n = (list == 0 ? l0 : l1) + 1;
                    // With l0 and l1 held to 14, n is at most 15 and fits.
                    bool luma[16] = {}, chroma[16] = {};
                    for (uint32_t i = 0; i < n; ++i)
                        luma[i] = p.bit();
                    if (st.chromaArrayType != 0)
                        for (uint32_t i = 0; i < n; ++i)
                            chroma[i] = p.bit();
                    // A list's flags all come before its first weight. Luma has a weight and an
                    // offset, chroma the same for each of its two planes, hence four.
                    for (uint32_t i = 0; i < n; ++i) {
                        if (luma[i]) {
                            p.se();
                            p.se();
                        }
                        if (chroma[i])
                            for (int k = 0; k < 4; ++k)
                                p.se();
                    }
                }
            }
            p.ue(); // five_minus_max_num_merge_cand
        }
        p.se(); // slice_qp_delta
        if (st.sliceChromaQpOffsets) {
            p.se();
            p.se();
        }
        if (st.chromaQpOffsetList)
            p.bit();
        bool override = false;
        if (st.deblockingOverride)
            override = p.bit();
        // The PPS's choice holds unless the slice overrides it.
        bool deblockingDisabled = st.deblockingDisabled;
        if (override) {
            deblockingDisabled = p.bit();
            if (!deblockingDisabled) {
                p.se();
                p.se();
            }
        }
        // The flag is present only if SAO or deblocking is at work in this slice.
        if (st.loopFilterAcrossSlices && (saoLuma || saoChroma || !deblockingDisabled))
            p.bit();
    }
    // Sums the sizes of the coded parts before the last, each stored less one, to check against
    // the data that is left.
    int64_t entryBytes = 0;
    if (st.tiles || st.wavefronts) {
        const uint32_t n = p.ue();
        if (n > 4400)
            return std::nullopt;
        if (n > 0) {
            const uint32_t lenMinus1 = p.ue();
            if (lenMinus1 > 31)
                return std::nullopt;
            for (uint32_t i = 0; i < n; ++i)
                entryBytes += int64_t(p.bits(int(lenMinus1) + 1)) + 1;
        }
    }
    if (st.headerExtension) {
        const uint32_t n = p.ue();
        if (n > 256)
            return std::nullopt;
        p.skip(8 * int(n));
    }
    // byte_alignment(): a one, then zeros to the byte's end. Anything else means the header
    // was not read as it was written.
    if (r.bit() != 1)
        return std::nullopt;
    while (!r.aligned())
        if (r.bit() != 0)
            return std::nullopt;
    if (!r.ok())
        return std::nullopt;
    // Where the slice data begins in the bytes as stored, emulation prevention included, since it
    // indexes `nal` below.
    const int dataAt = r.storedPosition();
    // There must be data, and more than the listed parts take, as the last part's size is not
    // listed: parts of 100 and 50 bytes need over 150 left. The sizes still hold afterwards
    // because the data is copied byte for byte.
    if (dataAt >= payloadSize || entryBytes >= int64_t(payloadSize - dataAt))
        return std::nullopt;
    w.align();
    // The header ends in a byte that is not zero, so the data's emulation prevention, which
    // starts again after it, stays right.
    return nal.left(2) + escape(w.bytes()) + nal.mid(2 + dataAt);
}

} // namespace av::detail::hevcids
