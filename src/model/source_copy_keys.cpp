/*
 * Keeps the last recorded keys for each URL in one process-wide hash, with a mutex held around
 * every access.
 */
#include "model/source_copy_keys.h"

#include <QHash>

#include <mutex>

namespace SourceCopyKeys {

namespace {

struct Table {
    std::mutex mutex;
    QHash<QUrl, av::CopyKeys> keys;
};

Table& table() {
    static Table t;
    return t;
}

} // namespace

void record(const QUrl& url, const av::CopyKeys& keys) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.keys.insert(url, keys);
}

std::optional<av::CopyKeys> lookup(const QUrl& url) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.keys.constFind(url);
    if (it == t.keys.cend())
        return std::nullopt;
    // Copied out while the lock is still held: a later insert could invalidate the iterator.
    return *it;
}

} // namespace SourceCopyKeys
