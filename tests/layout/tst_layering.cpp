// The folders depend one way: app -> window -> timeline -> media -> model -> av, platform.
// Reads every #include of the source tree and names each one that points up the order, and
// every FFmpeg header included anywhere but src/av. The checker is also run on small made-up
// trees, so a check that quietly finds nothing (a wrong folder, a pattern that never matches)
// fails too.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What each folder of src/ may include besides itself. A folder missing here is new and must
// be given its place in the order before it can include anything of ours.
const QHash<QString, QSet<QString>>& allowedBelow() {
    // Each set spells out the whole chain below a folder, not just its neighbour, because scanFile
    // looks in one set and follows no links. A new folder therefore goes into the set of each
    // folder above it, as well as getting its own entry.
    static const QHash<QString, QSet<QString>> table{
        {"app", {"window", "timeline", "media", "model", "av", "platform"}},
        {"window", {"timeline", "media", "model", "av", "platform"}},
        {"timeline", {"media", "model", "av", "platform"}},
        {"media", {"model", "av", "platform"}},
        {"model", {"av", "platform"}},
        {"av", {"platform"}},
        {"platform", {}},
    };
    return table;
}

bool isFFmpegHeader(const QString& header) {
    // The part before the first slash decides: "libavcodec/avcodec.h" gives "libavcodec" and
    // matches. The slash is required, so a plain "libav_util.h" does not count as FFmpeg.
    const QString top = header.section(u'/', 0, 0);
    return header.contains(u'/') &&
           (top.startsWith(u"libav") || top.startsWith(u"libsw") || top == u"libpostproc");
}

struct Scan {
    // Files opened and read. It lets a caller tell a tree without violations from a walk that
    // found nothing.
    int files = 0;
    QStringList violations; // "path:line: includes X"
};

void scanFile(const QString& root, const QString& path, Scan& scan) {
    // Written without a raw string: moc's scanner does not follow one that holds quotes.
    static const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s*[<\"]([^>\"]+)[>\"]"));
    QFile file(path);
    // An unreadable file is reported as a violation and left out of the count, so it cannot pass
    // unnoticed.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        scan.violations << path + QStringLiteral(": cannot be read");
        return;
    }
    ++scan.files;
    const QString relative = QDir(root).relativeFilePath(path);
    const QStringList parts = relative.split(u'/');
    // A folder needs at least three parts, as in src/model/a.cpp. A file directly in src/ has two,
    // gets an empty folder and is held to the FFmpeg rule alone.
    const bool inSrc = parts.size() > 2 && parts[0] == u"src";
    const QString folder = inSrc ? parts[1] : QString();
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        ++lineNumber;
        // The pattern is anchored to the line's start with only blanks allowed before the hash, so
        // an include quoted in a string further along the line does not match.
        const QRegularExpressionMatch m = include.match(line);
        if (!m.hasMatch())
            continue;
        const QString header = m.captured(1);
        const QString where =
            QStringLiteral("%1:%2: includes %3").arg(relative).arg(lineNumber).arg(header);
        // This comes before the inSrc test so that it covers tests, bench and fuzz too. Their
        // folder is empty, which differs from "av", so an FFmpeg header there is a violation.
        if (isFFmpegHeader(header)) {
            if (folder != u"av")
                scan.violations << where + QStringLiteral(" (FFmpeg outside src/av)");
            continue;
        }
        // The order binds src/ alone, and a header without a slash, such as <QDir>, names no
        // folder to compare.
        if (!inSrc || !header.contains(u'/'))
            continue;
        const QString target = header.section(u'/', 0, 0);
        if (target == folder || !allowedBelow().contains(target))
            continue; // its own folder, or a library header such as QtCore/...
        // For src/model/a.cpp including "media/exporter.h", folder is "model" and target "media";
        // the set holds av and platform, so it is recorded. A folder missing from the table yields
        // an empty set, which makes an include of any listed folder a violation.
        if (!allowedBelow().value(folder).contains(target))
            scan.violations << where +
                                   QStringLiteral(" (%1 may not include %2)").arg(folder, target);
    }
}

