// The undo history: whole clip lists, the cap of 40, names, token and playhead clamp, and the
// tails of split and unlink that land after the history has moved on.
#include "support/background_work.h"
#include "support/fixtures.h"
#include "support/project_support.h"

#include <QFile>
#include <QFileInfo>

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

class TestProjectUndo : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_media; // 6 s of video with audio

private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_media = fixtures::makeVideo(m_dir, "av.mp4", 6, 160, 120, 30, 30, true);
        QVERIFY(!m_media.isEmpty());
    }

    // Split and unlink record their step at once and land when the clip load ends. Whatever
    // the history did meanwhile (undo, redo, other steps), the step lands in every list after
    // it: it has happened, undoing it removes exactly it, and redoing it brings it back. Only a
    // step that can no longer be redone lands nowhere.
    void tailLandsWhateverCameAfter_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("moves");
        QTest::addColumn<int>("clipsAfter");
        QTest::addColumn<QString>("history");
        QTest::addColumn<QList<qsizetype>>("counts");
        for (const QString edit : {"Split", "Unlink Audio"}) {
            QTest::addRow("%s", qPrintable(edit))
                << edit << "" << 3 << "Import, " + edit + " | " << QList<qsizetype>{0, 2, 3};
            QTest::addRow("%s, undo", qPrintable(edit))
                << edit << "undo" << 2 << "Import | " + edit << QList<qsizetype>{0, 2, 3};
            QTest::addRow("%s, undo, redo", qPrintable(edit))
                << edit << "undo redo" << 3 << "Import, " + edit + " | "
                << QList<qsizetype>{0, 2, 3};
            QTest::addRow("%s, nudge the other clip", qPrintable(edit))
                << edit << "nudge" << 3 << "Import, " + edit + ", Nudge Clip | "
                << QList<qsizetype>{0, 2, 3, 3};
            QTest::addRow("%s, nudge, undo, undo", qPrintable(edit))
                << edit << "nudge undo undo" << 2 << "Import | " + edit + ", Nudge Clip"
                << QList<qsizetype>{0, 2, 3, 3};
            QTest::addRow("%s, delete the other clip", qPrintable(edit))
                << edit << "delete" << 2 << "Import, " + edit + ", Delete Clip | "
                << QList<qsizetype>{0, 2, 3, 2};
            QTest::addRow("%s, delete the clip itself", qPrintable(edit))
                << edit << "deleteSelf" << 1 << "Import, " + edit + ", Delete Clip | "
                << QList<qsizetype>{0, 2, 3, 1};
            // Recording after the undo makes the step one that can never be redone.
            QTest::addRow("%s, undo, nudge", qPrintable(edit))
                << edit << "undo nudge" << 2 << "Import, Nudge Clip | "
                << QList<qsizetype>{0, 2, 2};
        }
    }
    void tailLandsWhateverCameAfter() {
        QFETCH(QString, edit);
        QFETCH(QString, moves);
        QFETCH(int, clipsAfter);
        QFETCH(QString, history);
        QFETCH(QList<qsizetype>, counts);
        Project p;
        const Clip a = fileClip(m_media, 0, 0, 4, 6);
        const Clip b = fileClip(m_media, 4, 0, 2, 6);
        p.recordSnapshot("Import");
        p.setClips({a, b});
        p.setPlayheadGlobal(2);
        p.setSelectedClipID(a.id);
        if (edit == u"Split")
            p.splitAtPlayhead();
        else
            p.toggleLinkAV(a.id);
        QCOMPARE(p.undoActionName(), std::optional<QString>(edit));
        // All before the load can land: nothing here returns to the event loop.
        for (const QString& move : moves.split(u' ', Qt::SkipEmptyParts)) {
            if (move == u"undo") {
                p.undo();
            } else if (move == u"redo") {
                p.redo();
            } else if (move == u"nudge") {
                p.setSelectedClipID(b.id);
                p.nudgeSelectedClipByFrames(3);
            } else {
                p.setSelectedClipID(move == u"delete" ? b.id : a.id);
                p.deleteSelected();
            }
        }
        const qint64 token = p.compositionToken();
        const bool landsInView = clipsAfter == 3 || moves == u"delete";
        settle();
        QCOMPARE(p.clips().size(), qsizetype(clipsAfter));
        // The token steps once when the step lands in the list shown.
        QCOMPARE(p.compositionToken(), token + (landsInView ? 1 : 0));
        const QList<Clip> now = p.clips();
        const History h = readHistory(p);
        QCOMPARE(h.names, history);
        QCOMPARE(h.counts, counts);
        QCOMPARE(p.clips(), now);
    }

    // The road: split, then at once nudge another clip. The split is there; undoing the
    // nudge keeps it, undoing the split gives back exactly the clips before it, and redo brings
    // both back as they were.
    void splitThenNudgeBeforeTheLoad() {
        Project p;
        const Clip a = fileClip(m_media, 0, 0, 4, 6);
        const Clip b = fileClip(m_media, 4, 0, 2, 6);
        p.setClips({a, b});
        p.setPlayheadGlobal(2);
        p.setSelectedClipID(a.id);
        p.splitAtPlayhead();
        p.setSelectedClipID(b.id);
        p.nudgeSelectedClipByFrames(30);
        settle();

        const QList<Clip> done = p.clips();
        QCOMPARE(done.size(), qsizetype(3));
        QCOMPARE(done.at(0).id, a.id);
        QCOMPARE(done.at(0).outSeconds, 2.0);
        QCOMPARE(done.at(1).inSeconds, 2.0);
        QCOMPARE(done.at(1).startOnTimeline, 2.0);
        QCOMPARE(done.at(2).id, b.id);
        QCOMPARE(done.at(2).startOnTimeline, 5.0);

        QCOMPARE(p.undoActionName(), std::optional<QString>("Nudge Clip"));
        p.undo();
        QList<Clip> unNudged = done;
        unNudged[2] = b;
        QCOMPARE(p.clips(), unNudged);
        QCOMPARE(p.undoActionName(), std::optional<QString>("Split"));
        p.undo();
        QCOMPARE(p.clips(), (QList<Clip>{a, b}));
        QVERIFY(!p.canUndo());
        p.redo();
        QCOMPARE(p.clips(), unNudged);
        p.redo();
        QCOMPARE(p.clips(), done);
    }

    // Reversed copies land where the clip waits for them, also in the history: a reversed
    // clip split and undone at once redoes into two parts with their own copies, and a reversal
    // followed at once by another step keeps its copy when that step is undone.
    void reversedCopiesReachTheHistory_data() {
        QTest::addColumn<QString>("edit");
        QTest::newRow("split, undo") << "split";
        QTest::newRow("reverse, nudge") << "reverse";
    }
    void reversedCopiesReachTheHistory() {
        QFETCH(QString, edit);
        Project p;
        Clip a = fileClip(m_media, 0, 0, 4, 6);
        const Clip b = fileClip(m_media, 4, 0, 2, 6);
        if (edit == u"split") {
            a.isReversed = true;
            a.forwardInSeconds = 0;
            a.forwardOutSeconds = 4;
        }
        p.setClips({a, b});
        p.setPlayheadGlobal(1);
        p.setSelectedClipID(a.id);
        if (edit == u"split") {
            p.splitAtPlayhead();
            p.undo();
        } else {
            p.reverseSelected();
            p.setSelectedClipID(b.id);
            p.nudgeSelectedClipByFrames(3);
        }
        settle();
        support::waitForBackgroundWork();
        settle();
        if (edit == u"split")
            p.redo();
        else
            p.undo();
        QList<QUrl> copies;
        for (const Clip& c : p.clips()) {
            if (c.isReversed) {
                QVERIFY(c.reversedURL.has_value());
                QVERIFY(QFileInfo::exists(c.reversedURL->toLocalFile()));
                copies << *c.reversedURL;
            }
        }
        QCOMPARE(copies.size(), edit == u"split" ? 2 : 1);
        for (const QUrl& url : copies)
            QFile::remove(url.toLocalFile());
    }

    // A split whose media cannot be opened again changes nothing, and its step stays.
    void failedTailKeepsItsStep() {
        Project p;
        const Clip a = clip(0, 0, 4); // a file that does not exist
        p.setClips({a});
        p.setPlayheadGlobal(2);
        p.splitAtPlayhead();
        p.undo();
        settle();
        QCOMPARE(p.clips(), QList<Clip>{a});
        QCOMPARE(p.redoActionName(), std::optional<QString>("Split"));
        p.redo();
        QCOMPARE(p.clips(), QList<Clip>{a});
        QCOMPARE(p.undoActionName(), std::optional<QString>("Split"));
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
