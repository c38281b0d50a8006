#include "av/frame_cache.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <limits>

namespace av {

namespace {

qint64 frameBytes(const AVFrame* f) {
    if (!f)
        return 0;
    // What the decoder's buffers hold; a frame of a format we cannot size counts as RGB32.
    const int size = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
    return size > 0 ? size : qint64(f->width) * f->height * 4;
}

constexpr uint64_t kOtherSource = std::numeric_limits<uint64_t>::max();

} // namespace

void FrameCache::setLimit(qint64 bytes) {
    m_limit = std::max<qint64>(0, bytes);
    if (m_limit == 0)
        clear();
    else
        makeRoom(0, 0);
}

void FrameCache::setFocus(int source, int64_t pts) {
    m_focusSource = source;
    m_focusPts = pts;
}

FrameCache::Entry* FrameCache::find(int source, int64_t pts) {
    const auto it = m_entries.find({source, pts});
    return it == m_entries.end() ? nullptr : &it->second;
}

FrameCache::Entry* FrameCache::atOrBefore(int source, int64_t pts, int64_t* at) {
    auto it = m_entries.upper_bound({source, pts});
    if (it == m_entries.begin())
        return nullptr;
    --it;
    if (it->first.first != source)
        return nullptr;
    if (at)
        *at = it->first.second;
    return &it->second;
}

uint64_t FrameCache::distanceOf(const Key& key) const {
    if (key.first != m_focusSource)
        return kOtherSource;
    const int64_t d = key.second - m_focusPts;
    return d < 0 ? uint64_t(0) - uint64_t(d) : uint64_t(d);
}

std::map<FrameCache::Key, FrameCache::Entry>::iterator FrameCache::victim(uint64_t* distance) {
    if (m_entries.empty())
        return m_entries.end();
    // Other sources' entries lie before or after the focused source's range in key order.
    auto first = m_entries.begin();
    auto last = std::prev(m_entries.end());
    const uint64_t a = distanceOf(first->first);
    const uint64_t b = distanceOf(last->first);
    *distance = std::max(a, b);
    return a >= b ? first : last;
}

void FrameCache::erase(std::map<Key, Entry>::iterator it) {
    m_used -= it->second.bytes;
    m_entries.erase(it);
}

bool FrameCache::makeRoom(qint64 bytes, uint64_t distance) {
    while (!m_entries.empty() && m_used + bytes > m_limit) {
        uint64_t farthest = 0;
        const auto it = victim(&farthest);
        if (bytes > 0 && farthest <= distance)
            return false; // the newcomer would be the first to go
        erase(it);
    }
    return m_used + bytes <= m_limit;
}

bool FrameCache::store(int source, int64_t pts, int64_t next, bool hasNext, const AVFrame* frame) {
    if (!enabled() || !frame)
        return false;
    if (Entry* e = find(source, pts)) {
        e->next = next;
        e->hasNext = hasNext;
        return true;
    }
    const qint64 bytes = frameBytes(frame);
    if (!makeRoom(bytes, distanceOf({source, pts})))
        return false;
    Entry e;
    e.next = next;
    e.hasNext = hasNext;
    e.frame = makeFrame();
    if (!e.frame || av_frame_ref(e.frame.get(), frame) < 0)
        return false;
    e.bytes = bytes;
    m_used += bytes;
    m_entries.emplace(Key{source, pts}, std::move(e));
    return true;
}

void FrameCache::setImage(int source, int64_t pts, QImage image) {
    const auto it = m_entries.find({source, pts});
    if (it == m_entries.end() || image.isNull())
        return;
    Entry& e = it->second;
    m_used -= e.bytes;
    e.frame.reset();
    e.image = std::move(image);
    e.bytes = e.image.sizeInBytes();
    m_used += e.bytes;
    // A picture larger than its frame (a tiny source shown big) may need room of its own.
    if (m_used > m_limit)
        makeRoom(0, 0);
}

void FrameCache::dropSource(int source) {
    auto it = m_entries.lower_bound({source, std::numeric_limits<int64_t>::min()});
    while (it != m_entries.end() && it->first.first == source)
        erase(it++);
}

void FrameCache::clear() {
    m_entries.clear();
    m_used = 0;
}

} // namespace av