// Every C++ file below src, tests, bench and fuzz of `root`.
Scan scanTree(const QString& root) {
    Scan scan;
    for (const char* top : {"src", "tests", "bench", "fuzz"}) {
        // A top folder that does not exist yields no files and no error, which is what lets the
        // made-up trees hold a single file.
        QDirIterator it(QDir(root).filePath(QString::fromLatin1(top)),
                        {"*.h", "*.hpp", "*.cpp", "*.cc"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            scanFile(root, it.next(), scan);
    }
    return scan;
}

bool writeFile(const QString& path, const QByteArray& text) {
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile f(path);
    // The file is closed when f goes out of scope, which flushes the text before scanTree reads
    // it.
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

class TestLayering : public QObject {
    Q_OBJECT
private slots:
    void sourceTreeKeepsTheOrder() {
        const QString root = QStringLiteral(QUEN_SOURCE_DIR);
        // Table and disk are compared in both directions: here a folder that was renamed or
        // removed but is still listed fails the test.
        for (auto it = allowedBelow().cbegin(); it != allowedBelow().cend(); ++it)
            QVERIFY2(QDir(root + "/src/" + it.key()).exists(), qPrintable(it.key()));
        // A folder of src/ that the table does not know would escape the check.
        for (const QString& folder :
             QDir(root + "/src").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY2(allowedBelow().contains(folder), qPrintable(folder));
        const Scan scan = scanTree(root);
        // Must come with the check below: a wrong root would give zero files and an empty
        // violation list, which alone would pass.
        QVERIFY2(scan.files > 100, qPrintable(QString::number(scan.files)));
        QVERIFY2(scan.violations.isEmpty(), qPrintable(scan.violations.join(u'\n')));
    }

    void checkerNamesEveryUpwardInclude_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("violation");
        // Converts to QString because the type streamed into a row must match its column's type.
        const auto row = [](const char* name, const char* file, const char* line, bool bad) {
            QTest::newRow(name) << QString::fromLatin1(file) << QString::fromLatin1(line) << bad;
        };
        row("model includes media", "src/model/project.h", "#include \"media/exporter.h\"", true);
        row("model includes timeline", "src/model/a.cpp", "#include \"timeline/timeline.h\"", true);
        row("model includes window", "src/model/a.cpp", "#include \"window/content_view.h\"", true);
        // Blanks before and after the hash are legal C++ and must still match.
        row("model includes app", "src/model/a.cpp", "  #  include \"app/quenlark_app.h\"", true);
        row("model includes av", "src/model/a.cpp", "#include \"av/asset.h\"", false);
        row("model includes platform", "src/model/a.cpp", "#include \"platform/error.h\"", false);
        row("window includes app", "src/window/w.cpp", "#include \"app/command_conventions.h\"",
            true);
        row("window includes timeline", "src/window/w.cpp", "#include \"timeline/timeline.h\"",
            false);
        row("timeline includes window", "src/timeline/t.cpp", "#include \"window/preview_view.h\"",
            true);
        row("timeline includes app", "src/timeline/t.h", "#include \"app/app_delegate.h\"", true);
        row("media includes timeline", "src/media/m.cpp", "#include \"timeline/timecode.h\"", true);
        row("media includes window", "src/media/m.cpp", "#include \"window/preview_view.h\"", true);
        row("media includes app", "src/media/m.cpp", "#include \"app/main.h\"", true);
        row("media includes model", "src/media/m.cpp", "#include \"model/project.h\"", false);
        row("av includes model", "src/av/x.cpp", "#include \"model/clip.h\"", true);
        row("platform includes av", "src/platform/p.cpp", "#include \"av/asset.h\"", true);
        row("app includes window", "src/app/a.cpp", "#include \"window/project_window.h\"", false);
        row("FFmpeg in src/av", "src/av/x.cpp", "#include <libavformat/avformat.h>", false);
        row("FFmpeg in media", "src/media/m.cpp", "#include <libavcodec/avcodec.h>", true);
        row("swscale in window", "src/window/w.cpp", "#include <libswscale/swscale.h>", true);
        // The folder here is tests/av, not src/av: sharing the name earns no exception.
        row("swresample in a test", "tests/av/tst_x.cpp", "#include <libswresample/swresample.h>",
            true);
        // The include sits on an inner line of the text, so this row also shows that scanning goes
        // on past the first lines.
        row("avutil in a benchmark", "bench/b.cpp",
            "extern \"C\" {\n#include <libavutil/frame.h>\n}", true);
        row("Qt header", "src/model/a.cpp", "#include <QtCore/QString>", false);
        row("include in a string", "src/model/a.cpp",
            "const char* s = \"#include \\\"app/x.h\\\"\";", false);
    }
    void checkerNamesEveryUpwardInclude() {
        QFETCH(QString, file);
        QFETCH(QString, line);
        QFETCH(bool, violation);
        // Each row runs with its own temporary tree, so no file from an earlier row is scanned.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(writeFile(root.filePath(file), "// made up\n" + line.toUtf8() + "\n"));
        const Scan scan = scanTree(root.path());
        // Without this, rows expecting no violation would also pass if the file were never found.
        QCOMPARE(scan.files, 1);
        QCOMPARE(!scan.violations.isEmpty(), violation);
        if (violation)
            QVERIFY2(scan.violations.first().startsWith(file + ":"),
                     qPrintable(scan.violations.first()));
    }
};

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
