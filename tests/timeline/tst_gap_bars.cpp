// Gap bars driven with the mouse at a known width and zoom: where they lie, selecting one
// (also through accessibility), the "Collapse" button and its width rule, the gap selection
// after undo and redo, and a timeline of 2000 clips with many gaps.
#include "support/timeline_test_util.h"

#include "platform/localization.h"
#include "timeline/gap_bar.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QShortcut>

using namespace timeline_test;

namespace {

// Video row: A 0 ... 4 s, B 6 ... 9 s, C 10 ... 16 s; audio row: D 0 ... 3 s, E 5.5 ... 8 s.
// 16 s over the 800 visible points: 50 points per second at zoom 1. Gaps: video 4 ... 6 and
// 9 ... 10, audio 3 ... 5.5.
QList<Clip> clips() {
    return {makeClip(QStringLiteral("a.mov"), 0, 0, 4, 20),
            makeClip(QStringLiteral("b.mov"), 6, 0, 3, 20),
            makeClip(QStringLiteral("c.mov"), 10, 0, 6, 20),
            makeClip(QStringLiteral("d.m4a"), 0, 0, 3, 20, false, true),
            makeClip(QStringLiteral("e.m4a"), 5.5, 0, 2.5, 20, false, true)};
}

QList<const TimelineItem*> gapItems(TimelineContent* content, bool audioRow) {
    QList<const TimelineItem*> out;
    for (const TimelineItem& it : content->layout().items())
        if (it.kind == TimelineItem::Kind::gap && it.audioRow == audioRow)
            out << &it;
    return out;
}

QAccessibleInterface* elementNamed(TimelineContent* content, const QString& name) {
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(content);
    for (int i = 0; i < tree->childCount(); ++i)
        if (tree->child(i)->text(QAccessible::Name) == name)
            return tree->child(i);
    return nullptr;
}

} // namespace

class TestGapBars : public QObject {
    Q_OBJECT
private slots:
    void init() { QCoreApplication::processEvents(); }

