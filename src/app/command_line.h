#pragma once
// The command line as desktop programs read it: --help and --version print and end the
// program, an unknown option is an error, and everything else (everything after "--" too) is a
// file to open. Pure functions on the argument list; any thread.
#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Outcome { run, help, helpAll, version, error };
    Outcome outcome = Outcome::run;
    // help, version: the text for standard output; error: the message for standard error;
    // helpAll: none (see showHelpWithPlatformOptions).
    QString text;
    // The files to open, as given (relative names stay relative). A name that begins with '-'
    // (given after "--") comes with "./" in front, so that nothing downstream takes it for an
    // option.
    QStringList files;

    // The exit status the program ends with when it does not run.
    int exitStatus() const { return outcome == Outcome::error ? 2 : 0; }
};

// `arguments` as QCoreApplication::arguments() gives them: the program first, the platform's
// own options (-platform, -style, …) already taken out.
CommandLine parseCommandLine(const QStringList& arguments);

// Whether the raw argument list asks only to be told something (help or version) before the
// files begin, so that the answer needs no display. --help-all is not among them.
bool asksForInformation(const QStringList& arguments);

// The help text with the platform's own options (-platform, -style, …) too, on standard output;
// then ends the program with status 0. Needs the application object.
[[noreturn]] void showHelpWithPlatformOptions();
