#pragma once
// The timing rule of a clip's filmstrip, kept apart from the decoding so that it can be
// checked without long media (pure functions, safe on any thread); and the probe that shares
// thumbnails between the clips of one file while a project opens.
#include "model/clip.h"

#include <QList>

#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace filmstrip {

// Frames in the strip of a media of `fullDurationSeconds`: the duration over 1.5 s,
// truncated, raised to 3 and lowered to 24. 0 for a duration that is not finite.
int frameCount(double fullDurationSeconds);

// The middle of each of frameCount equal slices, in seconds; empty for a duration that is
// not finite.
QList<double> frameTimes(double fullDurationSeconds);

// Generators a strip of `frames` frames runs side by side when it is the only strip being
// made: at most one per frame, and at most half the cores beside the caller's own.
int generatorCount(int frames);

} // namespace filmstrip

// Thumbnails shared by the probes of one project opening: a clip's thumbnail is the frame at
// one fixed time, so the clips of the same file (the same device, inode, size and modification
// time) can hold the same image instead of one copy each: a project of many clips cut from a
// few long files then holds a few images. Thread-safe.
class ThumbnailShare {
public:
    struct Key {
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedNs = 0;
        double seconds = 0;
        bool operator<(const Key& o) const {
            return std::tie(device, inode, size, modifiedNs, seconds) <
                   std::tie(o.device, o.inode, o.size, o.modifiedNs, o.seconds);
        }
    };
    // The image stored for the key, if one is.
    std::optional<ImageRef> find(const Key& key);
    // Stores the image unless one is stored already, and returns the one stored.
    ImageRef store(const Key& key, ImageRef image);

private:
    std::mutex m_mutex;
    std::map<Key, ImageRef> m_images;
};

// Clip::probe, taking the thumbnail from `share` when a clip of the same file has made it.
// Blocking; throws as Clip::probe does.
Clip probeSharingThumbnail(const QUrl& url, const std::optional<QByteArray>& bookmark,
                           const QUuid& id, ThumbnailShare& share);
