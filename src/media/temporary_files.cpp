#include "media/temporary_files.h"
#include "platform/temporary_folder.h"
#include "platform/work_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

namespace TemporaryFiles {
namespace {

// The UUID as the program writes it into these names: upper-case hexadecimal in groups.
#define QUEN_UUID "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
#define QUEN_LOWER_UUID "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"

const QRegularExpression& ownPattern() {
    // Built once on first use and then shared; C++ makes that initialisation safe between threads.
    // A ".part" name matches none of the alternatives, so the age-based removal passes over part
    // files.
    static const QRegularExpression re(QStringLiteral(
        "^(quenlark-export-" QUEN_UUID "\\.(mp4|mov|m4a|wav)"
        "|\\.quenlark-export-" QUEN_UUID "\\.(mp4|mov|m4a|wav)\\." QUEN_LOWER_UUID "\\.tmp"
        "|quenlark-reversed-" QUEN_UUID "\\.mov)$"));
    return re;
}

// The UUID of an export intermediate or of its sibling; none for other names.
const QRegularExpression& exportPattern() {
    static const QRegularExpression re(
        QStringLiteral("^\\.?quenlark-export-(" QUEN_UUID ")\\.(mp4|mov|m4a|wav)"));
    return re;
}

const QRegularExpression& lockPattern() {
    static const QRegularExpression re(
        QStringLiteral("^\\.quenlark-export-(" QUEN_UUID ")\\.lock$"));
    return re;
}

const QRegularExpression& partPattern() {
    static const QRegularExpression re(QStringLiteral("^\\.quenlark-export-" QUEN_UUID "\\.part$"));
    return re;
}

#undef QUEN_UUID
#undef QUEN_LOWER_UUID

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    // Two owners of one number would close it twice, and the second close could hit a descriptor
    // opened elsewhere in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    // Takes ownership of `next`. When empty it makes no system call, so the errno of a failed open
    // passed straight in is still there for the caller.
    void reset(int next = -1) {
        if (fd >= 0)
            ::close(fd);
        fd = next;
    }
};

// Whether the open descriptor is still the file at `path` (not removed or replaced meanwhile).
bool stillAt(int fd, const QByteArray& path) {
    struct stat a {};
    struct stat b {};
    // An inode number is unique only within its device, so both are compared. lstat looks at a
    // link itself, so a link put at the path does not pass for its target.
    return ::fstat(fd, &a) == 0 && ::lstat(path.constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// One write may take only part of the data: if 300000 of 1048576 bytes go out, the next round
// offers the remaining 748576. False leaves the reason in errno.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller's message.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A new part file in `folder`, created and locked by this process; -1 with errno on failure.
int createPart(const QDir& folder, QByteArray* path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        *path = QFile::encodeName(folder.filePath(
            QStringLiteral(".quenlark-export-%1.part")
                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())));
        // O_EXCL makes an existing name an error instead of opening that file. O_CLOEXEC keeps a
        // program started meanwhile from inheriting the descriptor, and with it the lock.
        const int fd = ::open(path->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another try; a missing folder or denied access would fail
            // again.
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A cleaner may have taken the file between its creation and the lock: then it is
        // gone (or going) and a fresh name is tried.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillAt(fd, *path))
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool isOwnTemporaryName(const QString& fileName) {
    return ownPattern().match(fileName).hasMatch();
}

bool isPartFileName(const QString& fileName) {
    return partPattern().match(fileName).hasMatch();
}

QString exportLockPathFor(const QString& intermediatePath) {
    const QFileInfo info(intermediatePath);
    const QRegularExpressionMatch m = exportPattern().match(info.fileName());
    if (!m.hasMatch())
        return {};
    return info.dir().filePath(QStringLiteral(".quenlark-export-%1.lock").arg(m.captured(1)));
}

int removeStale(const QString& folder, std::chrono::seconds maxAge, const QDateTime& now) {
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("quenlark-export-*"),
                                                     QStringLiteral("quenlark-reversed-*"),
                                                     QStringLiteral(".quenlark-export-*")},
                                                    QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    // The runs seen so far: their lock, taken here when the run is gone (-1 when it is not).
    std::map<QString, std::pair<WriterState, int>> runs;
    auto runOf = [&](const QString& uuid) {
        auto it = runs.find(uuid);
        if (it == runs.end()) {
            int held = -1;
            const WriterState state =
                writerOf(dir.filePath(QStringLiteral(".quenlark-export-%1.lock").arg(uuid)), &held);
            it = runs.emplace(uuid, std::make_pair(state, held)).first;
        }
        return it->second.first;
    };
    int removed = 0;
    for (const QFileInfo& info : entries) {
        if (!isOwnTemporaryName(info.fileName()) || info.isSymLink() || !info.isFile() ||
            info.ownerId() != uint(::geteuid()))
            continue;
        const QRegularExpressionMatch run = exportPattern().match(info.fileName());
        const WriterState writer =
            run.hasMatch() ? runOf(run.captured(1)) : WriterState::noLockFile;
        if (writer == WriterState::writing)
            continue;
        if (writer == WriterState::noLockFile &&
            info.lastModified().secsTo(now) <= qint64(maxAge.count()))
            continue;
        if (QFile::remove(info.filePath()))
            ++removed;
    }
    // Lock files: of a run found gone above (still locked here), or of no file at all.
    for (const QFileInfo& info : entries) {
        const QRegularExpressionMatch m = lockPattern().match(info.fileName());
        if (!m.hasMatch())
            continue;
        const auto it = runs.find(m.captured(1));
        if (it != runs.end()) {
            if (it->second.first == WriterState::gone && QFile::remove(info.filePath()))
                ++removed;
        } else if (removeIfUnlocked(info.filePath())) {
            ++removed;
        }
    }
    for (const auto& [uuid, run] : runs)
        closeHeldLock(run.second);
    return removed;
}

void removeStaleAtStartup() {
    // Captured by value below, since the task can outlive this call.
    const QString folder = temporaryFolder();
    (void)QtConcurrent::run(workPool(), [folder] { removeStale(folder, std::chrono::hours(24)); });
}

int removeLeftoverParts(const QString& folder) {
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".quenlark-export-*.part")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    int removed = 0;
    for (const QString& name : names) {
        if (!isPartFileName(name))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        Descriptor d;
        // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from hanging on a pipe that
        // bears such a name.
        d.reset(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (d.fd < 0)
            continue;
        struct stat st {};
        if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::flock(d.fd, LOCK_EX | LOCK_NB) != 0)
            continue; // a copy is writing it
        // The lock covers the opened file, not its name, which may have been renamed or reused
        // since the open.
        if (stillAt(d.fd, path) && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

std::optional<QString> replaceByCopy(const QString& source, const QString& destination) {
    // The part shares the destination's folder because rename cannot move a file across file
    // systems.
    const QDir folder = QFileInfo(destination).dir();
    removeLeftoverParts(folder.path());
    Descriptor in;
    in.reset(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return qt_error_string(errno);
    QByteArray part;
    Descriptor out;
    out.reset(createPart(folder, &part));
    if (out.fd < 0)
        return qt_error_string(errno);
    // Removed while still locked, so no cleaner can mistake it for a leftover meanwhile.
    auto fail = [&](int err) -> std::optional<QString> {
        ::unlink(part.constData());
        // The error comes in as an argument because the unlink above may overwrite errno.
        return qt_error_string(err);
    };
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        if (!writeAll(out.fd, buffer.data(), size_t(n)))
            return fail(errno);
    }
    // A full disk may only show when the data reaches it.
    if (::fsync(out.fd) != 0)
        return fail(errno);
    // The descriptor, and so the lock, stays held until return, covering the part until its name
    // is gone.
    if (::rename(part.constData(), QFile::encodeName(destination).constData()) != 0)
        return fail(errno);
    return std::nullopt;
}

} // namespace TemporaryFiles
