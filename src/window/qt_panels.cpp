/*
 * Runs modal file dialogs and message boxes and turns the outcome into plain values: local file
 * URLs, nothing, or a save choice. The dialogs here all go through QtPanels::exec, where one
 * shared hook can act on them while they are open. The open and save panels take the same path:
 * nameFiltersFor and globsFor turn MIME types into a single name filter, fitFileDialog sizes the
 * dialog and its columns, and cancelling gives an empty result. Each dialog lives on the stack and
 * is gone when its call returns.
 */
#include "window/qt_panels.h"

#include "platform/localization.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// Created on first use and shared by all panels; an empty function means no hook.
QtPanels::DialogHook& hook() {
    static QtPanels::DialogHook h;
    return h;
}

// The panel that brings media into a project: several files, media types only. Its caller
// leaves the title to the panel; it is named after the command that opens it.
bool isMediaImport(const OpenPanelRequest& request) {
    // An empty type list must be refused here, since the loop below would let it pass as media.
    if (!request.allowsMultipleSelection || request.canChooseDirectories ||
        request.mimeTypes.isEmpty())
        return false;
    for (const QString& type : request.mimeTypes)
        if (!type.startsWith(u"video/") && !type.startsWith(u"audio/"))
            return false;
    return true;
}

// May return null when the application has no active window or modal widget; the dialog then has
// no parent.
QWidget* dialogParent() {
    if (QWidget* w = QApplication::activeWindow())
        return w;
    return QApplication::activeModalWidget();
}

QStringList globsFor(const QString& mimeName) {
    // Answered without the MIME database, so the pattern does not depend on the type being
    // registered on the system.
    if (mimeName == u"application/x-quenlark-project")
        return {QStringLiteral("*.quen")};
    QMimeDatabase db;
    QStringList globs;
    if (mimeName.endsWith(QLatin1String("/*"))) {
        // The slash stays in the prefix, so only the whole top-level type matches.
        const QString kind = mimeName.left(mimeName.size() - 1); // "video/"
        for (const QMimeType& t : db.allMimeTypes())
            if (t.name().startsWith(kind))
                globs += t.globPatterns();
    } else {
        // An unknown name yields an invalid type without patterns, so it adds nothing to the
        // filter.
        globs = db.mimeTypeForName(mimeName).globPatterns();
    }
    return globs;
}

// The size and type columns of Qt's file dialog start narrower than what they show ("156...KiB")
// and the dialog itself at a size where the date is cut: it opens large enough for its columns,
// each at least as wide as its longest likely text. A column the user made wider stays so.
void fitFileDialog(QFileDialog& dialog) {
    QSize size(900, 560);
    // The dialog takes at most nine tenths of the free screen area: with 1000 x 600 available the
    // limit is 900 x 540, so 900 x 560 becomes 900 x 540.
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    dialog.resize(size);
    // This view exists only in Qt's own dialog, so callers set DontUseNativeDialog before calling;
    // without the view the column widths are left alone.
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree)
        return;
    QHeaderView* header = tree->header();
    const QFontMetrics fm(tree->font());
    const QLocale locale = QLocale::system(); // what the dialog's model formats with
    const QDateTime longDate(QDate(2027, 12, 28), QTime(23, 58, 58));
    // Text, plus the cell's margins and the header's sort arrow.
    const int extra = 2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) +
                      2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                      header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 8;
    // Indexed by column: name, size, type, date. The name column has no sample because the loop
    // starts at 1.
    const QString samples[] = {
        QString(),
        locale.formattedDataSize(qint64(888.88 * 1024 * 1024)),
        QStringLiteral("Matroska video"),
        locale.toString(longDate, QLocale::ShortFormat),
    };
    // The bound of 4 matches the number of samples; raising it alone would read past the array.
    for (int column = 1; column < header->count() && column < 4; ++column) {
        const int want =
            std::max(fm.horizontalAdvance(samples[column]),
                     fm.horizontalAdvance(
                         header->model()->headerData(column, Qt::Horizontal).toString())) +
            extra;
        if (header->sectionSize(column) < want)
            header->resizeSection(column, want);
    }
}

} // namespace

