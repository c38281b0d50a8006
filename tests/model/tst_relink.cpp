// Relink of a missing clip: the panel it asks with, the trims fitted to the new media, the one
// "Relink Clip" step recorded only once the file opened, the failure line, and undo and redo.
#include "model/project.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/fake_panels.h"

#include <QTest>

namespace {

using support::LogCapture;
using support::FakePanels;

QUrl fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// A placeholder as hydration makes it for a record whose media has gone.
Clip placeholder(double in, double out) {
    // The trim comes from the caller; the rest is fixed, and trimsFitTheNewMedia checks it again
    // after the relink: the file name in the panel title, then start 7, the audio-only mask, the
    // link group and rate 1.5. A value changed here has to change there too.
    QuenSnapshotClip r;
    r.id = QUuid::createUuid();
    r.url = fileUrl(QStringLiteral("/gone/away/Interview take 3.mov"));
    r.inSeconds = in;
    r.outSeconds = out;
    r.startOnTimeline = 7;
    r.streamMask = StreamMask::audioOnly;
    r.linkGroupID = QUuid::createUuid();
    r.rateMultiplier = 1.5;
    return Clip::missingPlaceholder(r);
}

} // namespace

// The cases share the media files and one fake panel set, but each makes its own Project. A relink
// finishes after relinkClip has returned, so the cases wait for what it leaves behind: a step of
// the composition token, a log line, or the end of the Project.
class TestRelink : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_30, m_8, m_short, m_broken;
    FakePanels m_panels;

