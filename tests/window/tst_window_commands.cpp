// The project window's menu commands, driven offscreen through their actions and their keys:
// titles, shortcuts and enabled states in every state a window can be in, what each does to
// the project, that every key has one owner wherever the focus is, and that a sheet keeps its
// keys to itself.
#include "model/project.h"
#include "model/quen_document.h"
#include "platform/reduce_motion.h"
#include "support/background_work.h"
#include "support/fixtures.h"
#include "support/project_support.h"
#include "support/shown_window.h"
#include "timeline/timeline.h"
#include "window/command_conventions.h"
#include "window/content_view.h"
#include "window/export_config_sheet.h"
#include "window/fit_window.h"
#include "window/footer_card.h"
#include "window/preview_view.h"
#include "window/project_window.h"
#include "window/retime_sheet.h"
#include "window/status_bar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVariantAnimation>

#include <algorithm>
#include <functional>

using projtest::fileClip;
using projtest::settle;

namespace {

// The states a window can be in, in the order of the enabled-state strings below.
enum class State { noClips, clips, selection, reversedSelection, sheetUp, exporting };
// The index into this array is shared: enabledStates uses one i for the state, for its name in
// kStateNames and for the character of the row's enabled string. A new state has to go into all of
// them at the same position, and the loop's bound of 6 has to grow with it.
const State kStates[] = {State::noClips,           State::clips,   State::selection,
                         State::reversedSelection, State::sheetUp, State::exporting};
const char* const kStateNames[] = {"no clips", "clips", "selection", "reversed selection",
                                   "sheet up", "exporting"};

// The lookup goes by object name through all the window's descendants and yields null when nothing
// matches. The data-driven tests check the result before using it; the direct lookups elsewhere
// rely on the name being right.
QAction* command(ProjectWindow& w, const QString& name) {
    return w.findChild<QAction*>(name);
}

// Everything a command could change, to see that a refused one changed nothing.
struct Observed {
    // Ids and starts run in parallel, in the order of the project's clip list, so a clip added,
    // removed, reordered or moved makes the comparison fail.
    QList<QUuid> ids;
    QList<double> starts;
    double playhead = 0;
    double zoom = 0;
    bool playing = false;
    bool retime = false;
    bool exportSheet = false;
    // Edits that leave the other fields alone, such as a new out point, are caught here, since
    // they record a named undo step. This works because arrange() records none, so any step that
    // turns up came from the command.
    std::optional<QString> undoName;
    bool operator==(const Observed&) const = default;
};

// The result holds values and no references into the project, so it stays a picture of the moment
// it was taken. Take it before acting and compare it with a second one afterwards.
Observed observe(const Project& p) {
    Observed o;
    for (const Clip& c : p.clips()) {
        o.ids << c.id;
        o.starts << c.startOnTimeline;
    }
    o.playhead = p.playheadGlobal();
    o.zoom = p.zoomFactor();
    o.playing = p.isPlaying();
    o.retime = p.showRetimeSheet();
    o.exportSheet = p.exportSheet().has_value();
    o.undoName = p.undoActionName();
    return o;
}

// Separators become "-", so one list comparison checks the items, their order and their grouping
// together.
QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

using Check = std::function<void(Project&, ProjectWindow&)>;

} // namespace

// State and Check travel through QVariant as columns of effects_data, which needs them known as
// metatypes. The macro has to stand at global scope, hence its place after the namespace is
// closed.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Check)

class TestWindowCommands : public QObject {
    Q_OBJECT
private:
    // The generated media live here for all the tests and are removed when the test object is
    // destroyed, which is after cleanupTestCase has waited for the work that may still read them.
    QTemporaryDir m_dir;
    QString m_video; // 2 s, video and audio
    QString m_fast;  // 2 s at 25 fps

    // Clip A [0, 2) uses both streams of a file with video and audio; clip B [3, 4) at 25 fps;
    // so both rows have the gap [2, 3). The playhead stands at 1.
    void arrange(Project& p, State state) {
        // An empty project keeps its defaults: no clips, no selection, and the playhead wherever a
        // new project puts it.
        if (state == State::noClips)
            return;
        // A uses its whole file, while B takes seconds 0 to 1 of a 2 s file and sits at 3 on the
        // timeline. The checks below address them by index: A is clip 0 and B is clip 1 until an
        // edit changes the list.
        Clip a = fileClip(m_video, 0, 0, 2, 2);
        Clip b = fileClip(m_fast, 3, 0, 1, 2);
        // B's rate differs from A's so that the nudge rows can tell the two frame lengths apart:
        // 1/25 = 0.04 s for B against 1/30 s for A.
        b.frameRate = 25;
        // The reversed state is written into the clip's fields instead of being reached through
        // the Reverse command, so no undo step exists and Undo stays disabled here as in the other
        // states. The forward range 0 to 2 equals A's in and out points.
        if (state == State::reversedSelection) {
            a.isReversed = true;
            a.forwardInSeconds = 0;
            a.forwardOutSeconds = 2;
        }
        p.setClips({a, b});
        p.setPlayheadGlobal(1.0);
        // With noClips already returned, this selects A in the last four states, including sheetUp
        // and exporting. That is why Cut and Copy are expected to be enabled in those two columns
        // as well.
        if (state != State::clips)
            p.setSelectedClipID(a.id);
        if (state == State::sheetUp)
            p.setShowRetimeSheet(true);
        if (state == State::exporting)
            p.setIsExporting(true);
    }

