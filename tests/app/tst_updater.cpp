/*
 * Checks update lookup from feed text to user-facing wording without touching the network. Feed
 * bodies go straight to the parser in the table test, while the end-to-end tests write a JSON
 * file, store its address in QSettings and wait for the finished signal. The settings store is the
 * state the tests share, so it is emptied after every test row and each test that needs a feed
 * sets its own before checking. The last test turns hand-made results into message text, with no
 * updater involved.
 */
#include "app/update_prompt.h"
#include "platform/updater.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// QTest columns and QFETCH carry values through QVariant, so the nested enum has to be a known
// metatype before parse_data can use it as a column.
Q_DECLARE_METATYPE(UpdateCheckResult::Kind)

class TestUpdater : public QObject {
    Q_OBJECT
private:
    // Holds the feed files that the end-to-end tests write; the directory and its contents go away
    // with the test object.
    QTemporaryDir m_dir;

    // A default QSettings finds its store from the organization and application names, so this
    // depends on initTestCase having set them. The value lasts until cleanup runs.
    static void setFeed(const QString& address) {
        QSettings().setValue(QLatin1String(SoftwareUpdater::kFeedSettingKey), address);
    }
    // The spy exists before the check starts, so a signal sent from inside checkForUpdates is
    // already recorded and the wait is skipped; waiting then would look for a second signal and
    // time out. After five seconds without a signal the caller gets a default result and its flag
    // stays as it was.
    static UpdateCheckResult runCheck(SoftwareUpdater& updater, bool* user = nullptr) {
        QSignalSpy spy(&updater, &SoftwareUpdater::checkFinished);
        updater.checkForUpdates();
        if (spy.isEmpty() && !spy.wait(5000))
            return {};
        if (user)
            *user = spy.first().at(1).toBool();
        return spy.first().first().value<UpdateCheckResult>();
    }

private slots:
    // The names must be set before any QSettings is made, or the tests would read and clear some
    // other store. Registering the result type lets QSignalSpy keep it as a QVariant.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("QuenlarkUpdaterTest"));
        QCoreApplication::setApplicationName(QStringLiteral("QuenlarkUpdaterTest"));
        qRegisterMetaType<UpdateCheckResult>();
    }
    // QtTest calls this after every data row as well as after plain tests, so no feed address
    // carries over to withoutFeedSaysPackageManager.
    void cleanup() { QSettings().clear(); }

    // A null argument leaves its key out of the object, whereas an empty but non-null string would
    // be written. QtTest does not run this slot as a test, because it takes parameters and returns
    // a value.
    static QByteArray feed(const QString& version, const QString& page = {}) {
        QJsonObject o;
        if (!version.isNull())
            o.insert(QStringLiteral("version"), version);
        if (!page.isNull())
            o.insert(QStringLiteral("page"), page);
        return QJsonDocument(o).toJson();
    }

    void parse_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("current");
        QTest::addColumn<UpdateCheckResult::Kind>("kind");
        QTest::addColumn<QString>("latest");
        using K = UpdateCheckResult::Kind;
        const QString page = QStringLiteral("https://quenlark.example/download");
        QTest::newRow("newer") << feed("0.2.0", page) << "0.1.0" << K::newer << "0.2.0";
        // As text "0.10.0" sorts before "0.9.3", so this row passes only if the parts are compared
        // as numbers, 10 against 9.
        QTest::newRow("numeric not lexical")
            << feed("0.10.0", page) << "0.9.3" << K::newer << "0.10.0";
        QTest::newRow("same") << feed("0.1.0", page) << "0.1.0" << K::upToDate << "0.1.0";
        // This feed has no page and still parses: a missing page is an error just when there is
        // something newer to download, as the "no page" row shows.
        QTest::newRow("older") << feed("0.0.9") << "0.1.0" << K::upToDate << "0.0.9";
        QTest::newRow("not json") << QByteArray("<html>") << "0.1.0" << K::failed << "";
        QTest::newRow("no version") << feed(QString(), page) << "0.1.0" << K::failed << "";
        QTest::newRow("junk version") << feed("1.2.x", page) << "0.1.0" << K::failed << "";
        QTest::newRow("no page") << feed("9.0") << "0.1.0" << K::failed << "";
        QTest::newRow("plain http page")
            << feed("9.0", "http://a.example/") << "0.1.0" << K::failed << "";
        QTest::newRow("script page")
            << feed("9.0", "javascript:alert(1)") << "0.1.0" << K::failed << "";
        QTest::newRow("file page") << feed("9.0", "file:///bin/sh") << "0.1.0" << K::failed << "";
    }
    void parse() {
        QFETCH(QByteArray, body);
        QFETCH(QString, current);
        QFETCH(UpdateCheckResult::Kind, kind);
        QFETCH(QString, latest);
        const UpdateCheckResult r = SoftwareUpdater::parseFeed(body, current);
        QCOMPARE(r.kind, kind);
        // A failed parse must leave the version empty, even where the feed held a readable one
        // such as 9.0.
        QCOMPARE(r.latestVersion, kind == UpdateCheckResult::Kind::failed ? QString() : latest);
        if (kind == UpdateCheckResult::Kind::newer)
            QCOMPARE(r.downloadPage.scheme(), QStringLiteral("https"));
        if (kind == UpdateCheckResult::Kind::failed)
            QVERIFY(!r.error.isEmpty());
    }

    void withoutFeedSaysPackageManager() {
        SoftwareUpdater updater(QStringLiteral("0.1.0"));
        QSignalSpy spy(&updater, &SoftwareUpdater::checkFinished);
        updater.start(); // the launch check stays quiet without a feed
        // Runs the event loop for a moment, so that a signal queued by start would arrive and be
        // counted.
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
        bool user = false;
        QCOMPARE(runCheck(updater, &user).kind, UpdateCheckResult::Kind::noFeed);
        QVERIFY(user);
    }

    void readsFeedFromSetting() {
        const QString path = m_dir.filePath(QStringLiteral("feed.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(feed("3.1", "https://quenlark.example/get"));
        f.close();
        setFeed(QUrl::fromLocalFile(path).toString());
        SoftwareUpdater updater(QStringLiteral("0.1.0"));
        const UpdateCheckResult r = runCheck(updater);
        QCOMPARE(r.kind, UpdateCheckResult::Kind::newer);
        QCOMPARE(r.latestVersion, QStringLiteral("3.1"));
        QCOMPARE(r.downloadPage, QUrl(QStringLiteral("https://quenlark.example/get")));
    }

    void launchCheckIsQuietButReports() {
        const QString path = m_dir.filePath(QStringLiteral("same.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(feed("0.1.0"));
        f.close();
        setFeed(QUrl::fromLocalFile(path).toString());
        SoftwareUpdater updater(QStringLiteral("0.1.0"));
        QSignalSpy spy(&updater, &SoftwareUpdater::checkFinished);
        updater.start();
        // The wait needs a signal that arrives after start returns; one sent from within start
        // would already be in the spy and the wait would time out.
        QVERIFY(spy.wait(5000));
        // The second signal argument tells the two entry points apart: false after start, true
        // after checkForUpdates.
        QCOMPARE(spy.first().at(1).toBool(), false);
        QCOMPARE(spy.first().first().value<UpdateCheckResult>().kind,
                 UpdateCheckResult::Kind::upToDate);
    }

    void refusedFeeds_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("plain http") << "http://quenlark.example/feed.json";
        QTest::newRow("ftp") << "ftp://quenlark.example/feed.json";
        QTest::newRow("missing file") << QUrl::fromLocalFile("/nonexistent/feed.json").toString();
    }
    void refusedFeeds() {
        QFETCH(QString, address);
        setFeed(address);
        SoftwareUpdater updater(QStringLiteral("0.1.0"));
        const UpdateCheckResult r = runCheck(updater);
        QCOMPARE(r.kind, UpdateCheckResult::Kind::failed);
        QVERIFY(!r.error.isEmpty());
    }

    void oversizedFeedRefused() {
        const QString path = m_dir.filePath(QStringLiteral("big.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QJsonObject o;
        o.insert(QStringLiteral("version"), QStringLiteral("9.0"));
        o.insert(QStringLiteral("page"), QStringLiteral("https://a.example/"));
        // The padding alone fills the byte limit, one byte per x, so the keys and braces push the
        // file over it. Version and page are valid, which leaves size as the reason for the
        // failure.
        o.insert(QStringLiteral("pad"), QString(SoftwareUpdater::kMaxFeedBytes, u'x'));
        f.write(QJsonDocument(o).toJson());
        f.close();
        setFeed(QUrl::fromLocalFile(path).toString());
        SoftwareUpdater updater(QStringLiteral("0.1.0"));
        QCOMPARE(runCheck(updater).kind, UpdateCheckResult::Kind::failed);
    }

    // What the user reads after a check.
    void messages_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("offersDownload");
        using K = UpdateCheckResult::Kind;
        QTest::newRow("no feed") << int(K::noFeed)
                                 << "Updates for Quenlark come from your system's package manager."
                                 << false;
        QTest::newRow("up to date") << int(K::upToDate) << "Quenlark 0.1.0 is the newest version."
                                    << false;
        QTest::newRow("newer") << int(K::newer) << "Quenlark 0.2.0 is available; you have 0.1.0."
                               << true;
        QTest::newRow("failed") << int(K::failed) << "Could not check for updates: offline" << false;
    }
    void messages() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, offersDownload);
        UpdateCheckResult r;
        r.kind = UpdateCheckResult::Kind(kind);
        // Every field is filled whatever the kind, so a message that picks the wrong one shows up:
        // the up-to-date text must name 0.1.0, the running version, and not 0.2.0.
        r.latestVersion = QStringLiteral("0.2.0");
        r.downloadPage = QUrl(QStringLiteral("https://quenlark.example/get"));
        r.error = QStringLiteral("offline");
        const UpdateMessage m = updateMessage(r, QStringLiteral("0.1.0"));
        QCOMPARE(m.text, text);
        QCOMPARE(m.offersDownload, offersDownload);
        QCOMPARE(m.title, QStringLiteral("Check for Updates"));
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