    void barsLieBetweenClips() {
        Fixture f(clips());
        QCOMPARE(f.content()->scale().pxPerSec, 50.0);
        const auto video = gapItems(f.content(), false);
        QCOMPARE(video.size(), 2);
        QCOMPARE(video[0]->rect, QRectF(200, TimelineMetrics::rowTop(false) + 4, 100, 50));
        QCOMPARE(video[1]->rect.left(), 450.0);
        QCOMPARE(video[1]->rect.width(), 50.0);
        const auto audio = gapItems(f.content(), true);
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio[0]->rect, QRectF(150, TimelineMetrics::rowTop(true) + 4, 125, 50));
        // Unselected, a gap bar draws nothing over its row.
        const QImage img = f.content()->grab().toImage();
        QCOMPARE(img.pixel(250, kVideoY), img.pixel(250, kVideoY - 10));
    }

    // A click on a gap bar: the gap becomes the selection, no clip stays selected, the
    // document is marked changed; the outline and the button show.
    void clickSelectsTheGap_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("audioRow");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::newRow("video row") << QPoint(250, kVideoY) << false << 4.0 << 6.0;
        QTest::newRow("video row, second gap") << QPoint(470, kVideoY) << false << 9.0 << 10.0;
        QTest::newRow("audio row") << QPoint(200, kAudioY) << true << 3.0 << 5.5;
    }
    void clickSelectsTheGap() {
        QFETCH(QPoint, at);
        QFETCH(bool, audioRow);
        QFETCH(double, start);
        QFETCH(double, end);
        Fixture f(clips());
        int changes = 0;
        f.project->setDidChange([&] { ++changes; });
        for (int i : {0, 1, 2})
            f.project->toggleSelection(f.clip(i).id);
        const double playhead = 1.25;
        f.project->setPlayheadGlobal(playhead);
        const QImage before = f.content()->grab().toImage();
        f.click(at);
        QCOMPARE(f.project->selectedGap(),
                 std::optional<Project::GapSelection>(Project::GapSelection{audioRow, start, end}));
        QVERIFY(f.project->selectedClipIDs().isEmpty());
        QVERIFY(!f.project->selectionAnchor());
        QCOMPARE(changes, 1);
        QCOMPARE(f.project->playheadGlobal(), playhead);
        QVERIFY(!f.project->canUndo());
        const QImage after = f.content()->grab().toImage();
        QVERIFY(after.pixel(at) != before.pixel(at)); // the accent tint
        // Selecting a clip clears the gap.
        f.click(QPoint(100, kVideoY));
        QVERIFY(!f.project->selectedGap());
    }

    // At 45 points per second a 2 s gap is 90 points wide: no button; at 46 it shows, and a
    // click on it closes the gap.
    void collapseButtonNeedsRoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("button");
        QTest::newRow("45 points per second") << 0.9 << false;
        QTest::newRow("46 points per second") << 0.92 << true;
    }
    void collapseButtonNeedsRoom() {
        QFETCH(double, zoom);
        QFETCH(bool, button);
        Fixture f(clips(), zoom);
        const double px = f.content()->scale().pxPerSec;
        QCOMPARE(px, button ? 46.0 : 45.0);
        const QPoint middle(int(5 * px), kVideoY);
        f.click(middle);
        const TimelineItem* gap = gapItems(f.content(), false).first();
        QVERIFY(f.content()->isSelectedGap(*gap));
        const QRectF rect = GapBarLook::collapseButtonRect(gap->rect, true);
        QCOMPARE(rect.isEmpty(), !button);
        if (button) {
            QVERIFY(gap->rect.contains(rect));
            QCOMPARE(GapBarLook::collapseTitle(), QStringLiteral("Collapse"));
        }
        f.click(middle); // on the button when there is one, else on the bar again
        if (button) {
            QCOMPARE(f.project->undoActionName(), std::optional<QString>(L("Collapse Gap")));
            QCOMPARE(f.clip(1).startOnTimeline, 4.0);
            QCOMPARE(f.clip(2).startOnTimeline, 8.0);
            QCOMPARE(f.clip(4).startOnTimeline, 5.5); // the other row stays
            QVERIFY(!f.project->selectedGap());
            QCOMPARE(gapItems(f.content(), false).size(), 1);
        } else {
            QVERIFY(!f.project->canUndo());
            QVERIFY(f.project->selectedGap());
            // The menus' delete still closes it: the gap selection lives in the project.
            f.project->deleteSelected();
            QCOMPARE(f.clip(1).startOnTimeline, 4.0);
        }
    }

    // The gap bar registers no key of its own: Delete belongs to the window's action.
    void noDeleteKeyOfItsOwn() {
        Fixture f(clips());
        f.click(QPoint(250, kVideoY));
        QVERIFY(f.timeline->findChildren<QShortcut*>().isEmpty());
        for (const QAction* a : f.timeline->findChildren<QAction*>())
            QVERIFY(!a->shortcuts().contains(QKeySequence(Qt::Key_Delete)) &&
                    !a->shortcuts().contains(QKeySequence(Qt::Key_Backspace)));
        QTest::keyClick(f.content(), Qt::Key_Delete);
        QCOMPARE(f.clip(1).startOnTimeline, 6.0);
        QVERIFY(f.project->selectedGap());
    }

    void accessibility() {
        Fixture f(clips());
        int changes = 0;
        f.project->setDidChange([&] { ++changes; });
        f.project->setSelectedClipID(f.clip(0).id);
        QAccessibleInterface* gap =
            elementNamed(f.content(), QStringLiteral("Gap, 2.50 seconds, audio row"));
        QVERIFY(gap);
        QVERIFY(elementNamed(f.content(), QStringLiteral("Gap, 2.00 seconds, video row")));
        QVERIFY(elementNamed(f.content(), QStringLiteral("Gap, 1.00 seconds, video row")));
        QCOMPARE(gap->role(), QAccessible::Button);
        QCOMPARE(gap->text(QAccessible::Value), QString());
        QVERIFY(!gap->state().selected);
        QCOMPARE(gap->childCount(), 0);
        QCOMPARE(gap->actionInterface()->actionNames(), QStringList{"Select"});
        // "Select" acts like a click.
        gap->actionInterface()->doAction(QStringLiteral("Select"));
        QCOMPARE(f.project->selectedGap(),
                 std::optional<Project::GapSelection>(Project::GapSelection{true, 3.0, 5.5}));
        QVERIFY(f.project->selectedClipIDs().isEmpty());
        QCOMPARE(changes, 1);
        QCOMPARE(gap->text(QAccessible::Value), QStringLiteral("Selected"));
        QVERIFY(gap->state().selected);
        // Its place on screen is the bar's; the element under that point is the gap.
        const QRect r = gap->rect();
        QCOMPARE(r.size(), QSize(125, 50));
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(f.content());
        QCOMPARE(tree->childAt(r.center().x(), r.center().y()), gap);
        // Elements come in the rows' order: gaps of a row before its clip bars.
        QCOMPARE(tree->child(0)->text(QAccessible::Name),
                 QStringLiteral("Gap, 2.00 seconds, video row"));
        QCOMPARE(tree->indexOfChild(gap), 5);
        // Selected and wide enough, its button's action is offered too; it closes the gap,
        // and the element goes invalid.
        QCOMPARE(gap->actionInterface()->actionNames(), (QStringList{"Select", "Collapse"}));
        gap->actionInterface()->doAction(QStringLiteral("Collapse"));
        QCOMPARE(f.project->undoActionName(), std::optional<QString>(L("Collapse Gap")));
        QCOMPARE(f.clip(4).startOnTimeline, 3.0);
        QVERIFY(!gap->isValid());
        QVERIFY(gap->text(QAccessible::Name).isEmpty());
        gap->actionInterface()->doAction(QStringLiteral("Select"));
        QVERIFY(!f.project->selectedGap());
    }

    // A gap selection that undo or redo made stale is cleared, never collapsed; one whose
    // gap another edit changed shows no bar selected and no button.
    void staleSelectionAfterUndoAndRedo() {
        Fixture f(clips());
        const QUuid b = f.clip(1).id;
        // A move of B to 7 s: the gap becomes 4 ... 7.
        f.project->recordSnapshot(L("Move Clip"));
        f.project->moveClip(b, 7);
        f.project->commitEdit();
        f.click(QPoint(250, kVideoY));
        const Project::GapSelection moved{false, 4, 7};
        QCOMPARE(f.project->selectedGap(), std::optional<Project::GapSelection>(moved));
        f.project->undo(); // the gap is 4 ... 6 again
        QVERIFY(!f.project->selectedGap());
        f.project->deleteSelected(); // what the window's Delete does
        QCOMPARE(f.clip(1).startOnTimeline, 6.0);
        QCOMPARE(f.project->redoActionName(), std::optional<QString>(L("Move Clip")));

        f.click(QPoint(250, kVideoY));
        QVERIFY(f.project->selectedGap());
        f.project->redo();
        QVERIFY(!f.project->selectedGap());
        QCOMPARE(f.clip(1).startOnTimeline, 7.0);

        // An undo that leaves the selected gap as it was keeps it.
        f.project->recordSnapshot(L("Move Clip"));
        f.project->moveClip(f.clip(2).id, 11);
        f.project->commitEdit();
        f.click(QPoint(250, kVideoY));
        f.project->undo();
        QCOMPARE(f.project->selectedGap(), std::optional<Project::GapSelection>(moved));

        // A live edit that changes the gap: the old value stays, but no bar shows it.
        f.project->moveClip(b, 8);
        for (const TimelineItem* g : gapItems(f.content(), false))
            QVERIFY(!f.content()->isSelectedGap(*g));
        QVERIFY(f.project->selectedGap());
        // A right click on a gap bar opens nothing and selects nothing new.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(250, kVideoY),
                               f.content()->mapToGlobal(QPoint(250, kVideoY)));
        QCoreApplication::sendEvent(f.content(), &menu);
        QVERIFY(!f.content()->findChild<QMenu*>());
    }

    // 2000 clips with a gap after every other clip, at both ends of the zoom range: the bars
    // lie in order, never overlap a clip, and the ones tried select and close cleanly.
    void manyGaps() {
        QList<Clip> many;
        double t = 0;
        for (int i = 0; i < 2000; ++i) {
            many << makeClip(QStringLiteral("c%1.mov").arg(i), t, 0, 1, 2, true, i % 3 == 0);
            t += (i % 2 == 0) ? 1.0 : 1.5;
        }
        for (double zoom : {0.25, 12.0}) {
            Fixture f(many, zoom);
            const auto gaps = gapItems(f.content(), false);
            QCOMPARE(gaps.size(), 999);
            for (qsizetype i = 1; i < gaps.size(); ++i) {
                QVERIFY(gaps[i]->rect.left() > gaps[i - 1]->rect.right());
                QVERIFY(gaps[i]->width >= 0);
            }
            QVERIFY(!f.content()->grab().isNull());
            // The first gap: click it (through "Select" where it is narrower than two points),
            // then close it through the project.
            const double px = f.content()->scale().pxPerSec;
            if (gaps.first()->width >= 2)
                f.click(QPoint(int(2.25 * px), kVideoY));
            else
                f.content()->tapGap(*gaps.first());
            QCOMPARE(f.project->selectedGap(),
                     std::optional<Project::GapSelection>(Project::GapSelection{false, 2.0, 2.5}));
            f.project->collapseSelectedGap();
            QCOMPARE(gapItems(f.content(), false).size(), 998);
            QCOMPARE(f.clip(2).startOnTimeline, 2.0);
            f.project->undo();
            QCOMPARE(gapItems(f.content(), false).size(), 999);
        }
    }
};

QTEST_MAIN(TestGapBars)
#include "tst_gap_bars.moc"
