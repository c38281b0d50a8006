/*
 * Packs a local file's absolute path with its device and inode numbers into a byte record, and
 * turns such a record back into a URL. Resolving tries the stored path first. If no regular file
 * is there, it searches the same folder for the stored identity, so a rename within the folder is
 * followed but a move to another folder is not. The search reads the folder afresh or goes through
 * a FolderIndex, which keeps a folder's listing for further lookups.
 */
#include "platform/bookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

namespace bookmark {

namespace {

// Layout, big-endian: magic (8) | version u32 | device u64 | inode u64 | path length u32 | path.
constexpr char kMagic[8] = {'Q', 'U', 'E', 'N', 'B', 'M', 'R', 'K'};
constexpr quint32 kVersion = 1;
// 32 bytes; the record of "/a/b.mp4", an 8-byte path, is therefore 40 bytes long.
constexpr qsizetype kHeaderSize = 8 + 4 + 8 + 8 + 4;
// PATH_MAX on Linux; a longer path cannot be opened anyway.
constexpr quint32 kMaxPath = 4096;

struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
};

std::optional<Identity> regularFile(const QByteArray& nativePath) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts and carries its target's
    // identity. A missing file, a folder or a device yields none.
    if (::stat(nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Identity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

template <class T> void put(QByteArray& out, T value) {
    char buf[sizeof(T)];
    qToBigEndian(value, buf);
    out.append(buf, sizeof(T));
}

// Reads one field and moves the caller's pointer past it, so calls must follow the layout's order.
// It checks no bounds: resolve() compares the size with kHeaderSize first.
template <class T> T take(const char*& p) {
    const T v = qFromBigEndian<T>(p);
    p += sizeof(T);
    return v;
}

QUrl urlOf(const QByteArray& nativePath) {
    return QUrl::fromLocalFile(QFile::decodeName(nativePath));
}

// Every regular file of `folder` by its identity, the first entry of an identity in listing
// order. Every entry is stat'ed: readdir's inode is not the one stat reports on every file
// system (overlays).
std::map<std::pair<quint64, quint64>, QByteArray> listFolder(const QByteArray& folder) {
    std::map<std::pair<quint64, quint64>, QByteArray> files;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        QByteArray path = folder;
        if (!path.endsWith('/'))
            path += '/';
        path += entry->d_name;
        // emplace keeps an entry that is already there, so of two hard links the first one listed
        // wins, as in findInFolder().
        if (const auto id = regularFile(path))
            files.emplace(std::make_pair(id->device, id->inode), std::move(path));
    }
    ::closedir(dir);
    return files;
}

// The entry of `folder` with the identity, if any, found by examining the folder now.
std::optional<QByteArray> findInFolder(const QByteArray& folder, const Identity& want) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    std::optional<QByteArray> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        QByteArray path = folder;
        if (!path.endsWith('/'))
            path += '/';
        path += entry->d_name;
        const auto id = regularFile(path);
        if (id && id->device == want.device && id->inode == want.inode) {
            found = path;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

struct FolderIndex::Listing {
    std::once_flag read;
    std::map<std::pair<quint64, quint64>, QByteArray> files;
};

FolderIndex::FolderIndex() = default;
FolderIndex::~FolderIndex() = default;

std::optional<QByteArray> FolderIndex::find(const QByteArray& folder, quint64 device,
                                            quint64 inode) {
    std::shared_ptr<Listing> listing;
    {
        const std::lock_guard lock(m_mutex);
        // The slot is touched only under the lock; the shared pointer copied from it is what the
        // rest of the lookup uses.
        std::shared_ptr<Listing>& slot = m_folders[folder];
        if (!slot)
            slot = std::make_shared<Listing>();
        listing = slot;
    }
    // Read outside the index's lock: other folders are looked up meanwhile.
    std::call_once(listing->read, [&] { listing->files = listFolder(folder); });
    // No lock is needed: call_once returns only when the listing is complete, and nothing writes
    // to it afterwards. Files renamed later are not seen in it, and a folder that could not be
    // opened stays empty.
    const auto it = listing->files.find({device, inode});
    if (it == listing->files.end())
        return std::nullopt;
    return it->second;
}

bool isAbsoluteLocalFile(const QUrl& url) {
    return url.isLocalFile() && QDir::isAbsolutePath(url.toLocalFile());
}

std::optional<QByteArray> create(const QUrl& fileUrl) {
    if (!fileUrl.isLocalFile())
        return std::nullopt;
    // Cleaning is purely textual: "/a/x/../b.mp4" becomes "/a/b.mp4". The result is absolute,
    // which resolve() insists on.
    const QString absolute = QDir::cleanPath(QFileInfo(fileUrl.toLocalFile()).absoluteFilePath());
    const QByteArray native = QFile::encodeName(absolute);
    if (native.isEmpty() || native.size() > qsizetype(kMaxPath) || native.contains('\0'))
        return std::nullopt;
    const auto id = regularFile(native);
    if (!id)
        return std::nullopt;
    QByteArray out;
    out.reserve(kHeaderSize + native.size());
    out.append(kMagic, sizeof kMagic);
    put<quint32>(out, kVersion);
    put<quint64>(out, id->device);
    put<quint64>(out, id->inode);
    put<quint32>(out, static_cast<quint32>(native.size()));
    out.append(native);
    return out;
}

std::optional<QUrl> resolve(const QByteArray& data, FolderIndex* index) {
    if (data.size() < kHeaderSize || std::memcmp(data.constData(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const char* p = data.constData() + sizeof kMagic;
    if (take<quint32>(p) != kVersion)
        return std::nullopt;
    Identity id;
    id.device = take<quint64>(p);
    id.inode = take<quint64>(p);
    const quint32 length = take<quint32>(p);
    // The path must fill the rest of the record exactly: 40 bytes of data must state a length of
    // 8, so cut-off or extended records are refused.
    if (length == 0 || length > kMaxPath || qsizetype(length) != data.size() - kHeaderSize)
        return std::nullopt;
    const QByteArray path(p, length);
    if (!path.startsWith('/') || path.contains('\0'))
        return std::nullopt;

    // The identity is not compared here: a file replaced under the same name, with a new inode,
    // still resolves.
    if (regularFile(path))
        return urlOf(path);

    const qsizetype slash = path.lastIndexOf('/');
    // The leading slash checked above guarantees a match. For "/b.mp4" the part before it would be
    // empty, so the root is named explicitly; "/media/b.mp4" gives "/media".
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    if (const auto renamed =
            index ? index->find(folder, id.device, id.inode) : findInFolder(folder, id))
        return urlOf(*renamed);
    return std::nullopt;
}

} // namespace bookmark
