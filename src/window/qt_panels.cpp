/*
 * Shows modal file dialogs and message boxes and turns the user's answer into plain values. Each
 * public call builds its dialog on the stack, sets it up completely, hands it to exec() and reads
 * the result before the dialog goes out of scope. exec() is the one place where a dialog starts to
 * run, so the hook held by hook() sees panels, alerts and save prompts alike. The open and save
 * panels share nameFiltersFor(), which folds the requested MIME types into a single filter line.
 */
#include "window/qt_panels.h"

#include "platform/localization.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

// The static is built on first use, so the hook can be set at any point without depending on
// initialisation order. An empty function means that exec() adds nothing.
QtPanels::DialogHook& hook() {
    static QtPanels::DialogHook h;
    return h;
}

// Falls back to the active modal widget when no window of the application is active. The result
// may be null, and the dialog then opens without a parent.
QWidget* dialogParent() {
    if (QWidget* w = QApplication::activeWindow())
        return w;
    return QApplication::activeModalWidget();
}

QStringList globsFor(const QString& mimeName) {
    // This type is answered before the database is asked, so its pattern does not depend on what
    // is installed.
    if (mimeName == u"application/x-quenlark-project")
        return {QStringLiteral("*.quen")};
    QMimeDatabase db;
    QStringList globs;
    if (mimeName.endsWith(QLatin1String("/*"))) {
        // Only the star is cut off. Keeping the slash makes the prefix match whole top-level
        // types, such as "video/mp4".
        const QString kind = mimeName.left(mimeName.size() - 1); // "video/"
        for (const QMimeType& t : db.allMimeTypes())
            if (t.name().startsWith(kind))
                globs += t.globPatterns();
    } else {
        // An unknown name gives an invalid type without patterns, so it adds nothing to the
        // filter.
        globs = db.mimeTypeForName(mimeName).globPatterns();
    }
    return globs;
}

} // namespace

void QtPanels::setDialogHook(DialogHook h) {
    hook() = std::move(h);
}

int QtPanels::exec(QDialog& dialog) {
    if (hook()) {
        QPointer<QDialog> guard(&dialog);
        // A zero timer can fire only once dialog.exec() below spins the event loop, so the hook
        // meets a running dialog. The dialog is also the timer's context, and the hook is looked
        // up again at that moment because it may have been cleared since.
        QTimer::singleShot(0, &dialog, [guard] {
            if (guard && hook())
                hook()(guard.data());
        });
    }
    return dialog.exec();
}

QStringList QtPanels::nameFiltersFor(const QStringList& mimeTypes) {
    QStringList globs;
    for (const QString& name : mimeTypes)
        for (const QString& g : globsFor(name))
            if (!globs.contains(g))
                globs << g;
    // An empty list tells the callers to leave the dialog's filter alone, instead of installing
    // one that matches nothing.
    if (globs.isEmpty())
        return {};
    return {L(QStringLiteral("Supported files")) + QStringLiteral(" (") + globs.join(u' ') +
            QStringLiteral(")")};
}

QList<QUrl> QtPanels::runOpenPanel(const OpenPanelRequest& request) {
    QFileDialog dialog(dialogParent());
    dialog.setObjectName(QStringLiteral("openPanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's Directory mode picks a single directory, so it is used only for single selection. When
    // multiple selection is allowed, the file modes win.
    if (request.canChooseDirectories && !request.allowsMultipleSelection) {
        dialog.setFileMode(QFileDialog::Directory);
    } else {
        dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                           : QFileDialog::ExistingFile);
    }
    if (!request.title.isEmpty())
        dialog.setWindowTitle(request.title);
    if (!request.message.isEmpty())
        dialog.setLabelText(QFileDialog::LookIn, request.message);
    if (const QStringList filters = nameFiltersFor(request.mimeTypes); !filters.isEmpty())
        dialog.setNameFilters(filters);
    if (exec(dialog) != QDialog::Accepted)
        return {};
    QList<QUrl> urls;
    // URLs that are not local files are dropped, so an accepted dialog can still return an empty
    // list, just as a cancelled one does.
    for (const QUrl& url : dialog.selectedUrls())
        if (url.isLocalFile())
            urls << url;
    return urls;
}

std::optional<QUrl> QtPanels::runSavePanel(const SavePanelRequest& request) {
    QFileDialog dialog(dialogParent());
    dialog.setObjectName(QStringLiteral("savePanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (const QStringList filters = nameFiltersFor(request.mimeTypes); !filters.isEmpty())
        dialog.setNameFilters(filters);
    // Only the first requested type decides the suffix, which Qt adds to a typed name that has
    // none: "Trip" becomes "Trip.quen" for the project type.
    if (!request.mimeTypes.isEmpty()) {
        const QString suffix =
            request.mimeTypes.constFirst() == u"application/x-quenlark-project"
                ? QStringLiteral("quen")
                : QMimeDatabase().mimeTypeForName(request.mimeTypes.constFirst()).preferredSuffix();
        dialog.setDefaultSuffix(suffix);
    }
    if (!request.suggestedName.isEmpty())
        dialog.selectFile(request.suggestedName);
    if (exec(dialog) != QDialog::Accepted)
        return std::nullopt;
    const QList<QUrl> urls = dialog.selectedUrls();
    // A target that is not a local file is reported in the same way as a cancelled panel.
    if (urls.isEmpty() || !urls.constFirst().isLocalFile())
        return std::nullopt;
    return urls.constFirst();
}

void QtPanels::runAlert(const QString& messageText, const QString& informativeText) {
    QMessageBox box(QMessageBox::Warning, messageText, messageText, QMessageBox::Ok,
                    dialogParent());
    box.setObjectName(QStringLiteral("alert"));
    // Plain text keeps characters such as "<" in the message from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    exec(box);
}

QtPanels::SaveChoice QtPanels::askToSave(QWidget* window, const QString& documentTitle) {
    QMessageBox box(window ? window : dialogParent());
    box.setObjectName(QStringLiteral("savePrompt"));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(documentTitle);
    box.setText(L(QStringLiteral("Do you want to save the changes made to the document “%@”?"),
                  {documentTitle}, ""));
    box.setInformativeText(L(QStringLiteral("Your changes will be lost if you don’t save them.")));
    QPushButton* save = box.addButton(L(QStringLiteral("Save")), QMessageBox::AcceptRole);
    QPushButton* discard =
        box.addButton(L(QStringLiteral("Don't Save")), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(L(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    save->setObjectName(QStringLiteral("saveButton"));
    discard->setObjectName(QStringLiteral("dontSaveButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Return saves, while Escape and the close box count as a click on Cancel, so no dismissal by
    // keyboard or window frame discards changes.
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    exec(box);
    // The answer is read from the clicked button, because exec() returns no standard button code
    // for buttons added with their own text. Whatever is neither Save nor Don't Save ends as
    // cancel.
    if (box.clickedButton() == save)
        return SaveChoice::save;
    if (box.clickedButton() == discard)
        return SaveChoice::dontSave;
    return SaveChoice::cancel;
}
