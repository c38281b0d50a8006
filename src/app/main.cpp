#include "app/app_delegate.h"
#include "app/command_line.h"
#include "app/document_controller.h"
#include "app/quenlark_app.h"
#include "media/temporary_files.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QTextStream>

namespace {

// Prints what the command line asked for, or its error; the exit status to end with.
int answer(const CommandLine& line) {
    if (line.outcome == CommandLine::Outcome::helpAll)
        showHelpWithPlatformOptions();
    QTextStream(line.outcome == CommandLine::Outcome::error ? stderr : stdout) << line.text;
    return line.exitStatus();
}

} // namespace

int main(int argc, char** argv) {
    QuenlarkApp::prepareProcess();
    // Help and version need no display: answered before the window system is reached.
    {
        QStringList raw;
        for (int i = 0; i < argc; ++i)
            raw << QString::fromLocal8Bit(argv[i]);
        if (asksForInformation(raw)) {
            QCoreApplication core(argc, argv);
            return answer(parseCommandLine(QCoreApplication::arguments()));
        }
    }

    QApplication app(argc, argv);
    // Qt has taken its own options (-platform, -style, …) out of the arguments by now.
    const CommandLine line = parseCommandLine(QApplication::arguments());
    if (line.outcome != CommandLine::Outcome::run)
        return answer(line);

    const QList<QUrl> files = urlsFromArguments(line.files, QDir::currentPath());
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
