#pragma once
// Our document controller: one project window per open document. New, Open, Save, Save As and
// Close; untitled documents are "Untitled", "Untitled 2", …; a document opened twice gets its
// window raised. A window or a quit with unsaved changes asks "Save", "Don't Save" or
// "Cancel", one window at a time; a window whose project is as it was saved (or, untitled, as
// it began) closes without asking.
// Main thread only.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ProjectWindow;
class QuenDocument;

class DocumentController : public QObject {
    Q_OBJECT
public:
    enum class SaveChoice { save, dontSave, cancel };
    // Asks whether to save a window's changes before it closes.
    using SavePrompt = std::function<SaveChoice(ProjectWindow& window)>;

    explicit DocumentController(QObject* parent = nullptr);
    ~DocumentController() override;

    // The prompt (the window layer's message box unless replaced).
    void setSavePrompt(SavePrompt prompt) { m_prompt = std::move(prompt); }

    // A new untitled document in a new, shown window.
    ProjectWindow* newDocument();
    // Opens a project file in a new window, or raises the window that has it open already.
    // A file that cannot be read shows an alert and opens nothing (returns null).
    ProjectWindow* openDocument(const QUrl& url);
    // Saves to the window's file, or asks for one. Returns false when cancelled or failed
    // (a failure shows an alert and leaves the file on disk as it was).
    bool save(ProjectWindow& window);
    bool saveAs(ProjectWindow& window);
    // Closes a window, asking first when it has unsaved changes. Returns false when it stays.
    bool closeWindow(ProjectWindow& window);
    // Closes every window, one prompt at a time; stops at the first "Cancel" and returns false.
    bool closeAll();

    QList<ProjectWindow*> windows() const;
    QuenDocument* documentOf(const ProjectWindow& window) const;
    // The file of a window; empty for an untitled one.
    QString filePathOf(const ProjectWindow& window) const;
    // True when closing the window would lose work: it is marked modified and its project
    // differs from what was last saved (or, untitled, from a new document).
    bool hasUnsavedChanges(const ProjectWindow& window) const;

signals:
    // A window was made, just before it is shown; menus are installed on it here.
    void windowOpened(ProjectWindow* window);

private:
    struct Entry;
    Entry* entryOf(const ProjectWindow& window) const;
    ProjectWindow* present(std::unique_ptr<QuenDocument> document, const QString& path,
                           bool takesPendingMedia);
    QString nextUntitledTitle() const;
    bool shouldClose(ProjectWindow& window);
    bool writeTo(Entry& entry, const QString& path);

    std::vector<std::unique_ptr<Entry>> m_entries;
    SavePrompt m_prompt;
    bool m_tearingDown = false;
};
