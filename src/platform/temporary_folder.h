#pragma once
// The folder for our temporary files (export and reversed-render outputs, the single-instance
// socket when there is no runtime folder), and the locks that tell a live temporary file from a
// leftover.
//
// A writer holds an exclusive lock (flock) on its temporary file, or on a lock file that stands
// for it, for as long as the file may be in use. The lock ends with the process that took it,
// also when that process is killed, so a temporary file that this process can lock has no
// writer any longer: only such files are removed as leftovers. Creating a file and locking it
// are two steps; a writer does both under a shared lock of the folder, and a cleaner examines
// the folder under an exclusive one, so it never takes a file in between.
//
// Thread-safety: no state; any thread. Blocking: file system calls only.
#include <QByteArray>
#include <QString>

// The user's temporary folder (TMPDIR), or /tmp when TMPDIR names a folder that does not exist:
// Qt then reports an empty path, and a file named below it would land in the working folder.
QString temporaryFolder();

// A lock on a folder: shared by writers while they create and lock a temporary file in it,
// exclusive for a cleaner. Taken without waiting long: a lock that someone keeps is given up on
// (held() false), and the writer goes on without it while the cleaner leaves the folder alone.
class FolderLock {
public:
    enum class Mode { shared, exclusive };
    FolderLock(const QString& folder, Mode mode);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Takes the writer's lock on an open temporary file; false when another process holds it.
bool lockForWriting(int fd);

// A lock file held for a temporary file that its writer may replace while writing (the lock
// must outlive the file's inode). Created empty with O_EXCL and locked before the file it
// stands for exists, so it needs no folder lock. When the lock is given
// up, the lock file goes unless the file it stands for still exists: then both are left for
// the next cleanup, which finds the lock free.
class WriterLockFile {
public:
    // Creates and locks `path`; held() false when that fails (the file it stands for then falls
    // back to the cleanup by age).
    WriterLockFile(const QString& path, const QString& standsFor);
    ~WriterLockFile();
    WriterLockFile(const WriterLockFile&) = delete;
    WriterLockFile& operator=(const WriterLockFile&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    QByteArray m_path;
    QString m_standsFor;
};

// What a lock file says about its writer.
enum class WriterState { noLockFile, writing, gone };

// Examines the lock file at `path` (a plain file of this user, not a link). When its writer is
// gone, the lock stays taken by `held` (a descriptor the caller closes with closeHeldLock) so
// that no new writer can take it while the caller removes what it stood for.
WriterState writerOf(const QString& lockPath, int* held);
void closeHeldLock(int fd);

// Removes `path` when it is a plain file of this user (not a link) that no process holds a
// writer's lock on, checking that the file locked is still the one at the path. Returns whether
// it was removed.
bool removeIfUnlocked(const QString& path);
