#pragma once
// Lasting references to media files: our own small bookmark blob.
//
// A bookmark holds a magic, a format version, the file's absolute path and its device and inode
// numbers. Resolving tries the stored path first and then, when that no longer names a regular
// file, looks in the same folder for the file with the same device and inode (the file was
// renamed). Bytes that are not one of our bookmarks (another program's, truncated, damaged) fail
// to resolve and are never rewritten: callers keep them unchanged.
//
// Thread-safety: pure functions over the file system; call from any thread.
// Failures: create() and resolve() return none; nothing throws.
#include <QByteArray>
#include <QUrl>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace bookmark {

// The bookmark of a local regular file; none for any other URL or when the file cannot be
// examined.
std::optional<QByteArray> create(const QUrl& fileUrl);

// Listings of folders for many resolutions at once (the clips of a project being opened): each
// folder is read once, when the first bookmark into it has lost its file, and every later one
// looks the inode up in that listing instead of examining the folder again. A listing is as the
// folder was when it was read. Thread-safe: resolutions on several threads share one index, and
// a folder being read is waited for, not read twice.
class FolderIndex {
public:
    FolderIndex();
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // The path of the regular file in `folder` with the device and inode, if any.
    std::optional<QByteArray> find(const QByteArray& folder, quint64 device, quint64 inode);

private:
    struct Listing;
    std::mutex m_mutex;
    std::map<QByteArray, std::shared_ptr<Listing>> m_folders;
};

// The file a bookmark refers to now, as a file URL; none for foreign or damaged bytes and when
// the file is neither at its path nor under another name in the same folder. With an index, a
// renamed file is looked up in the index's listing of the folder.
std::optional<QUrl> resolve(const QByteArray& data, FolderIndex* index = nullptr);

// Whether the URL names a local file by an absolute path: the only media this program opens.
// A "file:" URL without "//" ("file:clip.mp4", "file:../clip.mp4") holds a relative path, which
// would open whatever the folder the editor was started from holds under that name.
bool isAbsoluteLocalFile(const QUrl& url);

// Lasting access needs no grant on this system; kept so that callers read like the access rule
// they follow (started on import, on open and on paste, never stopped).
inline void startAccessing(const QUrl&) {}

} // namespace bookmark
