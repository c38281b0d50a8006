/*
 * Ties a document, its window, its file path and the bytes last saved into one entry, and runs
 * each window's life from that list. New and opened documents both pass through present(), which
 * builds the window, installs the close guard and watches for its destruction. The guard may
 * prompt, save through writeTo() and refuse the close. Whether work would be lost is decided by
 * encoding the project again and comparing bytes, so a save must refresh the stored ones.
 */
#include "app/document_controller.h"

#include "app/app_delegate.h"
#include "model/panels.h"
#include "model/quen_document.h"
#include "platform/error.h"
#include "platform/localization.h"
#include "window/content_view.h"
#include "window/project_window.h"
#include "window/qt_panels.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

// An empty path is what marks an entry as untitled. The window pointer clears itself when the
// window is destroyed, so it can be null while the entry still exists.
struct DocumentController::Entry {
    std::unique_ptr<QuenDocument> document;
    QPointer<ProjectWindow> window;
    QString path;             // empty while untitled
    QString untitledTitle;    // "Untitled 2" while untitled
    QByteArray savedContents; // what the file holds (untitled: a new document's contents)
};

namespace {

// Resolves links and dots so that two routes to one file compare equal. canonicalFilePath() is
// empty for a file that does not exist, hence the fallback.
QString canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

// Drops the last extension alone: "trip.v2.quen" gives "trip.v2".
QString titleForPath(const QString& path) {
    return QFileInfo(path).completeBaseName();
}

QByteArray contentsOf(const QuenDocument& document) {
    try {
        return QuenDocument::fileContents(document.snapshot());
    } catch (const QuenError&) {
        return {}; // cannot be encoded: never equal to what was saved
    }
}

} // namespace

DocumentController::DocumentController(QObject* parent) : QObject(parent) {
    m_prompt = [](ProjectWindow& window) {
        QtPanels panels;
        switch (panels.askToSave(&window, window.documentTitle())) {
        case QtPanels::SaveChoice::save:
            return SaveChoice::save;
        case QtPanels::SaveChoice::dontSave:
            return SaveChoice::dontSave;
        case QtPanels::SaveChoice::cancel:
            break;
        }
        // Also reached for a choice the switch does not name; cancelling keeps the window open.
        return SaveChoice::cancel;
    };
}

DocumentController::~DocumentController() {
    // Windows go first: they read their projects until they are gone.
    m_tearingDown = true;
    // Deleting a window emits destroyed, whose handler would erase from the list being walked
    // here; the flag set above makes it return at once.
    for (auto& e : m_entries)
        delete e->window.data();
    m_entries.clear();
}

// The vector holds pointers, so an entry keeps its address while the list grows, but it goes when
// its window does.
DocumentController::Entry* DocumentController::entryOf(const ProjectWindow& window) const {
    for (const auto& e : m_entries)
        if (e->window == &window)
            return e.get();
    return nullptr;
}

QList<ProjectWindow*> DocumentController::windows() const {
    QList<ProjectWindow*> out;
    for (const auto& e : m_entries)
        if (e->window)
            out << e->window.data();
    return out;
}

QuenDocument* DocumentController::documentOf(const ProjectWindow& window) const {
    Entry* e = entryOf(window);
    return e ? e->document.get() : nullptr;
}

QString DocumentController::filePathOf(const ProjectWindow& window) const {
    Entry* e = entryOf(window);
    return e ? e->path : QString();
}

// With "Untitled" and "Untitled 3" open, n = 1 is taken and n = 2 is free, so "Untitled 2" is
// returned. Once saved, an entry has a path and gives up its number.
QString DocumentController::nextUntitledTitle() const {
    // The lowest number no open untitled window uses.
    for (int n = 1;; ++n) {
        const QString title =
            n == 1 ? L(QStringLiteral("Untitled")) : L(QStringLiteral("Untitled %d"), {n}, "");
        bool taken = false;
        for (const auto& e : m_entries)
            taken = taken || (e->path.isEmpty() && e->untitledTitle == title);
        if (!taken)
            return title;
    }
}

ProjectWindow* DocumentController::newDocument() {
    auto document = std::make_unique<QuenDocument>();
    return present(std::move(document), QString(), true);
}

ProjectWindow* DocumentController::openDocument(const QUrl& url) {
    if (!url.isLocalFile()) {
        Panels::current().runAlert(L(QStringLiteral("The project could not be opened.")),
                                   L(QStringLiteral("Only files on this computer can be opened.")));
        return nullptr;
    }
    const QString path = canonical(url.toLocalFile());
    for (const auto& e : m_entries) {
        // The stored path is resolved again here because Save As keeps it as it was chosen.
        if (e->window && !e->path.isEmpty() && canonical(e->path) == path) {
            e->window->show();
            e->window->raise();
            e->window->activateWindow();
            return e->window.data();
        }
    }
    std::unique_ptr<QuenDocument> document;
    // The file is read before an entry or window exists, so a failure leaves nothing to undo.
    try {
        document = QuenDocument::fromFile(path);
    } catch (const QuenError& error) {
        Panels::current().runAlert(L(QStringLiteral("The project could not be opened.")),
                                   error.message());
        return nullptr;
    }
    return present(std::move(document), path, false);
}

