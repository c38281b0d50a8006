// The undo history: whole clip lists, the cap of 40, names, token and playhead clamp, and the
// tails of split and unlink that land after the history has moved on.
#include "support/fixtures.h"
#include "support/project_support.h"

#include <QSignalSpy>

using namespace projtest;

namespace {

// The whole history as "undo names, oldest first | redo names, next first" and the clip count
// of every list it holds, read by undoing and redoing everything, and left where it was.
struct History {
    // The two stacks in one string, split by " | ". A side with no steps is empty, so "Import,
    // Split | " means that nothing is left to redo.
    QString names;
    QList<qsizetype> counts;
};

// Walks back to the oldest list, forward to the newest, then back to the start. With one step done
// and one undone, as in the "Split, undo" row, counts grows from {2} to {0, 2} on the way back and
// to {0, 2, 2} on the way forward. Each undo and redo moves the composition token, so a caller
// that checks the token must do so first.
History readHistory(Project& p) {
    QStringList undone;
    QList<qsizetype> counts{p.clips().size()};
    while (p.canUndo()) {
        // The name is read before the undo, because undo moves that step over to the redo side.
        // canUndo() guarantees that the optional holds a value here.
        undone.prepend(*p.undoActionName());
        p.undo();
        counts.prepend(p.clips().size());
    }
    QStringList all;
    while (p.canRedo()) {
        all << *p.redoActionName();
        p.redo();
        // The first redos only retrace lists already counted on the way back. Only a step that was
        // on the redo side at the start leads to a new list.
        if (all.size() > undone.size())
            counts << p.clips().size();
    }
    // Undoes just the steps that were redoable at the start, which restores the original split
    // between the two stacks.
    for (qsizetype i = undone.size(); i < all.size(); ++i)
        p.undo();
    return {undone.join(QStringLiteral(", ")) + QStringLiteral(" | ") +
                all.mid(undone.size()).join(QStringLiteral(", ")),
            counts};
}

} // namespace

