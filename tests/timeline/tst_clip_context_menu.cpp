// The clip bar's context menu: its items for each kind of clip, what each item does to the
// selection and the project, opening it with a right click (which selects nothing by
// itself), and items chosen after their clip went away.
#include "support/timeline_test_util.h"
#include "support/background_work.h"

#include "model/panels.h"
#include "platform/localization.h"
#include "timeline/clip_context_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>

using namespace timeline_test;
using ClipContextMenu::Command;

namespace {

// The menu as text: titles, "-" for a divider, "[x]" / "[ ]" before a toggle, "!" after a
// destructive item.
QStringList describe(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        QString t = a->text();
        if (a->isCheckable())
            t.prepend(a->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] "));
        if (a->property("destructive").toBool())
            t.append(QStringLiteral(" !"));
        if (!a->isEnabled())
            t.append(QStringLiteral(" (disabled)"));
        out << t;
    }
    return out;
}

QMenu* openMenuAt(TimelineContent* content, QPoint at) {
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, content->mapToGlobal(at));
    QCoreApplication::sendEvent(content, &e);
    return content->findChild<QMenu*>(QLatin1String(ClipContextMenu::kObjectName));
}

void closeMenus(TimelineContent* content) {
    for (QMenu* m : content->findChildren<QMenu*>())
        delete m;
}

QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

class RecordingPanels : public Panels {
public:
    QList<OpenPanelRequest> opened;
    QList<QUrl> runOpenPanel(const OpenPanelRequest& request) override {
        opened << request;
        return {};
    }
    std::optional<QUrl> runSavePanel(const SavePanelRequest&) override { return std::nullopt; }
    void runAlert(const QString&, const QString&) override {}
};

// Video row: A 0 ... 4 s, B 4 ... 8 s, C 10 ... 14 s (A and C with audio, so linked), and D,
// audio only, 14 ... 16 s. 50 points per second over the 800 visible points.
QList<Clip> fourClips() {
    return {makeClip(QStringLiteral("a.mov"), 0, 0, 4, 20, true, true),
            makeClip(QStringLiteral("b.mov"), 4, 0, 4, 20),
            makeClip(QStringLiteral("c.mov"), 10, 0, 4, 20, true, true),
            makeClip(QStringLiteral("d.m4a"), 14, 0, 2, 20, false, true)};
}

} // namespace

class TestClipContextMenu : public QObject {
    Q_OBJECT
private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    void init() { QCoreApplication::processEvents(); }

