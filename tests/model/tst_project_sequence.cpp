// Long seeded runs of random edits, undos and redos with the project's invariants checked after
// every step: spans never negative, numbers finite, the playhead clamped where edits clamp it,
// redo right after undo giving back the same clip list, gap and clip selection exclusive.
#include "support/fixtures.h"
#include "support/background_work.h"
#include "support/project_support.h"

#include <QRandomGenerator>

#include <cmath>

using namespace projtest;

namespace {

// Drives one project through 300 random operations per seed and checks after each that the model
// is still consistent. The two helpers state part of the rules: finiteClip demands finite times
// and rate, looking at the optional forward times only when they are set, and clampLimit gives the
// furthest place a clamping edit may leave the playhead. The start clips share one media file made
// in initTestCase. After the loop the history is undone as far as it goes and then redone.
bool finiteClip(const Clip& c) {
    const auto ok = [](double v) { return std::isfinite(v); };
    return ok(c.inSeconds) && ok(c.outSeconds) && ok(c.startOnTimeline) && ok(c.rateMultiplier) &&
           (!c.forwardInSeconds || ok(*c.forwardInSeconds)) &&
           (!c.forwardOutSeconds || ok(*c.forwardOutSeconds));
}

// The limit lies 0.001 s before the end, inside the half-open time range: a project of 6 s gives
// 5.999. Without clips the result is 0 instead of -0.001.
double clampLimit(const Project& p) {
    return std::max(p.totalDurationSeconds() - 0.001, 0.0);
}

} // namespace

// The temporary folder lives as long as the test object, and cleanupTestCase runs before that
// object is destroyed, so background work is waited for while the folder still exists.
class TestProjectSequence : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_media;