void QtPanels::setDialogHook(DialogHook h) {
    hook() = std::move(h);
}

int QtPanels::exec(QDialog& dialog) {
    // dialog.exec() blocks until the dialog closes, so the hook is queued first and runs from the
    // dialog's own event loop.
    if (hook()) {
        QPointer<QDialog> guard(&dialog);
        // The hook is looked up again when the timer fires, as it may have been cleared or
        // replaced by then.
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
    // With no known pattern the callers set no filter, and the dialog shows all files.
    if (globs.isEmpty())
        return {};
    // For the project type alone this gives "Supported files (*.quen)", before translation.
    return {L(QStringLiteral("Supported files")) + QStringLiteral(" (") + globs.join(u' ') +
            QStringLiteral(")")};
}

QList<QUrl> QtPanels::runOpenPanel(const OpenPanelRequest& request) {
    QFileDialog dialog(dialogParent());
    dialog.setObjectName(QStringLiteral("openPanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (request.canChooseDirectories && !request.allowsMultipleSelection) {
        dialog.setFileMode(QFileDialog::Directory);
    } else {
        dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                           : QFileDialog::ExistingFile);
    }
    if (!request.title.isEmpty())
        dialog.setWindowTitle(request.title);
    else if (isMediaImport(request))
        dialog.setWindowTitle(L(QStringLiteral("Import Media")));
    if (!request.message.isEmpty())
        dialog.setLabelText(QFileDialog::LookIn, request.message);
    if (const QStringList filters = nameFiltersFor(request.mimeTypes); !filters.isEmpty())
        dialog.setNameFilters(filters);
    fitFileDialog(dialog);
    if (exec(dialog) != QDialog::Accepted)
        return {};
    QList<QUrl> urls;
    // URLs that are not local files are dropped, so even an accepted dialog can return an empty
    // list.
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
    if (!request.mimeTypes.isEmpty()) {
        // The first MIME type decides the suffix added to a name typed without one: with the
        // project type first, "Trip" becomes "Trip.quen". An unknown type gives an empty suffix,
        // and nothing is added.
        const QString suffix =
            request.mimeTypes.constFirst() == u"application/x-quenlark-project"
                ? QStringLiteral("quen")
                : QMimeDatabase().mimeTypeForName(request.mimeTypes.constFirst()).preferredSuffix();
        dialog.setDefaultSuffix(suffix);
    }
    if (!request.suggestedName.isEmpty())
        dialog.selectFile(request.suggestedName);
    fitFileDialog(dialog);
    if (exec(dialog) != QDialog::Accepted)
        return std::nullopt;
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty() || !urls.constFirst().isLocalFile())
        return std::nullopt;
    return urls.constFirst();
}

void QtPanels::runAlert(const QString& messageText, const QString& informativeText) {
    QMessageBox box(QMessageBox::Warning, messageText, messageText, QMessageBox::Ok,
                    dialogParent());
    box.setObjectName(QStringLiteral("alert"));
    // Keeps Qt from guessing at rich text, so a message containing "<b>" shows it literally.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    exec(box);
}

QtPanels::SaveChoice QtPanels::askToSave(QWidget* window, const QString& documentTitle) {
    QMessageBox box(window ? window : dialogParent());
    box.setObjectName(QStringLiteral("savePrompt"));
    box.setIcon(QMessageBox::Warning);
    // The document title is part of the text and may contain characters that look like markup.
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
    box.setDefaultButton(save);
    // Escape and the title bar's close button both count as Cancel.
    box.setEscapeButton(cancel);
    exec(box);
    // The clicked button is compared rather than the result of exec, which is not a meaningful
    // code for custom buttons.
    if (box.clickedButton() == save)
        return SaveChoice::save;
    if (box.clickedButton() == discard)
        return SaveChoice::dontSave;
    // Everything else ends here, including a dialog dismissed with no button clicked, so changes
    // are discarded only on an explicit Don't Save.
    return SaveChoice::cancel;
}
