// Installs the build into a scratch prefix and reads what landed where the desktop looks.
#include "app/quenlark_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// The slots depend on one install: initTestCase() fills m_prefix before any of them run, and Qt
// Test skips them all if it fails. projectTypeMatchesAnyCase() also writes into that tree, adding
// the generated MIME files under share/mime.
class TestPackaging : public QObject {
    Q_OBJECT
private:
    // Deleted together with the test object, so the installed tree lasts for the whole run and no
    // longer.
    QTemporaryDir m_prefix;

    // The argument must be relative: QTemporaryDir::filePath() gives an empty string for an
    // absolute path. Nothing is checked for existence here.
    QString installed(const QString& relative) const { return m_prefix.filePath(relative); }

    // Relies on the test binary sitting exactly one folder below the build root; initTestCase()
    // confirms the result by looking for CMakeCache.txt.
    static QString buildDir() {
        QDir dir(QCoreApplication::applicationDirPath());
        dir.cdUp(); // tests/ -> build root
        return dir.absolutePath();
    }

    // Reads the [Desktop Entry] group by hand: QSettings would mangle the ';' lists.
    static QHash<QString, QString> desktopEntry(const QString& path) {
        // A file that can't be opened gives an empty hash, so the caller fails at its first
        // comparison, with an empty Type.
        QHash<QString, QString> keys;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return keys;
        bool inGroup = false;
        while (!f.atEnd()) {
            // Trimming takes off the newline, which would otherwise end up in each value.
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            // Every group header resets the flag, so a Name or Exec in a later action group can't
            // replace the main one. Lines are cut at the first '=' only: "Exec=a --b=c" gives the
            // key "Exec" and the value "a --b=c". A repeated key keeps its last value.
            if (line.startsWith(u'['))
                inGroup = line == u"[Desktop Entry]";
            else if (inGroup && line.contains(u'='))
                keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        }
        return keys;
    }

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo::exists(buildDir() + QStringLiteral("/CMakeCache.txt")));
        QProcess install;
        // --prefix overrides the prefix stored in the build's cache for this one install.
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir(),
                                                QStringLiteral("--prefix"), m_prefix.path()});
        // False both on a timeout and when cmake could not be started, so the exit code below is
        // read only from a finished process.
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    }

    void binary() {
        const QFileInfo bin(installed(QStringLiteral("bin/quenlark")));
        // False for a missing path too, so no separate existence check is needed.
        QVERIFY(bin.isFile());
        QVERIFY(bin.isExecutable());
    }

    void desktopEntryOpensProjectsAndMedia() {
        const auto keys = desktopEntry(
            installed(QStringLiteral("share/applications/org.quenlark.Quenlark.desktop")));
        QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keys.value(QStringLiteral("Name")), QStringLiteral("Quenlark"));
        // %F hands all the chosen files to a single launch, where %f would stand for one file
        // only.
        QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("quenlark %F"));
        // The list normally ends in ';', which would leave an empty last entry:
        // "video/mp4;audio/mpeg;" has to give two types, not three.
        const QStringList types =
            keys.value(QStringLiteral("MimeType")).split(u';', Qt::SkipEmptyParts);
        // Only a lower bound: the entry may declare further types without failing here.
        for (const char* t : {"application/x-quenlark-project", "video/mp4", "video/quicktime",
                              "audio/mp4", "audio/x-wav", "audio/mpeg"})
            QVERIFY2(types.contains(QLatin1String(t)), t);
        // Icon holds a theme name without folder or suffix, so the file is looked up the way the
        // hicolor theme lays it out.
        const QString icon = keys.value(QStringLiteral("Icon"));
        QVERIFY(QFileInfo::exists(
            installed(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(icon))));
        // This tool is optional: without it the checks above still count. appStreamMetadata() in
        // contrast fails when its validator is absent.
        if (const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
            !validator.isEmpty()) {
            QProcess p;
            p.start(validator, {installed("share/applications/org.quenlark.Quenlark.desktop")});
            QVERIFY(p.waitForFinished());
            QVERIFY2(p.exitCode() == 0, p.readAllStandardOutput().constData());
        }
    }

    // Software centres list the program by its AppStream metadata, which names the launcher
    // entry installed beside it; appstreamcli is the oracle for the format.
    void appStreamMetadata() {
        const QString path =
            installed(QStringLiteral("share/metainfo/org.quenlark.Quenlark.metainfo.xml"));
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
        QHash<QString, QString> texts;
        QStringList releases;
        QString rating, launchable;
        QXmlStreamReader xml(&f);
        // Stops on the root element, whose attributes must be read before the reader moves on.
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("component"));
        QCOMPARE(xml.attributes().value(QStringLiteral("type")),
                 QStringLiteral("desktop-application"));
        // A flat walk over elements at any depth. Texts are keyed by name alone, so if a name such
        // as "name" occurs again inside another element, the later text wins.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QString name = xml.name().toString();
            if (name == u"release") {
                releases << xml.attributes().value(QStringLiteral("version")).toString();
            } else if (name == u"content_rating") {
                rating = xml.attributes().value(QStringLiteral("type")).toString();
            } else if (name == u"launchable") {
                // Checked before readElementText(), which moves the reader to the end tag, where
                // the attributes are no longer available.
                QCOMPARE(xml.attributes().value(QStringLiteral("type")),
                         QStringLiteral("desktop-id"));
                launchable = xml.readElementText();
            } else if (name == u"id" || name == u"name" || name == u"summary" ||
                       name == u"metadata_license" || name == u"project_license") {
                texts.insert(name, xml.readElementText());
            }
        }
        // atEnd() is also true after a parse error, so only this tells a complete document from a
        // broken one. It also catches a child element inside one of the texts read above, which
        // readElementText() reports as an error.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(texts.value(QStringLiteral("id")), QStringLiteral("org.quenlark.Quenlark"));
        QCOMPARE(texts.value(QStringLiteral("name")), QStringLiteral("Quenlark"));
        QVERIFY(!texts.value(QStringLiteral("summary")).isEmpty());
        QCOMPARE(texts.value(QStringLiteral("project_license")),
                 QStringLiteral("GPL-3.0-or-later"));
        QCOMPARE(texts.value(QStringLiteral("metadata_license")), QStringLiteral("CC0-1.0"));
        QCOMPARE(rating, QStringLiteral("oars-1.1"));
        QCOMPARE(launchable, QStringLiteral("org.quenlark.Quenlark.desktop"));
        // The launchable id is the launcher's file name, so it must resolve to a file in the same
        // install.
        QVERIFY(QFileInfo::exists(installed(QStringLiteral("share/applications/") + launchable)));
        // The newest release is the version the program reports.
        QVERIFY(!releases.isEmpty());
        // Takes the first release in document order, so a new version's entry has to go above the
        // older ones.
        QCOMPARE(releases.first(), QString::fromLatin1(kApplicationVersion));

        const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        QVERIFY2(!validator.isEmpty(), "appstreamcli is missing (Debian package appstream)");
        QProcess p;
        // --no-net keeps the verdict independent of whether the links in the metadata can be
        // reached.
        p.start(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), path});
        QVERIFY(p.waitForFinished(60000));
        // The exit code means nothing after a crash, hence the test of exitStatus() as well.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 (p.readAllStandardOutput() + p.readAllStandardError()).constData());
    }

    // update-mime-database is the oracle: its globs2 output shows the pattern and that it is
    // case-insensitive (a case-sensitive glob would carry ":cs").
    void projectTypeMatchesAnyCase() {
        const QString mime = installed(QStringLiteral("share/mime"));
        QVERIFY(QFileInfo::exists(mime + QStringLiteral("/packages/org.quenlark.Quenlark.xml")));
        // Looked up after the package file was checked, so a machine without the tool still
        // verifies that the file was installed.
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
        if (tool.isEmpty())
            QSKIP("update-mime-database is not installed");
        QProcess p;
        // The tool takes the MIME root, reads its packages folder and writes globs2 beside it.
        p.start(tool, {mime});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QFile globs(mime + QStringLiteral("/globs2"));
        QVERIFY(globs.open(QIODevice::ReadOnly));
        bool found = false;
        for (const QByteArray& line : globs.readAll().split('\n')) {
            // A line reads weight:type:glob with optional flags after it.
            // "50:application/x-quenlark-project:*.quen" gives three fields and passes; a fourth
            // field "cs" would fail below.
            const QList<QByteArray> f = line.split(':');
            if (f.size() >= 3 && f[1] == "application/x-quenlark-project" && f[2] == "*.quen") {
                found = true;
                QVERIFY2(!(f.size() >= 4 && f[3].contains("cs")), line.constData());
            }
        }
        // Without this a missing pattern would pass, since the loop asserts nothing when no line
        // matches.
        QVERIFY(found);
    }

    void iconsAreSvg_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("app") << "share/icons/hicolor/scalable/apps/org.quenlark.Quenlark.svg";
        // A MIME type's icon is named after the type with '/' turned into '-':
        // application/x-quenlark-project becomes application-x-quenlark-project.
        QTest::newRow("project type")
            << "share/icons/hicolor/scalable/mimetypes/application-x-quenlark-project.svg";
    }
    void iconsAreSvg() {
        QFETCH(QString, path);
        QFile f(installed(path));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("svg"));
        // Reads through to the end because an error after the root tag shows up only once the
        // reader gets there.
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    }
};

// Needs no display, but does create the QCoreApplication that buildDir() asks for its folder.
QTEST_GUILESS_MAIN(TestPackaging)
#include "tst_packaging.moc"
