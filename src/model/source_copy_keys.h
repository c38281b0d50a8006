#pragma once
// The copy keys (av/copy_keys.h) of every media file probed in this process, by URL: what the
// export decision needs to know of a clip's file beyond its fingerprint, without a field in
// Clip. Filled by the media probe on its pool thread, read by the status line on the main
// thread; a later probe of the same URL replaces the entry (the file may have changed).
// Thread-safe.
#include "av/copy_keys.h"

#include <QUrl>

#include <optional>

namespace SourceCopyKeys {

void record(const QUrl& url, const av::CopyKeys& keys);
// None for a file that was never probed here.
std::optional<av::CopyKeys> lookup(const QUrl& url);

} // namespace SourceCopyKeys
