#pragma once
// FrameCache: the frames a composition reader has decoded around where it reads, kept so that
// stepping back and forth over them (a drag of the playhead) needs no decoding. Internal to
// src/av/.
//
// An entry is one frame of one source with the timestamp of the frame that follows it, so it
// answers every source time in [pts, next) just as decoding would: the reader stores a frame
// only once the decoder has passed from it to the next one with nothing left out. An entry
// holds the decoded frame as the decoder gave it (a reference, no copy) until it is converted
// to a picture at the reader's picture limit, which then replaces it.
//
// Bounded: the bytes of frames and pictures together stay within the limit. What lies farthest
// from the focus (the last position asked for) goes first, other sources before the focused one;
// a frame farther than everything kept is not stored.
//
// Thread-safety: none; it belongs to one reader, used by one thread at a time.
#include "av/ffmpeg_util.h"

#include <QImage>

#include <cstdint>
#include <map>
#include <utility>

namespace av {

class FrameCache {
public:
    struct Entry {
        int64_t next = 0;
        bool hasNext = false; // false: the last frame of the stream
        FramePtr frame;       // the decoded frame, until it has been converted
        QImage image;         // the picture, once converted
        qint64 bytes = 0;
    };

    // 0 (the default) turns the cache off and empties it.
    void setLimit(qint64 bytes);
    bool enabled() const { return m_limit > 0; }
    qint64 bytesUsed() const { return m_used; }
    int count() const { return int(m_entries.size()); }

    void setFocus(int source, int64_t pts);

    // The entry at exactly `pts`, or null.
    Entry* find(int source, int64_t pts);
    // The entry with the largest pts at or before `pts`, or null; `at` receives its pts.
    Entry* atOrBefore(int source, int64_t pts, int64_t* at);

    // Keeps a reference to `frame` (which the caller keeps using) unless the pts already has an
    // entry, in which case only its successor is brought up to date. False when it is not kept.
    bool store(int source, int64_t pts, int64_t next, bool hasNext, const AVFrame* frame);
    // Replaces the entry's frame by its picture.
    void setImage(int source, int64_t pts, QImage image);

    void dropSource(int source);
    void clear();

private:
    using Key = std::pair<int, int64_t>;
    // The entry that goes first, or end(); its distance from the focus in `distance`.
    std::map<Key, Entry>::iterator victim(uint64_t* distance);
    void erase(std::map<Key, Entry>::iterator it);
    bool makeRoom(qint64 bytes, uint64_t distance);
    uint64_t distanceOf(const Key& key) const;

    std::map<Key, Entry> m_entries;
    qint64 m_limit = 0;
    qint64 m_used = 0;
    int m_focusSource = -1;
    int64_t m_focusPts = 0;
};

} // namespace av