    // The window in that state, and the keyboard on it.
    bool open(ShownWindow& s, State state) {
        // The project is filled before the window is activated, and the wait matters because
        // window shortcuts fire only in the active window. A false result means it never became
        // active; callers wrap the call in QVERIFY so that they stop there.
        arrange(s.project, state);
        s.window.activateWindow();
        return QTest::qWaitForWindowActive(&s.window);
    }

private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    // Runs once before the other tests. An empty path means the file could not be made, and a
    // failure here keeps the remaining tests from running without media.
    void initTestCase() {
        m_video = fixtures::makeVideo(m_dir, QStringLiteral("a.mp4"), 2.0, 160, 120, 30, 30, true);
        m_fast = fixtures::makeVideo(m_dir, QStringLiteral("b.mp4"), 2.0, 176, 98, 25, 25, true);
        QVERIFY(!m_video.isEmpty() && !m_fast.isEmpty());
    }

    // The window is never shown, as the menus can be read without that. Whole lists are compared,
    // so an extra item fails just as a missing or misplaced one does.
    void menusInOrder() {
        QuenDocument doc;
        ProjectWindow w(*doc.project());
        QStringList bar;
        for (QAction* a : w.menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"&File", "&Edit", "&View", "Clip", "Navigate"}));
        using M = ProjectWindow::Menu;
        QCOMPARE(menuTexts(w.menu(M::file)), (QStringList{"-", "Import Media…", "Export…"}));
        QCOMPARE(menuTexts(w.menu(M::edit)),
                 (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "-",
                              "Copy Current Frame"}));
        QCOMPARE(menuTexts(w.menu(M::view)), (QStringList{"Zoom In", "Zoom Out", "Zoom to Fit", "-",
                                                          "Fit Window to Video", "-"}));
        // The link item reads "Link Audio" here because nothing is selected; with A selected,
        // enabledStates expects "Unlink Audio" from the same action.
        QCOMPARE(menuTexts(w.menu(M::clip)),
                 (QStringList{"Play / Pause", "-", "Split at Playhead", "Set In", "Set Out", "-",
                              "Link Audio", "-", "Reverse", "Retime…", "-", "Delete Clip"}));
        QCOMPARE(menuTexts(w.menu(M::navigate)),
                 (QStringList{"Nudge Playhead Back 1 Frame", "Nudge Playhead Forward 1 Frame",
                              "Nudge Playhead Back 10 Frames", "Nudge Playhead Forward 10 Frames",
                              "-", "Nudge Clip Back 1 Frame", "Nudge Clip Forward 1 Frame",
                              "Nudge Clip Back 10 Frames", "Nudge Clip Forward 10 Frames"}));
    }

    // Title (with a clip selected), keys, and enabled state in each state, as '+' or '-' in the
    // order: no clips, clips, selection, reversed selection, sheet up, exporting. A disabled
    // item's keys change nothing.
    void enabledStates_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QList<QKeySequence>>("keys");
        QTest::addColumn<QString>("enabled");
        using K = QKeySequence;
        // The object name doubles as the row's tag, so a failing row names its command. Titles go
        // through fromUtf8 because several contain "…", which Latin-1 decoding would garble.
        const auto row = [](const char* name, const char* title, QList<K> keys,
                            const char* enabled) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(title) << keys
                                << QString::fromLatin1(enabled);
        };
        row("importMediaCommand", "Import Media…", {K(Qt::CTRL | Qt::Key_I)}, "++++-+");
        // Read by position, "-+++--" means: disabled without clips; enabled with clips, with a
        // selection and with a reversed selection; disabled while a sheet is up and while
        // exporting.
        row("exportCommand", "Export…", {K(Qt::CTRL | Qt::Key_E)}, "-+++--");
        // Undo and Redo are disabled in all six columns because none of the states has any
        // history. Their enabled side is covered by the undo row of effects_data.
        row("undoCommand", "Undo", {K(Qt::CTRL | Qt::Key_Z)}, "------");
        row("redoCommand", "Redo", {K(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, "------");
        row("cutCommand", "Cut", {K(Qt::CTRL | Qt::Key_X)}, "--++++");
        row("copyCommand", "Copy", {K(Qt::CTRL | Qt::Key_C)}, "--++++");
        // Paste is enabled in every state, so this row never gets to the refusal half of
        // enabledStates. What a paste turns away is tested by pasteRefusesForeignPayloads.
        row("pasteCommand", "Paste", {K(Qt::CTRL | Qt::Key_V)}, "++++++");
        row("copyCurrentFrameCommand", "Copy Current Frame", {}, "-+++++");
        row("zoomInCommand", "Zoom In", {K(Qt::CTRL | Qt::Key_Equal)}, "++++-+");
        row("zoomOutCommand", "Zoom Out", {K(Qt::CTRL | Qt::Key_Minus)}, "++++-+");
        row("zoomToFitCommand", "Zoom to Fit", {K(Qt::CTRL | Qt::Key_0)}, "++++-+");
        row("fitWindowToVideoCommand", "Fit Window to Video",
            {K(Qt::CTRL | Qt::SHIFT | Qt::Key_0)}, "-+++-+");
        row("playPauseCommand", "Play / Pause", {K(Qt::Key_Space)}, "-+++-+");
        row("splitCommand", "Split at Playhead", {K(Qt::CTRL | Qt::Key_K)}, "-+++-+");
        row("setInCommand", "Set In", {K(Qt::Key_I)}, "--++-+");
        row("setOutCommand", "Set Out", {K(Qt::Key_O)}, "--++-+");
        row("linkCommand", "Unlink Audio", {K(Qt::CTRL | Qt::ALT | Qt::Key_L)}, "--++-+");
        row("reverseCommand", "Reverse", {}, "--++-+");
        row("retimeCommand", "Retime…", {}, "--++-+");
        // Both keys are compared as a list, so their order counts: effects() presses only the
        // first one, Backspace, while enabledStates presses each of them when the item is
        // disabled.
        row("deleteCommand", "Delete Clip", {K(Qt::Key_Backspace), K(Qt::Key_Delete)}, "--++-+");
        // Playhead nudges need no clip and so are enabled even in an empty project; the clip
        // nudges further down also need a selection.
        row("nudgePlayheadBack1Command", "Nudge Playhead Back 1 Frame", {K(Qt::Key_Left)},
            "++++-+");
        row("nudgePlayheadForward1Command", "Nudge Playhead Forward 1 Frame", {K(Qt::Key_Right)},
            "++++-+");
        row("nudgePlayheadBack10Command", "Nudge Playhead Back 10 Frames",
            {K(Qt::SHIFT | Qt::Key_Left)}, "++++-+");
        row("nudgePlayheadForward10Command", "Nudge Playhead Forward 10 Frames",
            {K(Qt::SHIFT | Qt::Key_Right)}, "++++-+");
        row("nudgeClipBack1Command", "Nudge Clip Back 1 Frame", {K(Qt::ALT | Qt::Key_Left)},
            "--++-+");
        row("nudgeClipForward1Command", "Nudge Clip Forward 1 Frame",
            {K(Qt::ALT | Qt::Key_Right)}, "--++-+");
        row("nudgeClipBack10Command", "Nudge Clip Back 10 Frames",
            {K(Qt::ALT | Qt::SHIFT | Qt::Key_Left)}, "--++-+");
        row("nudgeClipForward10Command", "Nudge Clip Forward 10 Frames",
            {K(Qt::ALT | Qt::SHIFT | Qt::Key_Right)}, "--++-+");
    }
    // One row is one command, taken through the six states in turn. In each state its keys, its
    // context and its enabled flag are checked, and if it is disabled, it is then provoked to show
    // that nothing happens.
    void enabledStates() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QList<QKeySequence>, keys);
        QFETCH(QString, enabled);
        for (int i = 0; i < 6; ++i) {
            const State state = kStates[i];
            // Declared inside the loop, so every state gets a fresh project and window, and the
            // previous window is gone before the next one asks for the keyboard.
            ShownWindow s;
            QVERIFY(open(s, state));
            Project& p = s.project;
            ProjectWindow& w = s.window;
            QAction* action = command(w, name);
            QVERIFY2(action, qPrintable(name));
            QCOMPARE(action->shortcuts(), keys);
            // Window context is what lets a key work from any widget of the window, which
            // keysWhereverTheFocusIs depends on.
            QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
            // Titles can depend on the state, as the link item's does, so the title is compared
            // only in the state the column was written for.
            if (state == State::selection)
                QCOMPARE(action->text(), title);
            QVERIFY2(action->isEnabled() == (enabled.at(i) == u'+'),
                     qPrintable(QStringLiteral("%1 in state %2").arg(name, kStateNames[i])));
            // What an enabled command does is left to effects(); the rest of the loop is only
            // about refusal.
            if (action->isEnabled())
                continue;
            const Observed before = observe(p);
            action->trigger();
            // Pressing the keys tests more than trigger() does. When a disabled action does not
            // take its key, the key press goes on to the timeline, which must not act on it by
            // itself.
            for (const QKeySequence& k : keys)
                QTest::keyClick(w.contentView()->timeline(), k[0].key(), k[0].keyboardModifiers());
            settle();
            QVERIFY2(observe(p) == before,
                     qPrintable(QStringLiteral("%1 acted in state %2").arg(name, kStateNames[i])));
        }
    }

    // What each command does to the project, reached by its key (or, without one, its menu
    // item) with the focus on the timeline.
    void effects_data() {
        // Each row gives a starting state, a step that adjusts it, the command to run and the
        // check afterwards. The checks run inside effects(), and a failing QVERIFY or QCOMPARE in
        // one returns only from that lambda: the test is marked failed, but effects() goes on to
        // its settle().
        QTest::addColumn<State>("state");
        QTest::addColumn<Check>("prepare");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Check>("check");
        // Typed as Check because a value streamed into a row must have exactly its column's type;
        // for the same reason the lambdas below are wrapped in Check(...).
        const Check none = [](Project&, ProjectWindow&) {};
        // Returns a copy, so a clip has to be fetched again after each change. The checks capture
        // this helper by value, since they run after this function has returned and a reference
        // would dangle. An index past the end asserts, which is why the checks look at the size
        // first where the count changes.
        const auto clipAt = [](Project& p, int i) { return p.clips().at(i); };

        QTest::newRow("split at the playhead")
            << State::clips << none << "splitCommand" << Check([=](Project& p, ProjectWindow&) {
                   // The playhead at 1 cuts A into [0, 1) and [1, 2), which with B makes three
                   // clips. The count is polled for up to 20 s because the split need not be
                   // complete when the key press returns.
                   QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 3, 20000);
                   QCOMPARE(clipAt(p, 0).outSeconds, 1.0);
                   QCOMPARE(clipAt(p, 1).inSeconds, 1.0);
                   QCOMPARE(clipAt(p, 1).startOnTimeline, 1.0);
                   QCOMPARE(p.undoActionName(), std::optional<QString>("Split"));
               });
        QTest::newRow("set in") << State::selection
                                << Check([](Project& p, ProjectWindow&) {
                                       p.setPlayheadGlobal(0.5);
                                   })
                                << "setInCommand" << Check([=](Project& p, ProjectWindow&) {
                                       // The in point and the start move together from 0 to 0.5,
                                       // so what is left of A keeps its place on the timeline and
                                       // still ends at 2.
                                       QCOMPARE(clipAt(p, 0).inSeconds, 0.5);
                                       QCOMPARE(clipAt(p, 0).startOnTimeline, 0.5);
                                       QCOMPARE(p.undoActionName(),
                                                std::optional<QString>("Set In"));
                                   });
        QTest::newRow("set out") << State::selection
                                 << Check([](Project& p, ProjectWindow&) {
                                        p.setPlayheadGlobal(1.5);
                                    })
                                 << "setOutCommand" << Check([=](Project& p, ProjectWindow&) {
                                        QCOMPARE(clipAt(p, 0).outSeconds, 1.5);
                                        QCOMPARE(p.undoActionName(),
                                                 std::optional<QString>("Set Out"));
                                    });
        QTest::newRow("delete the selected clip")
            << State::selection << none << "deleteCommand"
            << Check([=](Project& p, ProjectWindow& w) {
                   // B stays at 3: deleting does not close the space A leaves. The selection
                   // passes to B, so a second Delete would have a target.
                   QCOMPARE(p.clips().size(), 1);
                   QCOMPARE(clipAt(p, 0).startOnTimeline, 3.0);
                   QCOMPARE(p.selectedClipID(), clipAt(p, 0).id);
                   QCOMPARE(p.undoActionName(), std::optional<QString>("Delete Clip"));
                   QCOMPARE(command(w, "undoCommand")->text(), QStringLiteral("Undo Delete Clip"));
               });
        QTest::newRow("collapse the selected gap")
            << State::clips << Check([](Project& p, ProjectWindow& w) {
                   // The first gap is [2, 3), between A and B. Selecting it turns the Delete item
                   // into Collapse Gap, with its own symbol, and enables it although no clip is
                   // selected.
                   p.selectGap(p.gaps(false).at(0));
                   QAction* del = command(w, "deleteCommand");
                   QCOMPARE(del->text(), QStringLiteral("Collapse Gap"));
                   QCOMPARE(del->property(kSymbolProperty).toString(),
                            QStringLiteral("rectangle.compress.vertical"));
                   QVERIFY(del->isEnabled());
               })
            << "deleteCommand" << Check([=](Project& p, ProjectWindow& w) {
                   // B moves from 3 to 2, the end of A. The gap is then gone, so its selection is
                   // dropped and the item goes back to its usual title.
                   QCOMPARE(clipAt(p, 1).startOnTimeline, 2.0);
                   QVERIFY(!p.selectedGap());
                   QCOMPARE(p.undoActionName(), std::optional<QString>("Collapse Gap"));
                   QCOMPARE(command(w, "deleteCommand")->text(), QStringLiteral("Delete Clip"));
               });
        // The expected position is captured by value, as the check outlives this call. One step is
        // 1/30 s, A's frame and not B's 0.04 s, so ten steps back from 1 give about 0.667.
        const auto playheadRow = [](const char* tag, const char* name, double expected) {
            QTest::newRow(tag) << State::clips << Check([](Project&, ProjectWindow&) {}) << name
                               << Check([expected](Project& p, ProjectWindow&) {
                                      // qFuzzyCompare is relative and unsuitable for values near
                                      // zero; none of the expected positions is. Moving the
                                      // playhead is no edit, so it must leave nothing to undo.
                                      QVERIFY(qFuzzyCompare(p.playheadGlobal(), expected));
                                      QVERIFY(!p.canUndo());
                                  });
        };
        playheadRow("playhead back 1", "nudgePlayheadBack1Command", 1.0 - 1.0 / 30);
        playheadRow("playhead forward 1", "nudgePlayheadForward1Command", 1.0 + 1.0 / 30);
        playheadRow("playhead back 10", "nudgePlayheadBack10Command", 1.0 - 10.0 / 30);
        playheadRow("playhead forward 10", "nudgePlayheadForward10Command", 1.0 + 10.0 / 30);
        // Selects B, whose frame lasts 0.04 s, so ten frames move it by 0.4 s: back to 2.6, which
        // is still clear of A's end at 2, or on to 3.4.
        const auto clipRow = [](const char* tag, const char* name, double expected) {
            QTest::newRow(tag) << State::clips << Check([](Project& p, ProjectWindow&) {
                p.setSelectedClipID(p.clips().at(1).id); // the 25 fps clip at 3
            }) << name << Check([expected](Project& p, ProjectWindow&) {
                QVERIFY(qFuzzyCompare(p.clips().at(1).startOnTimeline, expected));
                QCOMPARE(p.undoActionName(), std::optional<QString>("Nudge Clip"));
            });
        };
        clipRow("clip back 1", "nudgeClipBack1Command", 3.0 - 0.04);
        clipRow("clip forward 1", "nudgeClipForward1Command", 3.04);
        clipRow("clip back 10", "nudgeClipBack10Command", 2.6);
        clipRow("clip forward 10", "nudgeClipForward10Command", 3.4);
        // A already starts at 0, so ten frames back would put it at about -0.33. The start is held
        // at 0.
        QTest::newRow("clip stops at 0")
            << State::selection << none << "nudgeClipBack10Command"
            << Check([=](Project& p, ProjectWindow&) {
                   QCOMPARE(clipAt(p, 0).startOnTimeline, 0.0);
               });
        QTest::newRow("reverse and its check mark")
            << State::selection << none << "reverseCommand"
            << Check([=](Project& p, ProjectWindow& w) {
                   QAction* reverse = command(w, "reverseCommand");
                   QVERIFY(clipAt(p, 0).isReversed);
                   QVERIFY(reverse->isChecked());
                   QCOMPARE(p.undoActionName(), std::optional<QString>("Reverse Clip"));
                   // effects() has already reversed A once; this second run must restore it, so
                   // the command works as a toggle.
                   reverse->trigger();
                   QVERIFY(!clipAt(p, 0).isReversed);
                   QVERIFY(!reverse->isChecked());
                   // A third run leaves A reversed again, as the first half of the mixed selection
                   // checked next.
                   reverse->trigger();
                   // One reversed and one forward clip: unchecked, and each flips.
                   p.toggleSelection(clipAt(p, 1).id);
                   QVERIFY(!reverse->isChecked());
                   // With A reversed and B forward, the command flips each clip on its own instead
                   // of making them alike: A becomes forward and B reversed. The selection is
                   // still mixed, so the check mark stays off.
                   reverse->trigger();
                   QVERIFY(!clipAt(p, 0).isReversed);
                   QVERIFY(clipAt(p, 1).isReversed);
                   QVERIFY(!reverse->isChecked());
                   settle();
               });
        QTest::newRow("unlink and re-link")
            << State::selection << none << "linkCommand"
            << Check([=](Project& p, ProjectWindow& w) {
                   // A becomes a video clip and an audio clip at indexes 0 and 1, and B moves to
                   // index 2. The shared link group is what allows the same command to join the
                   // pair again.
                   QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 3, 20000);
                   QVERIFY(clipAt(p, 0).streamMask == StreamMask::videoOnly);
                   QVERIFY(clipAt(p, 1).streamMask == StreamMask::audioOnly);
                   QVERIFY(clipAt(p, 0).linkGroupID.has_value());
                   QCOMPARE(clipAt(p, 0).linkGroupID, clipAt(p, 1).linkGroupID);
                   QAction* link = command(w, "linkCommand");
                   QCOMPARE(link->text(), QStringLiteral("Re-link Audio"));
                   QCOMPARE(link->property(kSymbolProperty).toString(), QStringLiteral("link"));
                   QTest::keyClick(w.contentView()->timeline(), Qt::Key_L,
                                   Qt::ControlModifier | Qt::AltModifier);
                   // Compared at once and without polling, so re-linking must be complete when the
                   // key press returns, unlike the unlinking above.
                   QCOMPARE(p.clips().size(), 2);
                   QVERIFY(clipAt(p, 0).streamMask == StreamMask::both);
                   QCOMPARE(link->text(), QStringLiteral("Unlink Audio"));
                   QCOMPARE(link->property(kSymbolProperty).toString(),
                            QStringLiteral("link.badge.minus"));
                   QCOMPARE(p.undoActionName(), std::optional<QString>("Re-link Audio"));
               });
        QTest::newRow("cut, then paste at the playhead")
            << State::selection << none << "cutCommand"
            << Check([=](Project& p, ProjectWindow& w) {
                   QCOMPARE(p.clips().size(), 1);
                   QCOMPARE(command(w, "undoCommand")->text(), QStringLiteral("Undo Cut"));
                   QCOMPARE(command(w, "redoCommand")->text(), QStringLiteral("Redo"));
                   // 3.5 lies inside B's [3, 4). The pasted clip must start exactly there and not
                   // be pushed to a free spot.
                   p.setPlayheadGlobal(3.5);
                   QTest::keyClick(w.contentView()->timeline(), Qt::Key_V, Qt::ControlModifier);
                   QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 2, 20000);
                   QCOMPARE(clipAt(p, 1).startOnTimeline, 3.5);
                   QCOMPARE(command(w, "undoCommand")->text(), QStringLiteral("Undo Paste"));
               });
        QTest::newRow("copy changes nothing but the clipboard")
            << State::selection << Check([](Project&, ProjectWindow&) {
                   // Cleared first so that the payload found later can come only from this copy,
                   // not from the cut in the row before.
                   QGuiApplication::clipboard()->clear();
               })
            << "copyCommand" << Check([](Project& p, ProjectWindow&) {
                   const QMimeData* data = QGuiApplication::clipboard()->mimeData();
                   QVERIFY(data && data->hasFormat(Project::clipPayloadMimeType()));
                   QCOMPARE(p.clips().size(), 2);
                   QVERIFY(!p.canUndo());
               });
        QTest::newRow("undo and redo name their step")
            << State::clips << Check([](Project& p, ProjectWindow&) {
                   p.setSelectedClipID(p.clips().at(1).id);
                   // 25 frames of B are one second, so it moves from 3 to 4. The undo that
                   // effects() then runs brings it back to 3, and the redo in the check returns it
                   // to 4.
                   p.nudgeSelectedClipByFrames(25);
               })
            << "undoCommand" << Check([=](Project& p, ProjectWindow& w) {
                   QAction* undo = command(w, "undoCommand");
                   QAction* redo = command(w, "redoCommand");
                   QCOMPARE(clipAt(p, 1).startOnTimeline, 3.0);
                   QCOMPARE(undo->text(), QStringLiteral("Undo"));
                   QVERIFY(!undo->isEnabled());
                   QCOMPARE(redo->text(), QStringLiteral("Redo Nudge Clip"));
                   QVERIFY(redo->isEnabled());
                   // At the end of the history the key does nothing.
                   QTest::keyClick(w.contentView()->timeline(), Qt::Key_Z, Qt::ControlModifier);
                   QCOMPARE(clipAt(p, 1).startOnTimeline, 3.0);
                   QTest::keyClick(w.contentView()->timeline(), Qt::Key_Z,
                                   Qt::ControlModifier | Qt::ShiftModifier);
                   QCOMPARE(clipAt(p, 1).startOnTimeline, 4.0);
                   QCOMPARE(undo->text(), QStringLiteral("Undo Nudge Clip"));
                   QCOMPARE(redo->text(), QStringLiteral("Redo"));
                   QVERIFY(!redo->isEnabled());
               });
        QTest::newRow("play and pause")
            << State::clips << none << "playPauseCommand"
            << Check([](Project& p, ProjectWindow& w) {
                   QAction* play = command(w, "playPauseCommand");
                   QVERIFY(p.isPlaying());
                   QCOMPARE(play->property(kSymbolProperty).toString(), QStringLiteral("pause.fill"));
                   QTest::keyClick(w.contentView()->timeline(), Qt::Key_Space);
                   QVERIFY(!p.isPlaying());
                   QCOMPARE(play->property(kSymbolProperty).toString(), QStringLiteral("play.fill"));
               });
        QTest::newRow("zoom in, clamped")
            << State::clips << Check([](Project& p, ProjectWindow&) { p.setZoom(10, false); })
            << "zoomInCommand" << Check([](Project& p, ProjectWindow& w) {
                   // From 10, a step in stops at the ceiling of 12. A step out divides by 1.4,
                   // giving about 8.57, and Zoom to Fit returns to 1.
                   QCOMPARE(p.zoomFactor(), 12.0);
                   QTest::keyClick(w.contentView()->timeline(), Qt::Key_Minus, Qt::ControlModifier);
                   QCOMPARE(p.zoomFactor(), 12.0 / 1.4);
                   QTest::keyClick(w.contentView()->timeline(), Qt::Key_0, Qt::ControlModifier);
                   QCOMPARE(p.zoomFactor(), 1.0);
               });
        QTest::newRow("export opens the sheet")
            << State::clips << none << "exportCommand" << Check([](Project& p, ProjectWindow& w) {
                   QVERIFY(p.exportSheet().has_value());
                   // The project's flag is set at once, but the sheet widget follows later, so it
                   // is polled for. Escape on the sheet must clear the flag too, or the project
                   // would still count the sheet as open.
                   QTRY_VERIFY(w.contentView()->exportSheet());
                   QTest::keyClick(w.contentView()->exportSheet(), Qt::Key_Escape);
                   QTRY_VERIFY(!p.exportSheet().has_value());
               });
        QTest::newRow("retime raises the sheet flag")
            << State::selection << none << "retimeCommand" << Check([](Project& p, ProjectWindow&) {
                   QVERIFY(p.showRetimeSheet());
                   QVERIFY(!p.canUndo());
               });
    }
    // The order is fixed: bring up the state, adjust it, run the command once, check. A check may
    // press more keys, and it starts from the result of that one run.
    void effects() {
        QFETCH(State, state);
        QFETCH(Check, prepare);
        QFETCH(QString, name);
        QFETCH(Check, check);
        ShownWindow s;
        QVERIFY(open(s, state));
        Project& p = s.project;
        ProjectWindow& w = s.window;
        prepare(p, w);
        QAction* action = command(w, name);
        // Looked at after prepare(), since some rows only become available through it: Undo needs
        // the recorded nudge, and Collapse Gap needs the selected gap.
        QVERIFY(action && action->isEnabled());
        if (action->shortcuts().isEmpty()) {
            action->trigger();
        } else {
            // The first key sequence is used, and its first chord, as none of these shortcuts has
            // more than one.
            const QKeyCombination key = action->shortcuts().constFirst()[0];
            QTest::keyClick(w.contentView()->timeline(), key.key(), key.keyboardModifiers());
        }
        check(p, w);
        settle();
    }

    // A key reaches its one command from anywhere in the window: Space on a focused button
    // plays rather than pressing the button, arrows on the timeline move the playhead.
    void keysWhereverTheFocusIs() {
        ShownWindow s;
        QVERIFY(open(s, State::clips));
        Project& p = s.project;
        ProjectWindow& w = s.window;
        ContentView* view = w.contentView();
        // The window itself, its container and three inner widgets. The export button matters
        // most, because a focused button would normally take Space as a click.
        const QList<QWidget*> targets{&w, view, view->timeline(), view->statusBar()->exportButton(),
                                      view->previewView()};
        for (QWidget* target : targets) {
            target->setFocus();
            // The playhead keeps moving from one target to the next, so each press is judged
            // against the position just before it and not against a fixed number.
            const double before = p.playheadGlobal();
            QTest::keyClick(target, Qt::Key_Right);
            QVERIFY2(p.playheadGlobal() > before, target->metaObject()->className());
            const bool playing = p.isPlaying();
            QTest::keyClick(target, Qt::Key_Space);
            QCOMPARE(p.isPlaying(), !playing);
            // An export sheet here would mean that Space had pressed the focused export button.
            QVERIFY(!p.exportSheet().has_value());
        }
        // Five targets mean five toggles, so playback ends in the opposite of the state it began
        // in; it is stopped here before the rest of the test.
        p.setIsPlaying(false);
        // Every key sequence of the window has exactly one owner.
        QHash<QKeySequence, QStringList> owners;
        // Shortcuts are gathered from all actions below the window, not only from those in the
        // menus. Two owners of one key make it ambiguous to Qt, which then triggers neither.
        for (QAction* a : w.findChildren<QAction*>())
            for (const QKeySequence& k : a->shortcuts())
                owners[k] << a->objectName();
        for (auto it = owners.cbegin(); it != owners.cend(); ++it)
            QVERIFY2(it.value().size() == 1, qPrintable(it.key().toString() + u' ' +
                                                        it.value().join(u',')));
    }

    // While the export sheet is up its field edits its own text: Space, Backspace, the
    // arrows, I and Ctrl+Z never reach the clips behind it.
    void sheetKeepsItsKeys() {
        ShownWindow s;
        QVERIFY(open(s, State::selection));
        Project& p = s.project;
        ProjectWindow& w = s.window;
        // Gives the project something to undo. Without it, a Ctrl+Z leaking through to the clips
        // would change nothing and go unnoticed.
        p.recordSnapshot(QStringLiteral("Earlier"));
        QTest::keyClick(w.contentView()->timeline(), Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(w.contentView()->exportSheet());
        ExportConfigSheet* sheet = w.contentView()->exportSheet();
        // The sheet is a window of its own, so the test waits until it is the active one before
        // typing into its field.
        QTRY_VERIFY(QApplication::activeWindow() == sheet);
        QLineEdit* field = sheet->filenameField();
        field->setFocus();
        // setText also clears the field's own undo history, so the later Ctrl+Z can take back only
        // what is typed from here on.
        field->setText(QStringLiteral("ab"));
        const Observed before = observe(p);
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Space);
        QTest::keyClick(field, Qt::Key_I);
        QTest::keyClick(field, Qt::Key_O);
        QCOMPARE(field->text(), QStringLiteral("ab io"));
        // Backspace removes the "o", Left steps in front of the "i" and Delete removes it: "ab io"
        // becomes "ab i" and then "ab ".
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Left);
        QTest::keyClick(field, Qt::Key_Delete);
        QCOMPARE(field->text(), QStringLiteral("ab "));
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        // In the project window Alt+Right would nudge the selected clip by a frame, which the
        // starts in the snapshot would show.
        QTest::keyClick(field, Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(observe(p), before);
        QCOMPARE(p.clips().size(), 2);
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!p.exportSheet().has_value());
    }

    // The Edit keys still reach the clips while a sheet without a text field has the keyboard:
    // Ctrl+Z and Ctrl+Shift+Z on the retime sheet undo and redo the project's last edit.
    void editKeysReachTheClipsUnderASheet() {
        ShownWindow s;
        QVERIFY(open(s, State::selection));
        Project& p = s.project;
        // Deleting A leaves one clip and one recorded step, so the clip count alone tells undone
        // (2) from redone (1).
        p.deleteSelected();
        QCOMPARE(p.clips().size(), 1);
        p.setShowRetimeSheet(true);
        RetimeSheet* sheet = nullptr;
        // The assignment inside the macro is repeated on each poll, so the pointer is filled as
        // soon as the sheet exists.
        QTRY_VERIFY((sheet = s.window.contentView()->retimeSheet()));
        QTRY_VERIFY(QApplication::activeWindow() == sheet);
        QTest::keyClick(sheet, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(p.clips().size(), 2);
        QTest::keyClick(sheet, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(p.clips().size(), 1);
        QVERIFY(p.showRetimeSheet());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!p.showRetimeSheet());
    }

    // When a sheet or alert goes, the window takes the keyboard back, so its keys work again
    // even where no window manager hands the focus on.
    void keyboardComesBackAfterADialog() {
        ShownWindow s;
        QVERIFY(open(s, State::clips));
        Project& p = s.project;
        ProjectWindow& w = s.window;
        QTest::keyClick(w.contentView()->timeline(), Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(w.contentView()->exportSheet());
        // Waiting for the sheet to become active comes first; otherwise the later wait for the
        // window could succeed before the keyboard had ever left it.
        QTRY_VERIFY(QApplication::activeWindow() == w.contentView()->exportSheet());
        QTest::keyClick(w.contentView()->exportSheet(), Qt::Key_Escape);
        QTRY_VERIFY(w.isActiveWindow());
        const double before = p.playheadGlobal();
        QTest::keyClick(w.contentView()->timeline(), Qt::Key_Right);
        QVERIFY(p.playheadGlobal() > before);
    }

    // A paste of what is not ours, or of our format naming a file that is not local, pastes
    // nothing and records no step.
    void pasteRefusesForeignPayloads_data() {
        // Each row gets further than the one before: a foreign format, our format with bytes that
        // do not parse, a valid but empty list, and a complete clip entry whose url is https and
        // not a local file.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain text") << "text/plain" << QByteArray("[{\"id\":1}]");
        QTest::newRow("not json") << Project::clipPayloadMimeType() << QByteArray("garbage");
        QTest::newRow("empty list") << Project::clipPayloadMimeType() << QByteArray("[]");
        QTest::newRow("remote file")
            << Project::clipPayloadMimeType()
            << QByteArray("[{\"id\":\"6f1c5a48-1d1b-4a8e-9a57-0b5a1f7f2c11\",\"url\":"
                          "\"https://example.com/a.mp4\",\"inSeconds\":0,\"outSeconds\":1,"
                          "\"startOnTimeline\":0}]");
    }
    void pasteRefusesForeignPayloads() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        ShownWindow s;
        QVERIFY(open(s, State::clips));
        Project& p = s.project;
        ProjectWindow& w = s.window;
        // The clipboard takes ownership of the object, so it must not be deleted here.
        auto* data = new QMimeData;
        data->setData(format, bytes);
        QGuiApplication::clipboard()->setMimeData(data);
        // Paste stays enabled whatever the clipboard holds, so the refusal has to happen when the
        // command runs.
        QVERIFY(command(w, "pasteCommand")->isEnabled());
        QTest::keyClick(w.contentView()->timeline(), Qt::Key_V, Qt::ControlModifier);
        settle();
        QCOMPARE(p.clips().size(), 2);
        QVERIFY(!p.canUndo());
    }

    // The window's own fitting, on the worked examples: a 1440 x 900 usable area, a title bar
    // of 28 and a footer of 282.
    void fitWindowGeometry_data() {
        // The first four columns are the input and the last two the result. Content excludes the
        // title bar, so the window is 28 taller than the content.
        QTest::addColumn<QSizeF>("video");
        QTest::addColumn<double>("footer");
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<QPointF>("topLeft");
        const QRectF screen(0, 0, 1440, 900);
        // 900 less the title bar of 28 leaves 872 for the content, and less the footer of 282
        // leaves 590 for the picture. At 16:9 that is about 1048.9 wide.
        QTest::newRow("1080p") << QSizeF(1920, 1080) << 282.0 << QRectF(0, 0, 800, 910) << screen
                               << QSizeF(590.0 * 1920 / 1080, 872) << QPointF(0, 0);
        // The content is raised to 762 high, so the picture gets 762 - 282 = 480 and at 4:3 is 640
        // wide.
        QTest::newRow("small video") << QSizeF(320, 240) << 282.0 << QRectF(100, 50, 800, 910)
                                     << screen << QSizeF(640, 762) << QPointF(100, 50);
        // The height is capped at 872 as for 1080p, but a 590 high picture of this shape is only
        // about 332 wide, so the minimum width of 640 decides.
        QTest::newRow("portrait") << QSizeF(1080, 1920) << 282.0 << QRectF(0, 0, 800, 910)
                                  << screen << QSizeF(640, 872) << QPointF(0, 0);
        // A footer of 800 already exceeds the minimum height, so the picture keeps its own 240,
        // making 1040; its width of 320 is raised to 640.
        QTest::newRow("tall footer") << QSizeF(320, 240) << 800.0 << QRectF(0, 0, 800, 910)
                                     << QRectF(0, 0, 1440, 2000) << QSizeF(640, 1040)
                                     << QPointF(0, 0);
        // At x = 1200 a window 640 wide would end at 1840, so it moves left until its right edge
        // meets 1440. Its y stays at 40, as 40 + 790 fits.
        QTest::newRow("near the right edge")
            << QSizeF(320, 240) << 282.0 << QRectF(1200, 40, 800, 910) << screen
            << QSizeF(640, 762) << QPointF(1440 - 640, 40);
        // The window is 762 + 28 = 790 high and would reach 1290 from y = 500, so it moves up to
        // 110; x is left alone.
        QTest::newRow("near the bottom edge")
            << QSizeF(320, 240) << 282.0 << QRectF(10, 500, 800, 910) << screen
            << QSizeF(640, 762) << QPointF(10, 900 - 790);
        // Larger than the screen: the title bar stays on it (top-left wins).
        QTest::newRow("larger than the screen")
            << QSizeF(320, 240) << 282.0 << QRectF(300, 300, 800, 910)
            << QRectF(20, 30, 600, 500) << QSizeF(640, 732) << QPointF(20, 30);
    }
    void fitWindowGeometry() {
        QFETCH(QSizeF, video);
        QFETCH(double, footer);
        QFETCH(QRectF, frame);
        QFETCH(QRectF, visible);
        QFETCH(QSizeF, content);
        QFETCH(QPointF, topLeft);
        FitWindowInput in;
        in.video = video;
        in.footer = footer;
        in.chrome = QSizeF(0, 28);
        in.frame = frame;
        in.visible = visible;
        const QSizeF got = fittedContentSize(in);
        // The 1080p width is a fraction, so the sizes are compared within a small tolerance.
        QVERIFY2(qAbs(got.width() - content.width()) < 1e-6 &&
                     qAbs(got.height() - content.height()) < 1e-6,
                 qPrintable(QStringLiteral("%1 x %2").arg(got.width()).arg(got.height())));
        // Both functions get the same input, and the frame has to be the fitted content plus the
        // title bar, so the two cannot drift apart.
        const QRectF target = fittedFrame(in);
        QCOMPARE(target.topLeft(), topLeft);
        QCOMPARE(target.size(), QSizeF(content.width(), content.height() + 28));
    }

    // On a real window: the content takes the fitted size and the window stays on the screen.
    void fitWindowToVideoResizesTheWindow() {
        ShownWindow s;
        QVERIFY(open(s, State::clips));
        Project& p = s.project;
        ProjectWindow& w = s.window;
        // The expected width is computed from the project's footer height, so the test first waits
        // until that agrees with the real footer.
        QTRY_COMPARE(p.footerHeight(), double(w.contentView()->footerCard()->height()));
        w.resize(1100, 900);
        QTRY_COMPARE(w.size(), QSize(1100, 900));
        const QSize before = w.contentView()->size();
        QTest::keyClick(w.contentView()->timeline(), Qt::Key_0,
                        Qt::ControlModifier | Qt::ShiftModifier);
        // The window moves there in an animation, through the sizes between.
        auto* animation = w.findChild<QVariantAnimation*>(QLatin1String(kFitAnimationName));
        QVERIFY(animation && animation->state() == QAbstractAnimation::Running);
        QCOMPARE(animation->duration(), kFitAnimationMs);
        QList<int> widths;
        connect(animation, &QVariantAnimation::valueChanged, &w,
                [&] { widths << w.contentView()->width(); });
        // 160 x 120 is raised to the minimum height, keeping its shape.
        const double picture = 762 - p.footerHeight();
        // With a footer of 282 the picture is 480 high and 640 wide. A taller footer would make it
        // narrower, and then the floor of 640 applies; the result is rounded to whole pixels.
        const int width = std::max(640, int(std::lround(picture * 4 / 3)));
        QTRY_VERIFY(animation->state() == QAbstractAnimation::Stopped);
        QTRY_COMPARE(w.contentView()->height(), 762);
        QCOMPARE(w.contentView()->width(), width);
        // A width strictly between the old and the new one shows that the window passed through
        // sizes on the way and did not jump at the end.
        QVERIFY(std::any_of(widths.begin(), widths.end(),
                            [&](int x) { return x < before.width() && x > width; }));
        const QRect available = w.screen()->availableGeometry();
        QVERIFY(available.contains(w.frameGeometry().topLeft()));
        // With reduced motion, at once.
        w.resize(1100, 900);
        QTRY_COMPARE(w.size(), QSize(1100, 900));
        setReduceMotionOverride(true);
        QTest::keyClick(w.contentView()->timeline(), Qt::Key_0,
                        Qt::ControlModifier | Qt::ShiftModifier);
        // The override is global, so it is lifted right after the key press and before any check
        // that could return early and leave it set for later tests.
        setReduceMotionOverride(std::nullopt);
        QVERIFY(animation->state() == QAbstractAnimation::Stopped);
        QTRY_COMPARE(w.contentView()->height(), 762);
        QCOMPARE(w.contentView()->width(), width);
        // An audio-only project has no size to fit.
        p.setClips({fileClip(m_video, 0, 0, 2, 2)});
        // A copy is changed and set again, because editing it alone would not reach the project.
        Clip audio = p.clips().first();
        audio.streamMask = StreamMask::audioOnly;
        p.setClips({audio});
        QVERIFY(!command(w, "fitWindowToVideoCommand")->isEnabled());
    }
};

// QTEST_MAIN creates the application object that the windows, the clipboard and the shortcuts
// need. The class is declared in a source file, so its moc output is included after it.
QTEST_MAIN(TestWindowCommands)
#include "tst_window_commands.moc"
