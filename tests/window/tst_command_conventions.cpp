// Shortcut notation and the enabled state of window commands.
#include "window/command_conventions.h"
#include "model/project.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

// Drives the shortcut parser, the modal check and the command set through their public calls. Each
// notation row is compared with the complete list the parser returns, so order counts as well as
// content. The other two tests change a Project and look again at once, without running the event
// loop, so an update delivered later would fail them.
class TestCommandConventions : public QObject {
    Q_OBJECT
private slots:
    void notation_data() {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QList<QKeySequence>>("expected");
        using K = QKeySequence;
        QTest::newRow("command letter") << "⌘E" << QList<K>{K(Qt::CTRL | Qt::Key_E)};
        QTest::newRow("shift command") << "⇧⌘I" << QList<K>{K(Qt::CTRL | Qt::SHIFT | Qt::Key_I)};
        QTest::newRow("option command arrow")
            << "⌥⌘→" << QList<K>{K(Qt::CTRL | Qt::ALT | Qt::Key_Right)};
        // On macOS Qt reports the Command key as CTRL and the Control key as META, hence ⌘ to CTRL
        // and ⌃ to META.
        QTest::newRow("control") << "⌃⌘L" << QList<K>{K(Qt::CTRL | Qt::META | Qt::Key_L)};
        // One name gives two sequences, Backspace first; a modifier goes on both of them, as the
        // next row shows with CTRL.
        QTest::newRow("delete is both keys")
            << "Delete" << QList<K>{K(Qt::Key_Backspace), K(Qt::Key_Delete)};
        QTest::newRow("command delete")
            << "⌘Delete" << QList<K>{K(Qt::CTRL | Qt::Key_Backspace), K(Qt::CTRL | Qt::Key_Delete)};
        QTest::newRow("bare letter") << "I" << QList<K>{K(Qt::Key_I)};
        QTest::newRow("lower-case letter") << "⌘o" << QList<K>{K(Qt::CTRL | Qt::Key_O)};
        QTest::newRow("space") << "Space" << QList<K>{K(Qt::Key_Space)};
        QTest::newRow("equals") << "⌘=" << QList<K>{K(Qt::CTRL | Qt::Key_Equal)};
        QTest::newRow("minus") << "⌘-" << QList<K>{K(Qt::CTRL | Qt::Key_Minus)};
        QTest::newRow("digit") << "⇧⌘0" << QList<K>{K(Qt::CTRL | Qt::SHIFT | Qt::Key_0)};
        QTest::newRow("left arrow") << "←" << QList<K>{K(Qt::Key_Left)};
        QTest::newRow("empty") << "" << QList<K>{};
        // Without a key there is no shortcut: the list is empty rather than holding bare
        // modifiers. An unknown name ends the same way, even after a valid ⌘.
        QTest::newRow("modifiers only") << "⌘⇧" << QList<K>{};
        QTest::newRow("unknown name") << "⌘Hyper" << QList<K>{};
    }
    void notation() {
        QFETCH(QString, notation);
        QFETCH(QList<QKeySequence>, expected);
        QCOMPARE(shortcutFromNotation(notation), expected);
    }

    void modalFollowsSheets() {
        // A null project counts as not modal.
        QVERIFY(!isModal(nullptr));
        Project p;
        QVERIFY(!isModal(&p));
        p.setShowCropSheet(true);
        QVERIFY(isModal(&p));
        // Each sheet is closed before the next one opens, so every true answer comes from one
        // sheet alone.
        p.setShowCropSheet(false);
        p.setShowRetimeSheet(true);
        QVERIFY(isModal(&p));
        p.setShowRetimeSheet(false);
        p.setExportSheet(ExportSheetState{QUuid::createUuid(), {}, {}, {ExportFormat::mp4}, {}});
        QVERIFY(isModal(&p));
        p.setExportSheet(std::nullopt);
        QVERIFY(!isModal(&p));
    }

    // Conditions follow the project at once, so shortcuts are live exactly when the item is;
    // the modal test applies only to the items that ask for it.
    void conditionsFollowTheProject() {
        QMainWindow window;
        Project project;
        CommandSet commands(&window, &project);
        QMenu menu;
        int runs = 0;
        // The first callable says when the item is disabled: it returns true for an empty project,
        // so Play starts off. The closing true asks for the modal test too; Copy passes false and
        // no condition.
        QAction* playable =
            commands.add(&menu, {QStringLiteral("Play"),
                                 {},
                                 QStringLiteral("Space"),
                                 [](const Project& p) { return p.clips().isEmpty(); },
                                 [&runs](Project&) { ++runs; },
                                 true});
        QAction* editItem = commands.add(
            &menu, {QStringLiteral("Copy"), {}, QStringLiteral("⌘C"), {}, [](Project&) {}, false});
        QVERIFY(!playable->isEnabled());
        QVERIFY(editItem->isEnabled());
        Clip clip;
        clip.id = QUuid::createUuid();
        clip.outSeconds = 2;
        clip.fullDurationSeconds = 2;
        project.setClips({clip});
        QVERIFY(playable->isEnabled());
        playable->trigger();
        QCOMPARE(runs, 1);
        project.setShowCropSheet(true);
        QVERIFY(!playable->isEnabled());
        QVERIFY(editItem->isEnabled());
        // Even a stale enabled state does not let a disabled command run.
        playable->setEnabled(true);
        // QAction::trigger() emits nothing while the action is disabled, so it has to be forced on
        // for the call to reach the command. The count staying at 1 shows that the condition is
        // tested again before the command runs.
        playable->trigger();
        QCOMPARE(runs, 1);
        QCOMPARE(playable->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::Key_Space)});
        // The action belongs to the window as well as the menu, which gives its shortcut a widget
        // to work through; this menu sits in no menu bar.
        QVERIFY(window.actions().contains(playable));
    }
};

QTEST_MAIN(TestCommandConventions)
#include "tst_command_conventions.moc"
