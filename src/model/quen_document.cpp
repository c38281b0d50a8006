#include "model/quen_document.h"

#include "model/edit_tracker.h"
#include "platform/error.h"
#include "platform/localization.h"
#include "platform/temporary_folder.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// A project of a few hundred clips is a few hundred kilobytes; a file far beyond that is not a
// project, and reading it whole would only exhaust memory.
constexpr qint64 kMaxProjectFileBytes = 64ll * 1024 * 1024;

QuenError unreadable(const QString& path, const QString& why) {
    return QuenError(
        L("The project file “%@” could not be opened: %@", {QFileInfo(path).fileName(), why}, ""));
}

// The opening task: holds the project until hydration has stored the clips.
QCoro::Task<> hydrate(std::shared_ptr<Project> project, QList<QuenSnapshotClip> records) {
    QCoro::Task<> hydration = project->hydrateClips(std::move(records));
    co_await hydration;
}

// The temporary files a save of `path` writes before it renames one over the project:
// "<name>.XXXXXX", six letters or digits.
bool isSaveTemporaryOf(const QString& fileName, const QString& projectName) {
    static const QRegularExpression suffix(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    return fileName.size() == projectName.size() + 7 && fileName.startsWith(projectName) &&
           suffix.match(QStringView(fileName).mid(projectName.size())).hasMatch();
}

// A save killed before its rename leaves its temporary file beside the project. Each save holds
// a lock on its own while it writes, so one that can be locked here has no writer left: another
// editor's save in progress keeps its file.
void removeStaleSaveTemporaries(const QString& path) {
    const QFileInfo project(path);
    const QDir folder = project.absoluteDir();
    const FolderLock exclusive(folder.path(), FolderLock::Mode::exclusive);
    if (!exclusive.held())
        return; // a writer keeps the folder busy: next time
    const QString name = project.fileName();
    const QStringList candidates =
        folder.entryList({name + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& candidate : candidates)
        if (isSaveTemporaryOf(candidate, name))
            (void)removeIfUnlocked(folder.filePath(candidate));
}

} // namespace

QuenDocument::QuenDocument(QObject* parent)
    : QObject(parent), m_project(std::make_shared<Project>()) {
    wireDirty();
}

QuenDocument::~QuenDocument() = default;

std::unique_ptr<QuenDocument> QuenDocument::fromContents(const QByteArray& contents) {
    auto document = std::make_unique<QuenDocument>();
    // Throws the decoding error before anything is applied.
    const QuenSnapshot snapshot = decodeSnapshot(contents);
    document->m_project->applySnapshotEagerly(snapshot);
    hydrate(document->m_project, snapshot.clips);
    return document;
}

std::unique_ptr<QuenDocument> QuenDocument::fromFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        throw unreadable(path, L("it is not a regular file"));
    if (info.size() > kMaxProjectFileBytes)
        throw unreadable(path, L("it is too large to be a project file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(path, file.errorString());
    // Read at most one byte beyond the limit: the file may have grown since it was examined.
    const QByteArray contents = file.read(kMaxProjectFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw unreadable(path, file.errorString());
    if (contents.size() > kMaxProjectFileBytes)
        throw unreadable(path, L("it is too large to be a project file"));
    return fromContents(contents);
}

QuenSnapshot QuenDocument::snapshot() const {
    return m_project->makeSnapshot();
}

QByteArray QuenDocument::fileContents(const QuenSnapshot& snapshot) {
    return encodeSnapshot(snapshot);
}

void QuenDocument::save(const QString& path) const {
    // Encoding first: a snapshot that cannot be written never touches the file.
    const QByteArray bytes = fileContents(snapshot());
    removeStaleSaveTemporaries(path);
    QSaveFile file(path);
    {
        // Created and locked under the folder's shared lock, so that no cleanup takes the new
        // file in between (see FolderLock).
        const FolderLock shared(QFileInfo(path).absolutePath(), FolderLock::Mode::shared);
        // Unbuffered, so that every short write is seen here: a buffered QSaveFile can commit
        // a truncated file when the disk fills up part way through.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw QuenError(L("The project could not be saved: %@", {file.errorString()}, ""));
        // Held until the file is renamed into place or removed; it ends with this process.
        (void)lockForWriting(file.handle());
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = file.errorString();
            file.cancelWriting(); // the temporary file goes, the old file stays as it was
            throw QuenError(L("The project could not be saved: %@", {why}, ""));
        }
        done += qsizetype(n);
    }
    if (!file.commit())
        throw QuenError(L("The project could not be saved: %@", {file.errorString()}, ""));
}

void QuenDocument::wireDirty() {
    // Weak both ways: the hook lives inside the project and must not keep it or the document.
    const QPointer<QuenDocument> document(this);
    const std::weak_ptr<Project> weakProject = m_project;
    m_project->setDidChange([document, weakProject] {
        if (document)
            emit document->objectWillChange();
        const std::shared_ptr<Project> project = weakProject.lock();
        if (!project || !document)
            return;
        // Storing what an opened file holds is not the user's change.
        if (project->isApplyingLoadedState())
            return;
        EditTracker* tracker = project->systemUndoManager();
        if (tracker && !tracker->isUndoing() && !tracker->isRedoing())
            tracker->markModified();
    });
}
