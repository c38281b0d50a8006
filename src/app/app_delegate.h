#pragma once
// Files handed to the program from outside (its command line, a second launch, the desktop's
// "Open with"): project files open as documents, every other file is imported into one new
// untitled window. The program ends when its last window closes: on this desktop nothing (no
// dock, no global menu) could reach a process without windows.
// Main thread only.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class DocumentController;

// The files of one hand-over, split in their incoming order.
struct HandedFiles {
    QList<QUrl> projects; // extension "quen" in any case
    QList<QUrl> media;    // everything else, with or without an extension
};

// Splits by extension alone; it opens nothing.
HandedFiles splitHandedFiles(const QList<QUrl>& urls);

// Command-line arguments as file URLs: plain paths (relative ones against `workingDirectory`)
// and file: URLs. Anything else (other URL schemes, options) is left out with a log line.
QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingDirectory);

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(DocumentController& documents, QObject* parent = nullptr);

    // Media handed in that no window has imported yet, in arrival order.
    static QList<QUrl>& pendingMediaURLs();
    // Empties the list and returns what it held.
    static QList<QUrl> takePendingMedia();

    // Projects first (each opened, or raised when already open), then the media, queued for
    // and imported by one new untitled window made for them.
    void openFiles(const QList<QUrl>& urls);

    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

private:
    DocumentController& m_documents;
};
