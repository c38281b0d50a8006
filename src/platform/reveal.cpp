/*
 * Asks the file manager over the session bus to show a file and opens the containing folder when
 * that fails. The fallback runs at once without a bus, or later from the watcher's callback when
 * the call returns an error.
 */
#include "platform/reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

void openFolder(const QUrl& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

} // namespace

void revealInFileManager(const QUrl& file) {
    if (!file.isLocalFile())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent, so the callback has to free it. An error or the 5000 ms timeout
    // also ends in finished, so it is freed in those cases too.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [file](QDBusPendingCallWatcher* w) {
                         // No file manager answers on the bus: open the folder instead.
                         if (QDBusPendingReply<>(*w).isError())
                             openFolder(file);
                         w->deleteLater();
                     });
}
