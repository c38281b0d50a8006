/*
 * Holds decoded frames in a map ordered by source and timestamp, and lets them go by a numeric
 * rank when their bytes pass the limit. store measures a frame, has makeRoom erase the entries
 * victim picks, and adds the frame only if it then fits; wouldKeep plays the same eviction through
 * on counters and erases nothing. m_used must stay the sum of the entries' bytes, so insertions
 * and removals adjust it. setFocus resets the kept range, so setKeep has to follow it.
 */
#include "av/frame_cache.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <limits>

namespace av {

namespace {

// Ranks fall into three bands that must not overlap: below kOutside for the kept range, from
// kOutside up for the rest of the focused source, and this largest value for other sources.
constexpr uint64_t kOtherSource = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kOutside = uint64_t(1) << 62;

// The distance is taken in unsigned arithmetic, since a signed difference of far-apart timestamps
// could overflow, and capped so that a rank stays in its band.
uint64_t gap(int64_t a, int64_t b) {
    const uint64_t d = a < b ? uint64_t(b) - uint64_t(a) : uint64_t(a) - uint64_t(b);
    return std::min(d, kOutside - 1);
}

} // namespace

qint64 FrameCache::bytesOf(const AVFrame* f) {
    if (!f)
        return 0;
    const int size = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
    // A size FFmpeg cannot work out is estimated at four bytes a pixel.
    return size > 0 ? size : qint64(f->width) * f->height * 4;
}

void FrameCache::setLimit(qint64 bytes) {
    m_limit = std::max<qint64>(0, bytes);
    // With zero bytes asked for, the rank test in makeRoom is off: entries go until the rest fit
    // the new limit.
    if (m_limit == 0)
        clear();
    else
        makeRoom(0, 0);
}

void FrameCache::setFocus(int source, int64_t pts) {
    m_focusSource = source;
    m_focusPts = m_keepLo = m_keepHi = pts;
}

void FrameCache::setKeep(int64_t lo, int64_t hi) {
    m_keepLo = std::min(lo, hi);
    m_keepHi = std::max(lo, hi);
}

FrameCache::Entry* FrameCache::find(int source, int64_t pts) {
    const auto it = m_entries.find({source, pts});
    return it == m_entries.end() ? nullptr : &it->second;
}

FrameCache::Entry* FrameCache::atOrBefore(int source, int64_t pts, int64_t* at) {
    auto it = m_entries.upper_bound({source, pts});
    if (it == m_entries.begin())
        return nullptr;
    // Key order puts the nearest earlier entry just before the upper bound; it may belong to a
    // lower source.
    --it;
    if (it->first.first != source)
        return nullptr;
    if (at)
        *at = it->first.second;
    return &it->second;
}

FrameCache::Entry* FrameCache::after(int source, int64_t pts, int64_t* at) {
    const auto it = m_entries.upper_bound({source, pts});
    if (it == m_entries.end() || it->first.first != source)
        return nullptr;
    if (at)
        *at = it->first.second;
    return &it->second;
}

// Larger goes sooner: other sources, then outside the kept range by the distance from it, then
// inside it by the distance from the focus.
uint64_t FrameCache::rankOf(const Key& key) const {
    if (key.first != m_focusSource)
        return kOtherSource;
    const int64_t pts = key.second;
    // With [100, 200] kept and the focus at 150, pts 90 ranks kOutside + 10 and pts 120 ranks 30.
    if (pts < m_keepLo)
        return kOutside + gap(pts, m_keepLo);
    if (pts > m_keepHi)
        return kOutside + gap(pts, m_keepHi);
    return gap(pts, m_focusPts);
}

FrameCache::Map::const_iterator FrameCache::victim(uint64_t* rank) const {
    if (m_entries.empty())
        return m_entries.end();
    // The rank grows towards both ends of the focused source's entries, and other sources' lie
    // before or after them: the first entry or the last one goes.
    const auto first = m_entries.begin();
    const auto last = std::prev(m_entries.end());
    const uint64_t a = rankOf(first->first);
    const uint64_t b = rankOf(last->first);
    *rank = std::max(a, b);
    return a >= b ? first : last;
}

bool FrameCache::makeRoom(qint64 bytes, uint64_t rank) {
    while (!m_entries.empty() && m_used + bytes > m_limit) {
        uint64_t worst = 0;
        const auto it = victim(&worst);
        if (bytes > 0 && worst <= rank)
            return false; // the newcomer would be the first to go
        m_used -= it->second.bytes;
        m_entries.erase(it);
    }
    return m_used + bytes <= m_limit;
}

bool FrameCache::wouldKeep(int source, int64_t pts, qint64 bytes) const {
    if (!enabled() || bytes > m_limit)
        return false;
    if (m_used + bytes <= m_limit)
        return true;
    // Room comes from entries that go sooner than the newcomer would.
    const uint64_t rank = rankOf({source, pts});
    // Counts what would be erased while [lo, hi) shrinks from the end victim would choose.
    qint64 freed = 0;
    auto lo = m_entries.begin();
    auto hi = m_entries.end();
    while (lo != hi && m_used - freed + bytes > m_limit) {
        const auto last = std::prev(hi);
        const uint64_t a = rankOf(lo->first);
        const uint64_t b = rankOf(last->first);
        if (std::max(a, b) <= rank)
            return false;
        if (a >= b)
            freed += (lo++)->second.bytes;
        else
            freed += (hi = last)->second.bytes;
    }
    return m_used - freed + bytes <= m_limit;
}

bool FrameCache::store(int source, int64_t pts, int64_t next, bool hasNext, FramePtr frame) {
    if (!enabled())
        return false;
    // The frame passed in is dropped here, so a null one will do when only the successor changes.
    if (Entry* e = find(source, pts)) {
        e->next = next;
        e->hasNext = hasNext;
        return true;
    }
    if (!frame)
        return false;
    const qint64 bytes = bytesOf(frame.get());
    if (!makeRoom(bytes, rankOf({source, pts})))
        return false;
    Entry e;
    e.next = next;
    e.hasNext = hasNext;
    e.frame = std::move(frame);
    e.bytes = bytes;
    m_used += bytes;
    m_entries.emplace(Key{source, pts}, std::move(e));
    return true;
}

void FrameCache::dropSource(int source) {
    // The smallest timestamp finds the source's first entry; its others follow it directly.
    auto it = m_entries.lower_bound({source, std::numeric_limits<int64_t>::min()});
    while (it != m_entries.end() && it->first.first == source) {
        m_used -= it->second.bytes;
        it = m_entries.erase(it);
    }
}

void FrameCache::clear() {
    m_entries.clear();
    m_used = 0;
}

} // namespace av
