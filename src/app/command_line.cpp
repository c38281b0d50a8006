/*
 * Turns an argument list into a CommandLine value through a Qt parser, without printing or exiting
 * itself. An early scan of the raw list tells whether help or version is wanted, so the caller can
 * answer without a display. The full help is the exception: there Qt's parser prints and ends the
 * process.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdlib>

namespace {

constexpr const char* kDescription = "A video editor for quick cuts: import clips, trim and "
                                     "arrange them, and export without re-encoding where it can.";

// The one description of the options, for parsing and for the help texts.
struct Options {
    // Must stay the first member: the initialisers below call it, and members are built in
    // declaration order.
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    Options() {
        parser.setApplicationDescription(QString::fromLatin1(kDescription));
        parser.addPositionalArgument(
            QStringLiteral("files"),
            QStringLiteral("Projects (.quen) and media files to open; a second launch hands them "
                           "to the running editor."),
            QStringLiteral("[files...]"));
    }
};

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    Options options;
    QCommandLineParser& parser = options.parser;
    const QCommandLineOption& help = options.help;
    const QCommandLineOption& version = options.version;

    CommandLine result;
    const QString program = arguments.isEmpty() ? QStringLiteral("quenlark") : arguments.first();
    if (!parser.parse(arguments.isEmpty() ? QStringList{program} : arguments)) {
        result.outcome = CommandLine::Outcome::error;
        // Both values go into one arg() call, so a "%1" typed inside a bad option is not
        // substituted again.
        result.text = QStringLiteral("%1: %2\nTry “%1 --help” for the options.\n")
                          .arg(QStringLiteral("quenlark"), parser.errorText());
        return result;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        result.outcome = CommandLine::Outcome::helpAll;
        return result;
    }
    if (parser.isSet(help)) {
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
    // After "--", "-a.mov" becomes "./-a.mov"; urlsFromArguments would otherwise drop it as an
    // option.
    for (const QString& file : parser.positionalArguments())
        result.files << (file.startsWith(u'-') ? QStringLiteral("./") + file : file);
    return result;
}

bool asksForInformation(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Later entries are file names: "-- -h" opens a file called "-h".
        if (a == u"--")
            return false;
        // Not --help-all: the platform's options it lists are known once the platform is up.
        if (a == u"-h" || a == u"--help" || a == u"-?" || a == u"-v" || a == u"--version")
            return true;
    }
    return false;
}

void showHelpWithPlatformOptions() {
    Options options;
    // The parser alone knows the platform's options: it prints them all and ends the program.
    options.parser.process(
        QStringList{QCoreApplication::arguments().value(0), QStringLiteral("--help-all")});
    // Reached only if process() returns; keeps the noreturn promise.
    std::exit(EXIT_SUCCESS);
}
