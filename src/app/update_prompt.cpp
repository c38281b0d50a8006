/*
 * Turns the outcome of an update check into wording and, where it is worth showing, a message box.
 * presentUpdateResult first decides whether to stay silent, then takes title, text and the
 * download flag from updateMessage, which touches no widget. That flag alone picks the buttons, so
 * wording and choices stay in step.
 */
#include "app/update_prompt.h"

#include "platform/localization.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

UpdateMessage updateMessage(const UpdateCheckResult& result, const QString& currentVersion) {
    UpdateMessage m;
    m.title = L(QStringLiteral("Check for Updates"));
    switch (result.kind) {
    case UpdateCheckResult::Kind::noFeed:
        m.text = L(QStringLiteral("Updates for Quenlark come from your system's package manager."));
        break;
    case UpdateCheckResult::Kind::upToDate:
        m.text = L(QStringLiteral("Quenlark %@ is the newest version."), {currentVersion}, "");
        break;
    case UpdateCheckResult::Kind::newer:
        m.text = L(QStringLiteral("Quenlark %@ is available; you have %@."),
                   {result.latestVersion, currentVersion}, "");
        m.offersDownload = true;
        break;
    case UpdateCheckResult::Kind::failed:
        m.text = L(QStringLiteral("Could not check for updates: %@"), {result.error}, "");
        break;
    }
    return m;
}

QMessageBox* presentUpdateResult(QWidget* parent, const UpdateCheckResult& result,
                                 bool userInitiated, const QString& currentVersion) {
    if (!userInitiated && result.kind != UpdateCheckResult::Kind::newer)
        return nullptr;
    const UpdateMessage m = updateMessage(result, currentVersion);
    auto* box =
        new QMessageBox(result.kind == UpdateCheckResult::Kind::failed ? QMessageBox::Warning
                                                                       : QMessageBox::Information,
                        m.title, m.text, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("updateMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The error and version strings come from outside the program; the default format would render
    // text that looks like markup as rich text.
    box->setTextFormat(Qt::PlainText);
    if (m.offersDownload) {
        QPushButton* open =
            box->addButton(L(QStringLiteral("Open Download Page")), QMessageBox::AcceptRole);
        box->addButton(L(QStringLiteral("Later")), QMessageBox::RejectRole);
        // Copied for the lambda, because the click comes after this function has returned, when
        // the referenced result may be gone.
        const QUrl page = result.downloadPage; // checked to be https by the updater
        QObject::connect(open, &QPushButton::clicked, [page] { QDesktopServices::openUrl(page); });
    } else {
        box->addButton(QMessageBox::Ok);
    }
    // Shows the box and returns at once, unlike exec(), so the caller gets the pointer while the
    // box is still up.
    box->open();
    return box;
}
