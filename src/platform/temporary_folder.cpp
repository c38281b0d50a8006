#include "platform/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the open descriptor is still the file at `path` (not removed or replaced meanwhile).
bool stillAt(int fd, const QByteArray& path) {
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// A plain file of this user, opened without following a link; -1 otherwise.
int openOwnPlainFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writers hold the folder's shared lock for a few system calls; a lock held longer than this is
// somebody else's business.
constexpr auto kFolderLockPatience = std::chrono::milliseconds(200);

} // namespace

QString temporaryFolder() {
    const QString folder = QDir::tempPath();
    return folder.isEmpty() ? QStringLiteral("/tmp") : folder;
}

FolderLock::FolderLock(const QString& folder, Mode mode) {
    m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    const int how = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + kFolderLockPatience;
    for (;;) {
        if (::flock(m_fd, how) == 0) {
            m_held = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            return;
        QThread::usleep(500);
    }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0)
        ::close(m_fd); // ends the lock
}

bool lockForWriting(int fd) {
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

WriterLockFile::WriterLockFile(const QString& path, const QString& standsFor)
    : m_path(QFile::encodeName(path)), m_standsFor(standsFor) {
    if (path.isEmpty())
        return;
    // No folder lock: a cleaner that takes the new file before it is locked finds nothing it
    // stands for yet, and the lock then taken on a removed file is seen and not kept.
    const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (!lockForWriting(fd) || !stillAt(fd, m_path)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

WriterLockFile::~WriterLockFile() {
    if (m_fd < 0)
        return;
    // Removed while still locked: a cleaner never finds it free while its file is in use.
    if (m_standsFor.isEmpty() || !QFileInfo::exists(m_standsFor))
        ::unlink(m_path.constData());
    ::close(m_fd);
}

WriterState writerOf(const QString& lockPath, int* held) {
    *held = -1;
    const QByteArray path = QFile::encodeName(lockPath);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return WriterState::noLockFile;
    const int fd = openOwnPlainFile(path);
    if (fd < 0)
        return WriterState::writing; // not ours to judge: leave what it stands for alone
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillAt(fd, path)) {
        ::close(fd);
        return WriterState::writing;
    }
    *held = fd;
    return WriterState::gone;
}

void closeHeldLock(int fd) {
    if (fd >= 0)
        ::close(fd);
}

bool removeIfUnlocked(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = openOwnPlainFile(native);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillAt(fd, native))
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}
