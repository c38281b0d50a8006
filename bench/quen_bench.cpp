/*
 * Looks up the first command-line argument among the self-registered operations and returns that
 * operation's result as the exit code.
 */
#include "bench.h"

#include <QApplication>
#include <QMap>
#include <QTextStream>

namespace {
// Built on first call, since registrations run during static initialisation, whose order across
// source files is unspecified.
QMap<QString, BenchFn>& registry() {
    static QMap<QString, BenchFn> r;
    return r;
}
} // namespace

bool registerBench(const char* name, BenchFn fn) {
    registry().insert(QString::fromLatin1(name), fn);
    return true;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || !registry().contains(args.first())) {
        QTextStream(stderr) << "usage: quen-bench OP ARGS...\noperations: " << registry().keys().join(' ') << '\n';
        return 2;
    }
    // Removed so the operation's own arguments start at index 0.
    const QString op = args.takeFirst();
    return registry().value(op)(args);
}
