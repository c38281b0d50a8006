// The title strip: the path menu's entries for unsaved and saved documents, names shown as they
// are, the window it reads, and the fade on hover.
#include "platform/reduce_motion.h"
#include "window/title_strip.h"

#include <QAccessible>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMenu>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Puts a TitleStrip into a plain top-level widget, sends it enter and leave events by hand and
// checks what it took from that window's title and file path, and how its opacity follows. A hover
// comes before names, menu or title button are read, since that is when the strip reads its
// window; leaving keeps what was read last. The path helpers are static and are tested without a
// window. The name of the root depends on the machine, so expected lists take it from the volume,
// with a fallback for a volume without a name.
QString rootName() {
    const QString volume = QStorageInfo(QStringLiteral("/")).name();
    return volume.isEmpty() ? QStringLiteral("Computer") : volume;
}

// The strip is a child of top, which deletes it. The reveal callback captures this, so the object
// must stay where it was built; its QWidget member rules out copies.
struct Window {
    QWidget top;
    TitleStrip* strip;
    QList<QUrl> revealed;
    Window(const QString& title, const QString& file = QString()) {
        top.resize(800, 400);
        top.setWindowTitle(title);
        top.setWindowFilePath(file);
        strip = new TitleStrip(&top);
        strip->setRevealAction([this](const QUrl& u) { revealed << u; });
        top.show();
    }
    // sendEvent delivers directly, so the strip has handled the event on return and no real
    // pointer is needed.
    void hover() {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(strip, &enter);
    }
    void leave() {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(strip, &leave);
    }
    QStringList titles() const {
        QStringList out;
        for (const TitleStrip::Entry& e : strip->pathMenuEntries())
            out << e.title;
        return out;
    }
};

QStringList displayNames(const QList<QUrl>& urls) {
    QStringList out;
    for (const QUrl& u : urls)
        out << TitleStrip::pathMenuDisplayName(u);
    return out;
}

} // namespace

