#pragma once
// FrameCache: the frames a composition reader has decoded around where it reads, kept so that
// stepping back and forth over them (a drag of the playhead) needs no decoding. Internal to
// src/av/.
//
// An entry is one frame of one source with the timestamp of the frame that follows it, so it
// answers every source time in [pts, next) just as decoding would: the reader stores a frame
// only once the decoder has passed from it to the next one with nothing left out. The frame is
// kept as the decoder gave it, or scaled down to the size it is shown at, in its own pixel
// format (a small YUV frame is a third of its RGB picture, and converting it is quick).
//
// Bounded: the frames' bytes stay within the limit. Other sources' entries go first, then those
// of the focused source outside the range it keeps (the one being filled), farthest first, then
// those inside it farthest from the focus (the last position asked for); a frame that would go
// before everything kept is not stored.
//
// Thread-safety: none; it belongs to one reader, used by one thread at a time.
#include "av/ffmpeg_util.h"

#include <cstdint>
#include <map>
#include <utility>

namespace av {

class FrameCache {
public:
    struct Entry {
        int64_t next = 0;
        bool hasNext = false; // false: the last frame of the stream
        FramePtr frame;
        qint64 bytes = 0;
    };

    // 0 (the default) turns the cache off and empties it.
    void setLimit(qint64 bytes);
    bool enabled() const { return m_limit > 0; }
    qint64 bytesUsed() const { return m_used; }
    int count() const { return int(m_entries.size()); }

    // The focus; the kept range becomes that one position.
    void setFocus(int source, int64_t pts);
    // The range of the focused source to keep before anything else, [lo, hi].
    void setKeep(int64_t lo, int64_t hi);

    // The entry at exactly `pts`, or null.
    Entry* find(int source, int64_t pts);
    // The entry with the largest pts at or before `pts`, or null; `at` receives its pts.
    Entry* atOrBefore(int source, int64_t pts, int64_t* at);
    // The entry with the smallest pts after `pts`, or null; `at` receives its pts.
    Entry* after(int source, int64_t pts, int64_t* at);

    // Whether a frame of `bytes` at `pts` would be kept (room can be made for it).
    bool wouldKeep(int source, int64_t pts, qint64 bytes) const;
    // Stores `frame` for `pts` (see wouldKeep); when the pts has an entry already, only its
    // successor is brought up to date. False when it is not kept.
    bool store(int source, int64_t pts, int64_t next, bool hasNext, FramePtr frame);

    void dropSource(int source);
    void clear();

    static qint64 bytesOf(const AVFrame* frame);

private:
    using Key = std::pair<int, int64_t>;
    using Map = std::map<Key, Entry>;
    // The entry that goes first, or end(); how soon it goes in `rank`.
    Map::const_iterator victim(uint64_t* rank) const;
    bool makeRoom(qint64 bytes, uint64_t rank);
    uint64_t rankOf(const Key& key) const;

    Map m_entries;
    qint64 m_limit = 0;
    qint64 m_used = 0;
    int m_focusSource = -1;
    int64_t m_focusPts = 0;
    int64_t m_keepLo = 0;
    int64_t m_keepHi = 0;
};

} // namespace av
