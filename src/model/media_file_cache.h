#pragma once
// Images made from a media file, whose pixels the clips of that file share: a project that uses
// one file many times holds the pixels of one thumbnail, one filmstrip and one waveform of it
// rather than one set per clip. Entries hold the images weakly, so they live only as long as
// some clip holds them, and they are keyed by the file's path, size and modification time, so
// a file changed on disk is read again. Thread-safe.
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

// The key of `what` made from the local file of `url`; empty (nothing is shared) for anything
// that is not a readable local file.
inline QString mediaFileKey(const QUrl& url, const QString& what) {
    if (!url.isLocalFile())
        return {};
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile())
        return {};
    return QStringLiteral("%1\n%2\n%3\n%4")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(what);
}

// V: a value whose alive() tells whether what it refers to is still held somewhere.
template <class V> class MediaFileCache {
public:
    std::optional<V> find(const QString& key) {
        if (key.isEmpty())
            return std::nullopt;
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(key);
        if (it == m_entries.end())
            return std::nullopt;
        if (!it->alive()) {
            m_entries.erase(it);
            return std::nullopt;
        }
        return *it;
    }

    // Keeps `value` unless a live entry is there already (made meanwhile by another thread), and
    // returns the entry kept, so that clips probed at the same time share one set of pixels.
    V keep(const QString& key, V value) {
        if (key.isEmpty())
            return value;
        std::lock_guard lock(m_mutex);
        if (const auto it = m_entries.find(key); it != m_entries.end() && it->alive())
            return *it;
        m_entries.insert(key, value);
        // Entries whose images are gone are dropped now and then, so the table stays the size
        // of what is held.
        if (m_entries.size() >= m_pruneAt) {
            for (auto it = m_entries.begin(); it != m_entries.end();)
                it = it->alive() ? std::next(it) : m_entries.erase(it);
            m_pruneAt = std::max<qsizetype>(64, m_entries.size() * 2);
        }
        return value;
    }

private:
    std::mutex m_mutex;
    QHash<QString, V> m_entries;
    qsizetype m_pruneAt = 64;
};