private slots:
    void initTestCase() {
        m_30 = fixtures::makeAudio(m_dir, "thirty.wav", 30, 8000, 1);
        m_8 = fixtures::makeAudio(m_dir, "eight.wav", 8, 8000, 1);
        m_short = fixtures::makeAudio(m_dir, "short.wav", 1.5, 8000, 1);
        // Plain text behind a RIFF tag: the file exists and can be chosen, so the relink gets past
        // the panel and fails only on opening it.
        m_broken = fixtures::writeFile(m_dir, "broken.wav", "RIFF but not really");
        QVERIFY(!m_30.isEmpty() && !m_8.isEmpty() && !m_short.isEmpty());
        // From here on relinkClip gets its answer from openAnswers and leaves its request in
        // openRequests, with no dialog to wait for.
        Panels::setCurrent(&m_panels);
    }
    // The fake is a member of this object, so the global pointer to it is cleared before the
    // object goes away.
    void cleanupTestCase() { Panels::setCurrent(nullptr); }
    // Qt Test runs this before every case and every data row. Without it, requests would add up
    // across rows and break the counts below, and an unused answer could reach a later case.
    void init() {
        m_panels.openAnswers.clear();
        m_panels.openRequests.clear();
    }

    void trimsFitTheNewMedia_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        // The missing clip plays 2..12. Media of 30 s holds that whole; with 8 s only the out
        // point drops, from 12 to 8; with 1.5 s both points lie past the end and stop at 1.5,
        // which leaves a clip of length zero rather than a reversed range.
        QTest::newRow("30s-keeps") << "thirty.wav" << 2.0 << 12.0;
        QTest::newRow("8s-out-clamped") << "eight.wav" << 2.0 << 8.0;
        QTest::newRow("1.5s-zero-length") << "short.wav" << 1.5 << 1.5;
    }
    void trimsFitTheNewMedia() {
        QFETCH(QString, file);
        QFETCH(double, in);
        QFETCH(double, out);
        auto project = std::make_shared<Project>();
        const Clip missing = placeholder(2, 12);
        const Clip neighbour = placeholder(0, 1);
        // The neighbour comes first, so the relink has to find its clip by id, not by position,
        // and a change to the wrong clip would show.
        project->setClips({neighbour, missing});
        const qint64 token = project->compositionToken();
        m_panels.openAnswers = {{fileUrl(m_dir.filePath(file))}};
        project->relinkClip(missing.id);

        // Checked straight after the call: the panel is asked inside relinkClip, so the answer has
        // to be in place before it.
        QCOMPARE(m_panels.openRequests.size(), 1);
        const OpenPanelRequest& asked = m_panels.openRequests[0];
        QCOMPARE(asked.title, QStringLiteral("Locate Media for \"Interview take 3.mov\""));
        QCOMPARE(asked.message,
                 QStringLiteral("Choose the replacement file for this missing clip."));
        QVERIFY(!asked.allowsMultipleSelection && !asked.canChooseDirectories);
        // The step waits for the file to open (a small file may open before this line).
        QVERIFY(!project->canUndo() || project->compositionToken() == token + 1);

        // The token steps when the new media lands, so it marks the moment from which the clip can
        // be read.
        QTRY_COMPARE_WITH_TIMEOUT(project->compositionToken(), token + 1, 30000);
        // A copy, not a reference: the list changes below with undo and redo, and the values are
        // compared again after that.
        const Clip relinked = project->clips()[1];
        QVERIFY(!relinked.isMissing);
        QCOMPARE(relinked.id, missing.id);
        QCOMPARE(relinked.url, fileUrl(m_dir.filePath(file)));
        QCOMPARE(relinked.displayName, file);
        QVERIFY(relinked.bookmark); // made for the chosen file
        QCOMPARE(relinked.inSeconds, in);
        QCOMPARE(relinked.outSeconds, out);
        QCOMPARE(relinked.startOnTimeline, 7.0);
        QVERIFY(relinked.streamMask == StreamMask::audioOnly);
        QCOMPARE(relinked.linkGroupID, missing.linkGroupID);
        QCOMPARE(relinked.rateMultiplier, 1.5);
        QVERIFY(!relinked.isReversed && !relinked.reversedURL);
        QVERIFY(project->clips()[0] == neighbour);
        QCOMPARE(project->undoActionName(), std::optional<QString>(QStringLiteral("Relink Clip")));

        // Undo brings the placeholder back; redo the relinked clip (its enrichment may have
        // landed since, so compare what the relink set).
        project->undo();
        QVERIFY(project->clips()[1] == missing);
        project->redo();
        QVERIFY(!project->clips()[1].isMissing);
        QCOMPARE(project->clips()[1].url, relinked.url);
        QCOMPARE(project->clips()[1].outSeconds, out);
    }

    // Calls the merge directly, with no panel or file. The trim -1..4 against 10 s of media
    // becomes 0..4: only the in point is out of range.
    void fieldsOfTheOldClipWin() {
        Clip fresh;
        fresh.id = QUuid::createUuid();
        fresh.fullDurationSeconds = 10;
        fresh.outSeconds = 10;
        Clip old = placeholder(-1, 4);
        old.isReversed = true;
        old.forwardInSeconds = 1;
        old.forwardOutSeconds = 3;
        const Clip c = Project::relinkedClip(fresh, old);
        QCOMPARE(c.inSeconds, 0.0); // raised to 0
        QCOMPARE(c.outSeconds, 4.0);
        QVERIFY(c.isReversed);
        QCOMPARE(c.forwardInSeconds, std::optional<double>(1));
        QCOMPARE(c.forwardOutSeconds, std::optional<double>(3));
        // The merge keeps the fresh clip's id, while a whole relink has to end with the missing
        // clip's id, as trimsFitTheNewMedia checks.
        QCOMPARE(c.id, fresh.id);
    }

    void nothingHappens_data() {
        QTest::addColumn<int>("how"); // 0 cancelled, 1 unknown id, 2 file fails to open
        QTest::newRow("cancelled") << 0;
        QTest::newRow("unknown-id") << 1;
        QTest::newRow("broken-file") << 2;
    }
    void nothingHappens() {
        QFETCH(int, how);
        LogCapture log;
        auto project = std::make_shared<Project>();
        const Clip missing = placeholder(2, 12);
        project->setClips({missing});
        // A known step on top of the history: a relink step recorded by mistake would take its
        // place as the undo name.
        project->recordSnapshot(QStringLiteral("Earlier"));
        if (how == 2)
            m_panels.openAnswers = {{fileUrl(m_broken)}};
        project->relinkClip(how == 1 ? QUuid::createUuid() : missing.id);
        // An unknown id ends the relink before the panel is asked; the other two rows get as far
        // as the panel. The cancelled row leaves openAnswers empty.
        QCOMPARE(m_panels.openRequests.size(), how == 1 ? 0 : 1);
        // A file that fails to open says so once its probe is done; nothing else ever lands.
        if (how == 2)
            QTRY_VERIFY_WITH_TIMEOUT(
                !log.startingWith(QStringLiteral("Quenlark: relink failed for ")).isEmpty(), 30000);
        // Nothing signals that a relink did not happen, so this gives a late result time to arrive
        // before the state is compared.
        QTest::qWait(100);
        QVERIFY(project->clips()[0] == missing);
        // Still 0, as neither setClips nor recordSnapshot steps the token.
        QCOMPARE(project->compositionToken(), qint64(0));
        QCOMPARE(project->undoActionName(), std::optional<QString>(QStringLiteral("Earlier")));
        const QStringList failed = log.startingWith(QStringLiteral("Quenlark: relink failed for "));
        QCOMPARE(failed, how == 2
                             ? QStringList{QStringLiteral("Quenlark: relink failed for broken.wav")}
                             : QStringList{});
    }

    // The file opens but no clip is left to take it. The relink still steps the token and records
    // its step, and it must not put the clip back into the list.
    void clipGoneBeforeTheFileOpened() {
        auto project = std::make_shared<Project>();
        const Clip missing = placeholder(0, 3);
        project->setClips({missing});
        m_panels.openAnswers = {{fileUrl(m_8)}};
        project->relinkClip(missing.id);
        project->setClips({});
        QTRY_COMPARE_WITH_TIMEOUT(project->compositionToken(), qint64(1), 30000);
        QVERIFY(project->clips().isEmpty());
        QCOMPARE(project->undoActionName(), std::optional<QString>(QStringLiteral("Relink Clip")));
    }

    void closedWhileRelinking() {
        auto project = std::make_shared<Project>();
        // Watches the Project without keeping it alive. After the reset below, a running relink
        // may hold it a little longer, but has to let go within the timeout.
        const std::weak_ptr<Project> weak = project;
        const Clip missing = placeholder(0, 3);
        project->setClips({missing});
        m_panels.openAnswers = {{fileUrl(m_8)}};
        project->relinkClip(missing.id);
        project.reset();
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 30000);
        QTest::qWait(500); // enrichment of the landed clip finds its project gone
    }
};

QTEST_MAIN(TestRelink)
#include "tst_relink.moc"
