#pragma once
// QuenDocument: the document of one project window. It owns the window's Project for its whole
// life, fills it from a project file, hands out the snapshot to save and announces every change
// of the project, so that the window counts as edited and gets saved.
//
// Threads: main thread only, except fileContents(), which works on the snapshot value alone.
// Ownership: the project is held by a shared pointer. Work that must finish (hydration, import,
// relink) holds it too, so closing the window mid-work never leaves a task with a dead project;
// enrichment and renders hold it weakly and stop storing once it is gone.
// Failures: the opening factories and the writers throw QuenError; a failed open makes no
// document, a failed save leaves the file on disk as it was.
#include "model/project.h"
#include "model/snapshot.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QuenDocument : public QObject {
    Q_OBJECT
public:
    // The project file's MIME type; the extension is "quen" in any letter case.
    static constexpr const char* kContentType = "application/x-quenlark-project";

    // A new untitled document: a project with its defaults and the change hook in place.
    explicit QuenDocument(QObject* parent = nullptr);
    ~QuenDocument() override;

    // Opens a document from a project file's contents: decodes them, applies the view state at
    // once and starts hydrating the clips, which arrive later. Throws QuenError with the
    // decoding error; no document is made.
    static std::unique_ptr<QuenDocument> fromContents(const QByteArray& contents);
    // The same for a file on disk. Throws QuenError when it is not a readable regular file.
    static std::unique_ptr<QuenDocument> fromFile(const QString& path);

    Project* project() const { return m_project.get(); }
    const std::shared_ptr<Project>& sharedProject() const { return m_project; }

    // What the platform saves: the project's snapshot.
    QuenSnapshot snapshot() const;
    // The bytes of the project file for a snapshot. Throws QuenError for a number that is not
    // finite; nothing is written then.
    static QByteArray fileContents(const QuenSnapshot& snapshot);
    // Saves the current snapshot to `path` atomically. Throws QuenError when encoding or writing
    // fails; the file already at `path` is then left byte-identical.
    void save(const QString& path) const;

signals:
    // Sent before every change of the project (the change hook).
    void objectWillChange();

private:
    void wireDirty();

    std::shared_ptr<Project> m_project;
};