ProjectWindow* DocumentController::present(std::unique_ptr<QuenDocument> document,
                                           const QString& path, bool takesPendingMedia) {
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    if (path.isEmpty()) {
        entry->untitledTitle = nextUntitledTitle();
        entry->savedContents = contentsOf(*document);
    } else {
        // The baseline is the file's own bytes, not a fresh encoding of what was read from it.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            entry->savedContents = file.readAll();
    }
    auto* window = new ProjectWindow(*document->project());
    entry->document = std::move(document);
    entry->window = window;
    window->setDocumentTitle(path.isEmpty() ? entry->untitledTitle : titleForPath(path));
    window->setWindowFilePath(path); // the title strip's path menu lists it
    if (takesPendingMedia)
        window->contentView()->setPendingMediaSource(&AppDelegate::takePendingMedia);
    window->setCloseGuard([this, window] { return shouldClose(*window); });
    // The document outlives its window's widgets, which read its project until they are gone.
    connect(window, &QObject::destroyed, this, [this, window] {
        if (m_tearingDown)
            return;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            // Guarded pointers are already cleared when destroyed is emitted, so the null test is
            // what finds the entry; `window` serves as a bare address here.
            if ((*it)->window.isNull() || (*it)->window == window) {
                // The signal comes while the window is still being torn down. deleteLater() puts
                // the document's end off to the event loop, where erasing the entry alone would
                // free it now.
                if ((*it)->document)
                    (*it)->document.release()->deleteLater();
                m_entries.erase(it);
                break;
            }
        }
    });
    // Listed before the signal, so that slots can already look the window up.
    m_entries.push_back(std::move(entry));
    emit windowOpened(window);
    window->resizeToDefaultContent(); // now that the menus are in the bar
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// The modified flag is the cheap first test. If a change was taken back and the bytes match again,
// the flag alone does not cause a question.
bool DocumentController::hasUnsavedChanges(const ProjectWindow& window) const {
    Entry* e = entryOf(window);
    if (!e || !window.isWindowModified())
        return false;
    return contentsOf(*e->document) != e->savedContents;
}

bool DocumentController::shouldClose(ProjectWindow& window) {
    if (!hasUnsavedChanges(window))
        return true;
    window.show();
    window.raise();
    window.activateWindow();
    switch (m_prompt ? m_prompt(window) : SaveChoice::cancel) {
    case SaveChoice::save:
        // A cancelled save panel or a failed write gives false here and so keeps the window open.
        return save(window);
    case SaveChoice::dontSave:
        return true;
    case SaveChoice::cancel:
        break;
    }
    return false;
}

bool DocumentController::closeWindow(ProjectWindow& window) {
    return window.close();
}

bool DocumentController::closeAll() {
    // Walks a copy of the list, since a closing window can remove its entry.
    for (ProjectWindow* w : windows()) {
        if (!w->close())
            return false;
    }
    return true;
}

// The entry changes only after the write has succeeded, so a failure leaves its path, title and
// baseline alone. After Save As the window belongs to the new file.
bool DocumentController::writeTo(Entry& entry, const QString& path) {
    try {
        entry.document->save(path);
    } catch (const QuenError& error) {
        Panels::current().runAlert(L(QStringLiteral("The project could not be saved.")),
                                   error.message());
        return false;
    }
    entry.savedContents = contentsOf(*entry.document);
    entry.path = path;
    entry.untitledTitle.clear();
    entry.window->setDocumentTitle(titleForPath(path));
    entry.window->setWindowFilePath(path);
    entry.window->setWindowModified(false);
    return true;
}

bool DocumentController::save(ProjectWindow& window) {
    Entry* e = entryOf(window);
    if (!e)
        return false;
    if (e->path.isEmpty())
        return saveAs(window);
    return writeTo(*e, e->path);
}

bool DocumentController::saveAs(ProjectWindow& window) {
    Entry* e = entryOf(window);
    if (!e)
        return false;
    SavePanelRequest request;
    request.mimeTypes = {QString::fromLatin1(QuenDocument::kContentType)};
    request.suggestedName = window.documentTitle() + QStringLiteral(".quen");
    const std::optional<QUrl> chosen = Panels::current().runSavePanel(request);
    if (!chosen || !chosen->isLocalFile())
        return false;
    QString path = chosen->toLocalFile();
    // "trip" becomes "trip.quen" and "trip.v2" becomes "trip.v2.quen", while "trip.QUEN" stays.
    // Without the extension, splitHandedFiles() would later sort the project as media.
    if (QFileInfo(path).suffix().compare(QLatin1String("quen"), Qt::CaseInsensitive) != 0)
        path += QStringLiteral(".quen");
    return writeTo(*e, path);
}
