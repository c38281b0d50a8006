#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

constexpr const char* kDescription = "A video editor for quick cuts: import clips, trim and "
                                     "arrange them, and export without re-encoding where it can.";

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("files"),
        QStringLiteral("Projects (.quen) and media files to open; a second launch hands them to "
                       "the running editor."),
        QStringLiteral("[files...]"));

    CommandLine result;
    const QString program = arguments.isEmpty() ? QStringLiteral("quenlark") : arguments.first();
    if (!parser.parse(arguments.isEmpty() ? QStringList{program} : arguments)) {
        result.outcome = CommandLine::Outcome::error;
        result.text = QStringLiteral("%1: %2\nTry “%1 --help” for the options.\n")
                          .arg(QStringLiteral("quenlark"), parser.errorText());
        return result;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        result.outcome = CommandLine::Outcome::help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = CommandLine::Outcome::version;
        result.text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion());
        return result;
    }
    for (const QString& file : parser.positionalArguments())
        result.files << (file.startsWith(u'-') ? QStringLiteral("./") + file : file);
    return result;
}

bool asksForInformation(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == u"--")
            return false;
        if (a == u"-h" || a == u"--help" || a == u"-?" || a == u"--help-all" || a == u"-v" ||
            a == u"--version")
            return true;
    }
    return false;
}