    // The two variants and the link item, as the menu shows them.
    void items_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("menu");
        const QStringList tail{QStringLiteral("-"),
                               QStringLiteral("[ ] Reverse"),
                               QStringLiteral("Retime…"),
                               QStringLiteral("-"),
                               QStringLiteral("Cut"),
                               QStringLiteral("Copy"),
                               QStringLiteral("Paste"),
                               QStringLiteral("-"),
                               QStringLiteral("Delete Clip !")};
        const QStringList head{QStringLiteral("Split at Playhead"), QStringLiteral("Set In"),
                               QStringLiteral("Set Out")};
        QTest::newRow("missing media")
            << 0
            << QStringList{QStringLiteral("Locate File…"), QStringLiteral("-"),
                           QStringLiteral("Delete Clip !")};
        QTest::newRow("video only, no link") << 1 << head + tail;
        QTest::newRow("video and audio in one piece")
            << 2 << head + QStringList{QStringLiteral("-"), QStringLiteral("Unlink Audio")} + tail;
        QTest::newRow("half of an unlinked pair")
            << 3 << head + QStringList{QStringLiteral("-"), QStringLiteral("Re-link Audio")} + tail;
        QStringList reversed = head + tail;
        reversed[4] = QStringLiteral("[x] Reverse");
        QTest::newRow("reversed, copy still rendering") << 4 << reversed;
    }
    void items() {
        QFETCH(int, kind);
        QFETCH(QStringList, menu);
        Clip c = makeClip(QStringLiteral("a.mov"), 0, 0, 4, 20, true, kind == 2);
        c.isMissing = kind == 0;
        if (kind == 3) {
            c.streamMask = StreamMask::videoOnly;
            c.linkGroupID = QUuid::createUuid();
        }
        c.isReversed = kind == 4;
        Fixture f({c});
        QMenu* m = openMenuAt(f.content(), QPoint(100, kVideoY));
        QVERIFY(m);
        QCOMPARE(describe(m), menu);
        QCOMPARE(QString(QChar(0x2026)), QStringLiteral("…"));
        closeMenus(f.content());
    }

    // What each item does. Before it: A and B selected (B the anchor), the playhead at 2 s.
    void actions_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("clicked");            // index of the clicked clip
        QTest::addColumn<QString>("selectionAfter"); // letters of the selected clips
        QTest::addColumn<QString>("step");           // the undo step recorded, or empty
        QTest::addColumn<QString>("clipsAfter");     // letters of the remaining clips
        QTest::addColumn<QString>("reversedAfter");
        QTest::addColumn<bool>("retimeSheet");
        QTest::newRow("Split at Playhead") << int(Command::split) << 0 << "a"
                                           << "Split"
                                           << "abcd"
                                           << "" << false;
        QTest::newRow("Set In") << int(Command::setIn) << 0 << "a"
                                << "Set In"
                                << "abcd"
                                << "" << false;
        QTest::newRow("Set Out") << int(Command::setOut) << 0 << "a"
                                 << "Set Out"
                                 << "abcd"
                                 << "" << false;
        QTest::newRow("Unlink Audio") << int(Command::toggleLink) << 2 << "c"
                                      << "Unlink Audio"
                                      << "abcd"
                                      << "" << false;
        QTest::newRow("Reverse on a selected clip: the whole selection")
            << int(Command::reverse) << 0 << "ab"
            << "Reverse Clips"
            << "abcd"
            << "ab" << false;
        QTest::newRow("Reverse on another clip: that clip alone")
            << int(Command::reverse) << 2 << "c"
            << "Reverse Clip"
            << "abcd"
            << "c" << false;
        QTest::newRow("Retime… on a selected clip keeps the selection")
            << int(Command::retime) << 1 << "ab"
            << ""
            << "abcd"
            << "" << true;
        QTest::newRow("Retime… on another clip selects it") << int(Command::retime) << 3 << "d"
                                                            << ""
                                                            << "abcd"
                                                            << "" << true;
        QTest::newRow("Cut") << int(Command::cut) << 1 << "c"
                             << "Cut"
                             << "acd"
                             << "" << false;
        QTest::newRow("Copy") << int(Command::copy) << 1 << "b"
                              << ""
                              << "abcd"
                              << "" << false;
        QTest::newRow("Delete Clip on one of several selected")
            << int(Command::deleteClip) << 0 << "b"
            << "Delete Clip"
            << "bcd"
            << "" << false;
        QTest::newRow("Paste: the clicked clip plays no part") << int(Command::paste) << 2 << "ab"
                                                               << "Paste"
                                                               << "abcd"
                                                               << "" << false;
    }
    void actions() {
        QFETCH(int, command);
        QFETCH(int, clicked);
        QFETCH(QString, selectionAfter);
        QFETCH(QString, step);
        QFETCH(QString, clipsAfter);
        QFETCH(QString, reversedAfter);
        QFETCH(bool, retimeSheet);
        QApplication::clipboard()->clear();
        Fixture f(fourClips());
        const QString letters = QStringLiteral("abcd");
        QHash<QUuid, QChar> names;
        for (int i = 0; i < 4; ++i)
            names.insert(f.clip(i).id, letters[i]);
        const auto lettersOf = [&](auto&& ids) {
            QString out;
            for (const auto& id : ids)
                out += names.value(id, u'?');
            std::sort(out.begin(), out.end());
            return out;
        };
        if (Command(command) == Command::paste) {
            f.project->setSelectedClipID(f.clip(3).id);
            f.project->copySelection();
        }
        f.project->toggleSelection(f.clip(0).id);
        f.project->toggleSelection(f.clip(1).id);
        if (Command(command) == Command::paste) {
            f.project->toggleSelection(f.clip(3).id); // copied before, now back to a and b
            QCOMPARE(lettersOf(f.project->selectedClipIDs()), QStringLiteral("ab"));
        }
        f.project->setPlayheadGlobal(2);
        const QUuid id = f.clip(clicked).id;

        // Chosen from the menu opened on the clicked clip's bar.
        const TimelineItem* bar = f.content()->layout().bar(id, !f.clip(clicked).hasVideo);
        QVERIFY(bar);
        QMenu* menu = openMenuAt(f.content(), bar->rect.center().toPoint());
        QVERIFY(menu);
        // Opening the menu selects nothing.
        QCOMPARE(lettersOf(f.project->selectedClipIDs()), QStringLiteral("ab"));
        QString title;
        for (const ClipContextMenu::Item& it :
             ClipContextMenu::items(f.clip(clicked), f.project->linkState(id)))
            if (it.kind != ClipContextMenu::Item::Kind::divider && it.command == Command(command))
                title = it.title;
        QAction* action = actionTitled(menu, L(title));
        QVERIFY2(action, qPrintable(title));
        action->trigger();
        closeMenus(f.content());

        QList<QUuid> remaining, reversed;
        for (const Clip& c : f.project->clips()) {
            remaining << c.id;
            if (c.isReversed)
                reversed << c.id;
        }
        QCOMPARE(lettersOf(f.project->selectedClipIDs()), selectionAfter);
        QCOMPARE(f.project->undoActionName().value_or(QString()),
                 step.isEmpty() ? QString() : L(step));
        QCOMPARE(lettersOf(remaining), clipsAfter);
        QCOMPARE(lettersOf(reversed), reversedAfter);
        QCOMPARE(f.project->showRetimeSheet(), retimeSheet);
        if (Command(command) == Command::setIn)
            QCOMPARE(f.clip(0).inSeconds, 2.0);
        if (Command(command) == Command::setOut)
            QCOMPARE(f.clip(0).outSeconds, 2.0);
        if (Command(command) == Command::copy || Command(command) == Command::cut) {
            const QMimeData* data = QApplication::clipboard()->mimeData();
            QVERIFY(data && data->hasFormat(Project::clipPayloadMimeType()));
        }
        if (Command(command) == Command::cut) { // one step: undo brings the clip back
            f.project->undo();
            QCOMPARE(f.project->clips().size(), 4);
        }
    }

    // "Locate File…" runs the relink panel for the clip and changes no selection.
    void locateFileOpensTheRelinkPanel() {
        RecordingPanels panels;
        Panels::setCurrent(&panels);
        QList<Clip> clips = fourClips();
        clips[1].isMissing = true;
        clips[1].displayName = QStringLiteral("b.mov");
        Fixture f(clips);
        f.project->setSelectedClipID(f.clip(0).id);
        QMenu* menu = openMenuAt(f.content(), QPoint(300, kVideoY));
        QVERIFY(menu);
        actionTitled(menu, QStringLiteral("Locate File…"))->trigger();
        closeMenus(f.content());
        Panels::setCurrent(nullptr);
        QCOMPARE(panels.opened.size(), 1);
        QCOMPARE(panels.opened.first().title, QStringLiteral("Locate Media for \"b.mov\""));
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
    }

    // A right click through the window: no selection by the press, the menu of the bar under
    // the pointer; nothing over a gap or an empty stretch of a row.
    void rightClickOpensTheMenuWithoutSelecting() {
        Fixture f(fourClips());
        f.project->setSelectedClipID(f.clip(0).id);
        QWindow* window = f.timeline->windowHandle();
        const QPoint overB = f.content()->mapTo(f.timeline.get(), QPoint(300, kVideoY));
        QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, overB);
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
        QTRY_VERIFY(f.content()->findChild<QMenu*>());
        QMenu* menu = f.content()->findChild<QMenu*>();
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Split at Playhead"));
        QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, overB);
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
        closeMenus(f.content());
        // Over the gap between B and C, and over the empty audio row stretch: no menu.
        QVERIFY(!openMenuAt(f.content(), QPoint(450, kVideoY)));
        QVERIFY(!openMenuAt(f.content(), QPoint(300, kAudioY)));
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
        QVERIFY(!f.project->selectedGap());
    }

    // The clip went between opening the menu and choosing an item, or an undo removed the bar a
    // moment before the right click: nothing happens, no ghost selection, no step.
    void itemsOfAClipThatWentDoNothing() {
        Fixture f(fourClips());
        f.project->recordSnapshot(QStringLiteral("Import"));
        Clip extra = makeClip(QStringLiteral("e.mov"), 20, 0, 4, 20);
        f.project->setClips(QList<Clip>(f.project->clips()) << extra);
        const double px = f.content()->scale().pxPerSec;
        const QPoint overE(int(22 * px), kVideoY);
        QMenu* menu = openMenuAt(f.content(), overE);
        QVERIFY(menu);
        f.project->undo(); // e is gone while its menu is open
        const int undoDepth = f.project->canUndo() ? 1 : 0;
        for (const char* title : {"Delete Clip", "Cut", "Reverse", "Retime…", "Set In"})
            actionTitled(menu, QString::fromUtf8(title))->trigger();
        closeMenus(f.content());
        QVERIFY(f.project->selectedClipIDs().isEmpty());
        QCOMPARE(f.project->clips().size(), 4);
        QCOMPARE(f.project->canUndo() ? 1 : 0, undoDepth);
        QVERIFY(!f.project->showRetimeSheet());
        // A right click where e was: the scale came back with the shorter project, and no bar
        // answers for e any more.
        QMenu* none = openMenuAt(f.content(), overE);
        if (none) {
            QVERIFY(f.content()->layout().hitTest(QPointF(overE), true) != nullptr);
            closeMenus(f.content());
        }
        QVERIFY(!f.content()->layout().bar(extra.id, false));
    }
};

QTEST_MAIN(TestClipContextMenu)
#include "tst_clip_context_menu.moc"
