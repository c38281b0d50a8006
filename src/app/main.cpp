#include "app/app_delegate.h"
#include "app/document_controller.h"
#include "app/quenlark_app.h"
#include "media/temporary_files.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quenlark"));
    QApplication::setOrganizationDomain(QStringLiteral("quenlark.org"));
    QApplication::setApplicationName(QStringLiteral("Quenlark"));
    QApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quenlark.Quenlark"));

    const QList<QUrl> files =
        urlsFromArguments(QApplication::arguments().mid(1), QDir::currentPath());
    QStringList paths;
    for (const QUrl& url : files)
        paths << url.toLocalFile();

    // Two launches at the same moment must not both become the instance.
    const QString endpoint = SingleInstance::defaultEndpoint();
    QLockFile startLock(endpoint + QStringLiteral(".lock"));
    startLock.setStaleLockTime(10000);
    (void)startLock.tryLock(5000);
    switch (SingleInstance::handOver(endpoint, paths)) {
    case SingleInstance::HandOver::delivered:
        return 0;
    case SingleInstance::HandOver::unresponsive:
        QTextStream(stderr) << "quenlark: the running editor does not answer; try again\n";
        return 1;
    case SingleInstance::HandOver::noInstance:
        break;
    }
    SingleInstance instance(endpoint);
    if (!instance.listen())
        QTextStream(stderr) << "quenlark: running without hand-over: " << instance.errorString()
                            << "\n";
    startLock.unlock();
    // Only the instance cleans up: what a killed run left behind, never what a live one uses.
    TemporaryFiles::removeStaleAtStartup();

    QuenlarkApp quenlark;
    QObject::connect(&instance, &SingleInstance::filesReceived, &quenlark, &QuenlarkApp::handOver);
    quenlark.launch(files);
    // Nothing opened (every file was refused, and said so): no window would ever close to
    // end a process nobody can reach.
    if (quenlark.documents().windows().isEmpty())
        return 1;
    return app.exec();
}