class TestTitleStrip : public QObject {
    Q_OBJECT
private slots:
    void ancestors_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("saved project")
            << "/Users/u/Movies/p.quen"
            << QStringList{"/Users/u/Movies/p.quen", "/Users/u/Movies", "/Users/u", "/Users", "/"};
        QTest::newRow("at the root") << "/p.quen" << QStringList{"/p.quen", "/"};
        // The root is its own parent, so the walk has to stop at it and list it once.
        QTest::newRow("root itself") << "/" << QStringList{"/"};
        // The path is cleaned before it is walked: the dot goes, the doubled slash collapses and b
        // is cancelled by the two dots after it, which leaves /a/c.quen.
        QTest::newRow("dots and doubled slashes")
            << "/a/./b//../c.quen" << QStringList{"/a/c.quen", "/a", "/"};
        QTest::newRow("trailing slash") << "/a/b/" << QStringList{"/a/b", "/a", "/"};
    }
    void ancestors() {
        QFETCH(QString, path);
        QFETCH(QStringList, paths);
        QStringList got;
        for (const QUrl& u : TitleStrip::ancestorURLs(QUrl::fromLocalFile(path)))
            got << u.toLocalFile();
        QCOMPARE(got, paths);
    }

    void displayName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("file") << "/Users/u/Movies/p.quen"
                              << "p.quen";
        QTest::newRow("folder") << "/Users/u/Movies"
                                << "Movies";
        QTest::newRow("ampersand") << "/tmp/Tom & Jerry"
                                   << "Tom & Jerry";
        QTest::newRow("root") << "/" << rootName();
    }
    void displayName() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(TitleStrip::pathMenuDisplayName(QUrl::fromLocalFile(path)), name);
    }

    void unsavedDocument() {
        // [*] is Qt's place for the modified mark. It must vanish from the title even though the
        // window is modified here.
        Window w(QStringLiteral("Untitled 2[*]"));
        w.top.setWindowModified(true);
        QCOMPARE(w.strip->objectName(), QStringLiteral("titleStrip"));
        QCOMPARE(w.strip->height(), TitleStrip::kHeight);
        QCOMPARE(w.strip->width(), w.top.width());
        w.hover();
        QCOMPARE(w.strip->documentTitle(), QStringLiteral("Untitled 2"));
        QVERIFY(w.strip->documentURL().isEmpty());
        QCOMPARE(w.titles(), QStringList{"Unsaved Document"});
        QMenu* menu = w.strip->pathMenu();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Unsaved Document"));
        QVERIFY(!menu->actions().first()->isEnabled());
        QToolButton* title = w.strip->titleMenuButton();
        QVERIFY(title->isVisible());
        QCOMPARE(title->text(), QStringLiteral("Untitled 2"));
        QCOMPARE(title->menu(), menu);
    }

    void savedDocument() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Rock & Roll"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/p.quen");
        QFile(file).open(QIODevice::WriteOnly);
        Window w(QStringLiteral("p[*]"), file);
        w.hover();
        QCOMPARE(w.strip->documentURL(), QUrl::fromLocalFile(file));
        QStringList expected{"p.quen", "Rock & Roll"};
        // Climbs from the folder's parent to the root, so the test holds wherever temporary
        // folders live: for /tmp/x it adds x, then tmp, and stops at /.
        for (QString p = QFileInfo(folder).path(); p != u'/'; p = QFileInfo(p).path())
            expected << QFileInfo(p).fileName();
        expected << rootName();
        QCOMPARE(w.titles(), expected);
        // The menu shows "&" as it is: each one doubled for the menu's mnemonic rule.
        const QList<QAction*> actions = w.strip->pathMenu()->actions();
        QCOMPARE(actions.size(), expected.size());
        QCOMPARE(actions.at(1)->text(), QStringLiteral("Rock && Roll"));
        QVERIFY(!actions.at(0)->icon().isNull());
        // Choosing an entry reveals exactly that item.
        actions.at(1)->trigger();
        actions.last()->trigger();
        QCOMPARE(w.revealed, (QList<QUrl>{QUrl::fromLocalFile(folder), QUrl::fromLocalFile("/")}));

        // Saved elsewhere since: the next hover lists the new place.
        w.leave();
        // q.quen is never created, so the new entry comes from the window's path and not from the
        // disk.
        w.top.setWindowFilePath(dir.filePath(QStringLiteral("q.quen")));
        w.hover();
        QCOMPARE(w.titles().first(), QStringLiteral("q.quen"));
    }

    void titleShownLiterally() {
        // Qt's rule for titles: a doubled [*] stands for one literal [*], a single one is the
        // mark's place and is dropped. The ampersand is doubled only in the button text, where a
        // single one would mark a mnemonic.
        Window w(QStringLiteral("Tom & Jerry [*][*] cut[*]"));
        w.hover();
        QCOMPARE(w.strip->documentTitle(), QStringLiteral("Tom & Jerry [*] cut"));
        QCOMPARE(w.strip->titleMenuButton()->text(), QStringLiteral("Tom && Jerry [*] cut"));
        QCOMPARE(w.strip->titleMenuButton()->accessibleName(),
                 QStringLiteral("Tom & Jerry [*] cut"));
    }

    void longTitleElidedInTheMiddle() {
        // 402 characters are far too wide for an 800 pixel window; both ends must survive the cut,
        // and only the button text is shortened.
        const QString title = QStringLiteral("A") + QString(400, u'x') + QStringLiteral("Z");
        Window w(title);
        w.hover();
        const QString shown = w.strip->titleMenuButton()->text();
        QVERIFY(shown.startsWith(u'A') && shown.endsWith(u'Z'));
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(w.strip->titleMenuButton()->width() <=
                w.top.width() - 2 * TitleStrip::kTitlePadding);
        QCOMPARE(w.strip->documentTitle(), title);
    }

    void emptyTitleShowsNoMenu() {
        // Braces are needed: with parentheses this would declare a function named w.
        Window w{QString()};
        w.hover();
        QVERIFY(w.strip->documentTitle().isEmpty());
        QVERIFY(!w.strip->titleMenuButton()->isVisible());
        QVERIFY(w.strip->hoveringTitleBar());
    }

    void readsItsOwnWindow() {
        Window first(QStringLiteral("First"), QStringLiteral("/tmp/first.quen"));
        Window second(QStringLiteral("Second"), QStringLiteral("/tmp/second.quen"));
        // With the other window active, a strip that asked for the active window would show
        // Second. The wait's result is dropped because the checks hold whether or not activation
        // works.
        second.top.activateWindow();
        (void)QTest::qWaitForWindowActive(&second.top);
        first.hover();
        QCOMPARE(first.strip->documentTitle(), QStringLiteral("First"));
        QCOMPARE(first.titles().first(), QStringLiteral("first.quen"));
    }

    void oddPaths() {
        // Very deep, and with bytes that are not UTF-8 (decoded as the file system does).
        QString deep;
        for (int i = 0; i < 600; ++i)
            deep += QStringLiteral("/d%1").arg(i);
        const QList<QUrl> urls = TitleStrip::ancestorURLs(QUrl::fromLocalFile(deep + "/p.quen"));
        // 600 folders, the file and the root make 602; index 0 is the file, so index 1 is the
        // deepest folder, d599.
        QCOMPARE(urls.size(), 602);
        QCOMPARE(displayNames(urls).at(1), QStringLiteral("d599"));
        const QString odd = QFile::decodeName(QByteArray("/tmp/caf\xe9 \xff/p.quen"));
        Window w(QStringLiteral("p"), odd);
        w.hover();
        // The file, the oddly named folder, tmp and the root: the undecodable bytes neither split
        // nor drop an entry.
        QCOMPARE(w.titles().size(), 4);
        QCOMPARE(w.titles().first(), QStringLiteral("p.quen"));
    }

    void fade_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("animated") << false;
        QTest::newRow("reduced motion") << true;
    }
    void fade() {
        QFETCH(bool, reduceMotion);
        // Set before the strip is built and cleared with nullopt at the end, so the choice does
        // not outlast this test.
        setReduceMotionOverride(reduceMotion);
        Window w(QStringLiteral("Trip"));
        QCOMPARE(w.strip->opacity(), 0.0);
        w.hover();
        QVERIFY(w.strip->hoveringTitleBar());
        if (reduceMotion) {
            QCOMPARE(w.strip->opacity(), 1.0);
        } else {
            // Right after the event, and again at half the fade time, the animation must still be
            // under way; reaching 1 is then polled for up to a second.
            QVERIFY(w.strip->opacity() < 1.0);
            QTest::qWait(TitleStrip::kFadeMilliseconds / 2);
            QVERIFY(w.strip->opacity() < 1.0);
            QTRY_COMPARE_WITH_TIMEOUT(w.strip->opacity(), 1.0, 1000);
        }
        w.leave();
        QVERIFY(!w.strip->hoveringTitleBar());
        if (reduceMotion)
            QCOMPARE(w.strip->opacity(), 0.0);
        else
            QTRY_COMPARE_WITH_TIMEOUT(w.strip->opacity(), 0.0, 1000);
        // Title and file stay as last read while hidden.
        QCOMPARE(w.strip->documentTitle(), QStringLiteral("Trip"));
        setReduceMotionOverride(std::nullopt);
    }
};

QTEST_MAIN(TestTitleStrip)
#include "tst_title_strip.moc"