// Each case builds its own Project, so tokens start at 0 and no history carries over. Only the
// generated media file is shared.
class TestProjectUndo : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_media; // 6 s of video with audio

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_media = fixtures::makeVideo(m_dir, "av.mp4", 6, 160, 120, 30, 30, true);
        QVERIFY(!m_media.isEmpty());
    }

    // Split and unlink record their step at once and land when the clip load ends. When the
    // history moves first (undo, redo, another step), the tail is dropped: it would otherwise
    // change a list that no step describes any more.
    void tailOvertakenByTheHistory_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("clipsAfter");
        QTest::addColumn<QString>("history");
        QTest::addColumn<QList<qsizetype>>("counts");
        for (const QString edit : {"Split", "Unlink Audio"}) {
            // The counts are the lists before Import, before the edit and after it. The last stays
            // at 2 because the edit's tail never lands.
            QTest::addRow("%s, undo", qPrintable(edit))
                << edit << "undo" << 2 << "Import | " + edit << QList<qsizetype>{0, 2, 2};
            QTest::addRow("%s, undo, redo", qPrintable(edit))
                << edit << "undo redo" << 2 << "Import, " + edit + " | "
                << QList<qsizetype>{0, 2, 2};
            QTest::addRow("%s, delete", qPrintable(edit))
                << edit << "delete" << 1 << "Import, " + edit + ", Delete Clip | "
                << QList<qsizetype>{0, 2, 2, 1};
        }
    }
    void tailOvertakenByTheHistory() {
        QFETCH(QString, edit);
        QFETCH(QString, move);
        QFETCH(int, clipsAfter);
        QFETCH(QString, history);
        QFETCH(QList<qsizetype>, counts);
        Project p;
        const Clip a = fileClip(m_media, 0, 0, 4, 6);
        const Clip b = fileClip(m_media, 4, 0, 2, 6);
        // A step stores the list as it is when recorded, so recording comes before the change.
        // Undoing "Import" therefore leads back to the empty list.
        p.recordSnapshot("Import");
        p.setClips({a, b});
        p.setPlayheadGlobal(2);
        p.setSelectedClipID(a.id);
        if (edit == u"Split")
            p.splitAtPlayhead();
        else
            p.toggleLinkAV(a.id);
        // Checked before any wait: the step has to exist by the time the call returns, while its
        // tail is still outstanding.
        QCOMPARE(p.undoActionName(), std::optional<QString>(edit));
        // "undo redo" matches both this test and the next one, "undo" only this one, and "delete"
        // neither.
        if (move.startsWith(u"undo"))
            p.undo();
        if (move.endsWith(u"redo"))
            p.redo();
        if (move == u"delete") {
            p.setSelectedClipID(b.id);
            p.deleteSelected();
        }
        // Taken after the history has moved and before the wait, so whatever a late tail changed
        // would show up as a difference.
        const QList<Clip> before = p.clips();
        const qint64 token = p.compositionToken();
        settle();
        QCOMPARE(p.clips().size(), qsizetype(clipsAfter));
        QCOMPARE(p.clips(), before);
        QCOMPARE(p.compositionToken(), token);
        const History h = readHistory(p);
        QCOMPARE(h.names, history);
        QCOMPARE(h.counts, counts);
        QCOMPARE(p.clips(), before);
    }

    void capDropsOldest() {
        Project p;
        QList<QList<Clip>> recorded;
        // 41 steps are one more than the cap, so "Step 0" is pushed out when "Step 40" is
        // recorded.
        for (int i = 0; i < 41; ++i) {
            p.setClips({clip(i, 0, 1)});
            recorded << p.clips();
            p.recordSnapshot(QStringLiteral("Step %1").arg(i));
        }
        // The 40 newest remain; undoing all of them reaches the list recorded second.
        int undone = 0;
        while (p.canUndo()) {
            p.undo();
            ++undone;
        }
        QCOMPARE(undone, 40);
        QCOMPARE(p.clips(), recorded.at(1));
        // The step undone last is the first to redo, which also shows that "Step 1" is the oldest
        // one kept.
        QCOMPARE(p.redoActionName(), std::optional<QString>("Step 1"));
        // Both stacks together never hold more than 40.
        int redone = 0;
        while (p.canRedo()) {
            p.redo();
            ++redone;
        }
        QCOMPARE(redone, 40);
        // The undo stack is full again after the redos, so this step must push out the oldest for
        // the count to stay at 40.
        p.recordSnapshot("Again");
        undone = 0;
        while (p.canUndo()) {
            p.undo();
            ++undone;
        }
        QCOMPARE(undone, 40);
    }

    void recordingEmptiesRedo() {
        Project p;
        p.recordSnapshot("A");
        p.undo();
        QVERIFY(p.canRedo());
        // Created after the undo, so it counts only the signal sent when "B" clears the redo
        // stack.
        QSignalSpy redo(&p, &Project::redoStackChanged);
        p.recordSnapshot("B");
        QVERIFY(!p.canRedo());
        QCOMPARE(redo.count(), 1);
        QVERIFY(!p.redoActionName());
    }

    void recordingChangesNothingElse() {
        Project p;
        p.setClips({clip(0, 0, 3)});
        HookCounter hook;
        // The hook and the spies are attached after setClips, so the setup adds nothing to their
        // counts.
        hook.install(p);
        QSignalSpy clips(&p, &Project::clipsChanged);
        QSignalSpy undoSpy(&p, &Project::undoStackChanged);
        p.recordSnapshot("Split");
        QCOMPARE(hook.calls, 0);
        QCOMPARE(clips.count(), 0);
        QCOMPARE(p.compositionToken(), qint64(0));
        QCOMPARE(undoSpy.count(), 1);
    }

    void undoRedoRoundTrip() {
        Project p;
        const QList<Clip> before{clip(0, 0, 3), clip(3, 0, 2)};
        p.setClips(before);
        p.recordSnapshot("Delete Clip");
        const QList<Clip> after{before.at(0)};
        p.setClips(after);
        // Selects the clip that the newer list no longer holds, so a selection restored or pruned
        // by undo or redo would be noticed.
        p.setSelectedClipID(before.at(1).id);
        HookCounter hook;
        hook.install(p);

        p.undo();
        QCOMPARE(p.clips(), before);
        QCOMPARE(p.compositionToken(), qint64(1));
        QVERIFY(!p.undoActionName());
        QCOMPARE(p.redoActionName(), std::optional<QString>("Delete Clip"));
        // The shortened list was set after the step was recorded, so redo can only return it if
        // undo saved the current list first.
        p.redo();
        QCOMPARE(p.clips(), after);
        QCOMPARE(p.compositionToken(), qint64(2));
        QCOMPARE(p.undoActionName(), std::optional<QString>("Delete Clip"));
        QCOMPARE(hook.calls, 2);
        // Selection is not part of a step.
        QCOMPARE(p.selectedClipIDs(), QSet<QUuid>{before.at(1).id});
    }

    void emptyStacksDoNothing() {
        Project p;
        p.setPlayheadGlobal(5);
        // With nothing to undo or redo, neither call may move the token or clamp the playhead,
        // even though 5 lies beyond the end of an empty timeline.
        p.undo();
        p.redo();
        QCOMPARE(p.compositionToken(), qint64(0));
        QCOMPARE(p.playheadGlobal(), 5.0);
    }

    void playheadClamp_data() {
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("expected");
        // The restored list ends at 4 s and the limit lies 0.001 s before that end, so 9 becomes
        // 3.999.
        QTest::newRow("beyond the restored end") << 9.0 << 3.999;
        QTest::newRow("inside") << 2.0 << 2.0;
        QTest::newRow("exactly at the limit") << 3.999 << 3.999;
    }
    void playheadClamp() {
        QFETCH(double, playhead);
        QFETCH(double, expected);
        Project p;
        p.setClips({clip(0, 0, 4)});
        p.recordSnapshot("Import");
        // The timeline is 10 s long at this point, so a playhead at 9 is inside it until the undo
        // takes the second clip away.
        p.setClips({clip(0, 0, 4), clip(4, 0, 6)});
        p.setPlayheadGlobal(playhead);
        QSignalSpy spy(&p, &Project::playheadGlobalChanged);
        p.undo();
        QCOMPARE(p.playheadGlobal(), expected);
        // The change signal is expected only when the clamp really moves the playhead: once for 9,
        // not at all for 2 or 3.999.
        QCOMPARE(spy.count(), playhead == expected ? 0 : 1);
    }

    void undoingTheOnlyImportLeavesPlayheadAtZero() {
        Project p;
        p.recordSnapshot("Import");
        p.setClips({clip(0, 0, 4)});
        p.setPlayheadGlobal(3);
        // The restored list is empty, so an end less 0.001 s would be negative. The playhead has
        // to stop at 0 instead.
        p.undo();
        QVERIFY(p.clips().isEmpty());
        QCOMPARE(p.playheadGlobal(), 0.0);
    }

    void namesFollowTheStacks() {
        Project p;
        QVERIFY(!p.undoActionName());
        p.recordSnapshot("Import");
        p.recordSnapshot("Split");
        QCOMPARE(p.undoActionName(), std::optional<QString>("Split"));
        p.undo();
        QCOMPARE(p.redoActionName(), std::optional<QString>("Split"));
        QCOMPARE(p.undoActionName(), std::optional<QString>("Import"));
    }
};

QTEST_GUILESS_MAIN(TestProjectUndo)
#include "tst_project_undo.moc"
