// Selection: the anchor, toggling, click-cycling through stacked clips, gap selection.
#include "support/project_support.h"

#include <QSignalSpy>

using namespace projtest;

class TestProjectSelection : public QObject {
    Q_OBJECT
private slots:
    void anchorIsPreferred() {
        Project p;
        const Clip a = clip(0, 0, 5), b = clip(5, 0, 5);
        p.setClips({a, b});
        p.setSelectedClipID(a.id);
        p.toggleSelection(b.id);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(b.id));
        p.toggleSelection(b.id); // the anchor goes: the remaining clip answers
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(a.id));
        QCOMPARE(p.selectedClipIDs(), QSet<QUuid>{a.id});
    }

    void withoutAnchorFirstSelectedInClipsOrderAnswers() {
        // Many runs with fresh ids: the hash order of the set must never leak into the answer.
        for (int round = 0; round < 20; ++round) {
            Project p;
            const Clip a = clip(0, 0, 5), b = clip(5, 0, 5), c = clip(10, 0, 5);
            p.setClips({a, b, c});
            p.setSelectedClipID(c.id);
            p.toggleSelection(b.id);
            p.toggleSelection(a.id);
            p.toggleSelection(a.id); // anchor removed: first selected in clips order is b
            QCOMPARE(p.selectedClipID(), std::optional<QUuid>(b.id));
        }
    }

    void settingSameSelectionNotifiesNobody() {
        Project p;
        const Clip a = clip(0, 0, 5);
        p.setClips({a});
        p.setSelectedClipID(a.id);
        QSignalSpy ids(&p, &Project::selectedClipIDsChanged);
        QSignalSpy anchor(&p, &Project::selectionAnchorChanged);
        QSignalSpy gap(&p, &Project::selectedGapChanged);
        p.setSelectedClipID(a.id);
        QCOMPARE(ids.count() + anchor.count() + gap.count(), 0);
    }

    void clearingSelection() {
        Project p;
        p.setClips({clip(0, 0, 5), clip(7, 0, 5)});
        p.selectGap(p.gaps(false).at(0));
        QVERIFY(p.selectedGap());
        p.setSelectedClipID(std::nullopt);
        QVERIFY(p.selectedClipIDs().isEmpty());
        QVERIFY(!p.selectedClipID());
        QVERIFY(!p.selectedGap());
    }

    void toggle() {
        Project p;
        const Clip a = clip(0, 0, 5), b = clip(5, 0, 5), c = clip(10, 0, 5);
        p.setClips({a, b, c});
        QSignalSpy ids(&p, &Project::selectedClipIDsChanged);
        p.toggleSelection(a.id);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(a.id));
        p.toggleSelection(b.id);
        p.toggleSelection(c.id);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(c.id));
        p.toggleSelection(a.id); // not the anchor: the anchor stays
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(c.id));
        QCOMPARE(p.selectedClipIDs(), (QSet<QUuid>{b.id, c.id}));
        QCOMPARE(ids.count(), 4);
        // Ids that name no clip are accepted.
        const QUuid stray = QUuid::createUuid();
        p.toggleSelection(stray);
        QVERIFY(p.selectedClipIDs().contains(stray));
    }

    void gapAndClipsExcludeEachOther() {
        Project p;
        const Clip a = clip(0, 0, 5), b = clip(7, 0, 5);
        p.setClips({a, b});
        p.setSelectedClipID(a.id);
        HookCounter hook;
        hook.install(p);
        p.selectGap(p.gaps(false).at(0));
        QCOMPARE(hook.calls, 1);
        QVERIFY(p.selectedClipIDs().isEmpty());
        QVERIFY(!p.selectedClipID());
        p.toggleSelection(b.id);
        QVERIFY(!p.selectedGap());
        p.selectGap(p.gaps(false).at(0));
        p.cycleSelection(a.id, false);
        QVERIFY(!p.selectedGap());
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(a.id));
        QCOMPARE(hook.calls, 2);
    }

    // Three clips stacked on one span: clicks walk down the stack from the top and wrap.
    void cycleStack_data() {
        QTest::addColumn<int>("clicked");
        QTest::newRow("bottom") << 0;
        QTest::newRow("middle") << 1;
        QTest::newRow("top") << 2;
    }
    void cycleStack() {
        QFETCH(int, clicked);
        Project p;
        const QList<Clip> clips{clip(0, 0, 5), clip(0, 0, 5), clip(0, 0, 5)};
        p.setClips(clips);
        const QUuid id = clips.at(clicked).id;
        QList<QUuid> seen;
        for (int i = 0; i < 4; ++i) {
            p.cycleSelection(id, false);
            seen << *p.selectedClipID();
        }
        QCOMPARE(seen, (QList<QUuid>{clips[2].id, clips[1].id, clips[0].id, clips[2].id}));
    }

    void cycleCases() {
        Project p;
        const Clip lone = clip(20, 0, 5);
        const Clip under = clip(0, 0, 10);
        const Clip over = clip(4, 0, 3);
        const Clip touching = clip(10, 0, 2);     // only touches `under`
        const Clip otherRow = audioClip(5, 0, 2); // audio row only
        const Clip empty = clip(30, 3, 3);        // length 0
        p.setClips({lone, under, over, touching, otherRow, empty});

        p.cycleSelection(lone.id, false);
        QCOMPARE(p.selectedClipIDs(), QSet<QUuid>{lone.id});

        // A selection outside the stack starts at its top, whichever clip was clicked.
        p.setSelectedClipID(otherRow.id);
        p.cycleSelection(under.id, false);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(over.id));
        p.cycleSelection(under.id, false);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(under.id));

        // Touching is not overlapping.
        p.cycleSelection(touching.id, false);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(touching.id));

        // In the audio row, `otherRow` overlaps `under` and `over` (both use both streams).
        p.setSelectedClipID(std::nullopt);
        p.cycleSelection(otherRow.id, true);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(otherRow.id)); // topmost of its stack

        // A clip of length 0 is no candidate of its own click.
        p.cycleSelection(empty.id, false);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(empty.id));

        // An unknown id changes nothing.
        QSignalSpy ids(&p, &Project::selectedClipIDsChanged);
        p.cycleSelection(QUuid::createUuid(), false);
        QCOMPARE(ids.count(), 0);
        QCOMPARE(p.selectedClipID(), std::optional<QUuid>(empty.id));
    }

    void selectionNeverTouchesClipsOrToken() {
        Project p;
        p.setClips({clip(0, 0, 5), clip(0, 0, 5)});
        QSignalSpy clips(&p, &Project::clipsChanged);
        p.cycleSelection(p.clips().at(0).id, false);
        p.toggleSelection(p.clips().at(0).id);
        p.setSelectedClipID(p.clips().at(1).id);
        QCOMPARE(clips.count(), 0);
        QCOMPARE(p.compositionToken(), qint64(0));
        QVERIFY(!p.canUndo());
    }
};

QTEST_GUILESS_MAIN(TestProjectSelection)
#include "tst_project_selection.moc"