private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    // If the check fails, Qt Test does not run the test rows, so no row works on a missing file.
    void initTestCase() {
        QVERIFY(fixtures::makeMedia(m_dir, {{&m_media, "seq.mp4", 6, true, QSize(160, 120)}}));
    }

    // A fixed seed gives the generator the same stream of numbers in each run. One draw more or
    // fewer in a step shifts the choices after it, so editing a case changes what the later steps
    // do.
    void randomEdits_data() {
        QTest::addColumn<quint32>("seed");
        QTest::newRow("seed 1") << quint32(1);
        QTest::newRow("seed 20240") << quint32(20240);
        QTest::newRow("seed 777") << quint32(777);
    }
    void randomEdits() {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        // generateDouble is at least 0 and below 1, so results start at lo and stay below hi.
        const auto uniform = [&](double lo, double hi) {
            return lo + rng.generateDouble() * (hi - lo);
        };
        const auto chance = [&](double p) { return rng.generateDouble() < p; };

        auto project = std::make_shared<Project>();
        Project& p = *project;
        QList<Clip> start;
        // In points lie below 2 and out points at 3 or above, so each clip starts with more than 1
        // second of material. The second chance is drawn only when the first fails: about 25
        // percent become video only, 18.75 percent audio only, and the rest keep the mask from
        // fileClip.
        for (int i = 0; i < 6; ++i) {
            Clip c = fileClip(m_media, uniform(0, 20), 0, 0, 6);
            c.inSeconds = uniform(0, 2);
            c.outSeconds = uniform(3, 6);
            if (chance(0.25))
                c.streamMask = StreamMask::videoOnly;
            else if (chance(0.25))
                c.streamMask = StreamMask::audioOnly;
            start << c;
        }
        p.setClips(start);

        // Picks from the list as it is at the time of the call, so clips made by earlier steps can
        // be chosen too. An empty list gives nullopt, and the callers then skip their operation.
        const auto randomClipID = [&]() -> std::optional<QUuid> {
            if (p.clips().isEmpty())
                return std::nullopt;
            return p.clips().at(rng.bounded(int(p.clips().size()))).id;
        };

        // Holds the token from the end of the previous step. Cases compare with it to learn
        // whether their operation changed the composition at all.
        qint64 lastToken = p.compositionToken();
        int clipSteps = 0;
        for (int step = 0; step < 300; ++step) {
            // Gives 0 to 16, one number per case, so a new case needs a higher bound as well.
            const int op = rng.bounded(17);
            // Stays false where no clamp is promised: the playhead case can put the playhead up to
            // 3 s past the end, and it may stay there until an edit clamps it.
            bool clamps = false;
            QString what;
            switch (op) {
            case 0:
                what = "select";
                if (auto id = randomClipID())
                    chance(0.5) ? p.setSelectedClipID(id) : p.toggleSelection(*id);
                break;
            case 1:
                what = "cycle";
                if (auto id = randomClipID())
                    p.cycleSelection(*id, chance(0.5));
                break;
            case 2:
                what = "playhead";
                p.setPlayheadGlobal(uniform(0, p.totalDurationSeconds() + 3));
                break;
            case 3:
                what = "move drag";
                if (auto id = randomClipID()) {
                    // One snapshot before and one commit after three moves follow the pattern of a
                    // drag. Targets down to -2 try to push the clip before the start of the
                    // timeline.
                    p.recordSnapshot("Move Clip");
                    for (int k = 0; k < 3; ++k)
                        p.moveClip(*id, uniform(-2, 30));
                    p.commitEdit();
                    clamps = true;
                }
                break;
            case 4:
                what = "trim drag";
                if (auto id = randomClipID()) {
                    // Drawn once, so the three calls move the same edge. Targets below 0 and above
                    // 6, the length of the media, try to push it past its limits.
                    const bool inEdge = chance(0.5);
                    p.recordSnapshot(inEdge ? "Trim In" : "Trim Out");
                    for (int k = 0; k < 3; ++k)
                        inEdge ? p.setIn(*id, uniform(-1, 7)) : p.setOut(*id, uniform(-1, 8));
                    p.commitEdit();
                    clamps = true;
                }
                break;
            case 5:
                what = "edge at playhead";
                chance(0.5) ? p.setInAtPlayhead() : p.setOutAtPlayhead();
                // With an unchanged token nothing was edited, and a playhead past the end may then
                // stay where it is.
                clamps = p.compositionToken() != lastToken;
                break;
            case 6:
                what = "delete";
                // Kept rarer as the list shrinks, so that most steps have clips to work on.
                if (p.clips().size() > 3 || chance(0.2))
                    p.deleteSelected();
                clamps = p.compositionToken() != lastToken;
                break;
            case 7: {
                what = "collapse";
                const QList<Project::GapSelection> gaps = p.gaps(chance(0.5));
                if (!gaps.isEmpty())
                    p.selectGap(gaps.at(rng.bounded(int(gaps.size()))));
                // Called even when no gap was found this time, which also covers a collapse with
                // no gap selected.
                p.collapseSelectedGap();
                clamps = p.compositionToken() != lastToken;
                break;
            }
            case 8: {
                what = "nudge playhead";
                p.nudgePlayheadByFrames(rng.bounded(-20, 21));
                QVERIFY(p.playheadGlobal() >= 0);
                // Nudging may reach the full duration, while the clamp after edits stops 0.001
                // earlier.
                QVERIFY(p.playheadGlobal() <= std::max(p.totalDurationSeconds(), 0.0));
                break;
            }
            case 9:
                what = "nudge clip";
                p.nudgeSelectedClipByFrames(rng.bounded(-40, 41));
                break;
            case 10:
                what = "retime";
                p.retimeSelected(uniform(0.05, 12));
                clamps = p.compositionToken() != lastToken;
                break;
            case 11:
                what = "reverse";
                p.reverseSelected();
                break;
            case 12:
                what = "link toggle";
                if (auto id = randomClipID())
                    p.toggleLinkAV(*id);
                break;
            case 13:
                what = "split";
                p.splitAtPlayhead();
                break;
            case 14:
                what = "undo";
                clamps = p.canUndo(); // an empty history does nothing, the clamp included
                p.undo();
                break;
            case 15:
                what = "redo";
                // Read before the call, because redo can use up the last entry.
                clamps = p.canRedo();
                p.redo();
                break;
            case 16: {
                what = "undo then redo";
                if (p.canUndo()) {
                    const QList<Clip> before = p.clips();
                    p.undo();
                    p.redo();
                    QCOMPARE(p.clips(), before);
                    clamps = true;
                }
                break;
            }
            }
            if (!p.clips().isEmpty())
                ++clipSteps;
            // Let the tails of split and unlink land now and then, in the middle of other work.
            if (chance(0.1))
                settle();

            // Kept in a variable so that the bytes outlive the checks below, which get a bare
            // pointer to them.
            const QByteArray where = QStringLiteral("step %1 (%2)").arg(step).arg(what).toUtf8();
            for (const Clip& c : p.clips()) {
                // Needed besides the comparisons that follow, since an infinite value can pass
                // those.
                QVERIFY2(finiteClip(c), where.constData());
                QVERIFY2(c.outSeconds - c.inSeconds >= 0, where.constData());
                QVERIFY2(Project::timelineLength(c) >= 0, where.constData());
                QVERIFY2(c.startOnTimeline >= -0.001, where.constData());
            }
            if (clamps)
                QVERIFY2(p.playheadGlobal() <= clampLimit(p) + 1e-9, where.constData());
            QVERIFY2(!p.selectedGap() || p.selectedClipIDs().isEmpty(), where.constData());
            // Undo and redo may bring back old clips but must not bring back an older token.
            QVERIFY2(p.compositionToken() >= lastToken, where.constData());
            lastToken = p.compositionToken();
        }
        // Pending results must land before the list is copied, since one arriving during the undo
        // and redo loops could upset the final comparison.
        settle();
        QVERIFY(clipSteps > 200); // most steps had clips to edit

        // Everything can still be undone back towards the start and redone to the end.
        const QList<Clip> end = p.clips();
        int undone = 0;
        while (p.canUndo()) {
            p.undo();
            QVERIFY(p.playheadGlobal() <= clampLimit(p) + 1e-9);
            ++undone;
        }
        // However many steps were recorded, at most kMaxHistory of them can be taken back.
        QVERIFY(undone <= Project::kMaxHistory);
        int redone = 0;
        while (p.canRedo()) {
            p.redo();
            ++redone;
        }
        QCOMPARE(redone, undone);
        QCOMPARE(p.clips(), end);
    }
};

QTEST_GUILESS_MAIN(TestProjectSequence)
#include "tst_project_sequence.moc"
