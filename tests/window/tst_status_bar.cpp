// The footer's status row: the summary, the two buttons and the export progress.
#include "model/project.h"
#include "window/status_bar.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

// Binds a StatusBar to a live Project, changes the project through its setters and reads the bar's
// widgets straight afterwards without turning the event loop, so the bar has to follow
// synchronously. Input also goes the other way: clicks and triggers on the bar are judged by the
// crop and export sheet state they leave in the project. The clips made here share one fingerprint
// unless told otherwise, and a test with several of them has to place them on the timeline itself.
Clip clipOf(double seconds, QString fingerprint = QStringLiteral("h264-aac")) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/media/holiday.mov"));
    c.displayName = QStringLiteral("holiday.mov");
    c.hasVideo = true;
    c.hasAudio = true;
    c.naturalSize = QSizeF(320, 240);
    c.frameRate = 30;
    c.fullDurationSeconds = seconds;
    c.outSeconds = seconds;
    c.fingerprint = std::move(fingerprint);
    return c;
}

} // namespace

class TestStatusBar : public QObject {
    Q_OBJECT
private slots:
    void emptyProject() {
        Project p;
        StatusBar bar(p);
        bar.show();
        QCOMPARE(bar.statusText()->text(), QStringLiteral("Drop clips here"));
        QVERIFY(bar.cropButton()->isEnabled());
        QVERIFY(!bar.exportButton()->isEnabled());
        QVERIFY(!bar.exportAction()->isEnabled());
        bar.exportAction()->setEnabled(true); // even a forced trigger does nothing
        // A disabled QAction ignores trigger(), so the action is enabled by hand first; only then
        // does this reach the code behind it, which must still refuse an empty project.
        bar.exportAction()->trigger();
        QVERIFY(!p.exportSheet().has_value());
        QTest::mouseClick(bar.cropButton(), Qt::LeftButton);
        QVERIFY(p.showCropSheet());
    }

    void summary_data() {
        QTest::addColumn<QList<Clip>>("clips");
        QTest::addColumn<QString>("text");
        QTest::newRow("one lossless clip of 65 s")
            << QList<Clip>{clipOf(65)} << "1 clip · 1:05 · Lossless ✓";
        Clip later = clipOf(10);
        later.startOnTimeline = 65;
        // The first clip covers 0 to 3600 s and the second starts where it ends, so the timeline
        // has no gap and ends at 3605 s, read as 1:00:05.
        QTest::newRow("two clips, over an hour") << QList<Clip>{clipOf(3600),
                                                                [] {
                                                                    Clip c = clipOf(5);
                                                                    c.startOnTimeline = 3600;
                                                                    return c;
                                                                }()}
                                                 << "2 clips · 1:00:05 · Lossless ✓";
    }
    void summary() {
        QFETCH(QList<Clip>, clips);
        QFETCH(QString, text);
        Project p;
        StatusBar bar(p);
        // The clips arrive after the bar exists, so the text must come from a change of the
        // project and not from the constructor.
        p.setClips(clips);
        QCOMPARE(bar.statusText()->text(), text);
        // QLabel would otherwise guess the format and could take a text with tags for rich text.
        QCOMPARE(bar.statusText()->textFormat(), Qt::PlainText);
        QVERIFY(bar.exportButton()->isEnabled());
        // Ctrl+E is the window's "Export…" item's; a second owner would leave the key dead.
        QVERIFY(bar.exportAction()->shortcuts().isEmpty());
    }

    // The summary is made again only when something it reads has changed; each of those
    // changes of the middle one of three clips shows at once, and a filmstrip arriving, which
    // it does not read, leaves the line as it was.
    void summaryFollowsWhatItReads_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");
        // The clips start at 0, 2 and 4 s and last 2 s each. Trimming the middle one to 1.5 s ends
        // it at 3.5, and at double rate it ends at 3, so both leave a hole before 4. The total
        // stays 0:06 because the last clip still ends at 6.
        const QString gaps = QStringLiteral("3 clips · 0:06 · Re-encode (the timeline has gaps)");
        QTest::newRow("filmstrip") << "filmstrip"
                                   << "3 clips · 0:06 · Lossless ✓";
        // Starting at 1.5 the middle clip runs into the first one, which ends at 2, and also
        // leaves a hole from 3.5 to 4; the overlap is the reason given.
        QTest::newRow("moved") << "moved"
                               << "3 clips · 0:06 · Re-encode (clips overlap)";
        QTest::newRow("trimmed") << "trimmed" << gaps;
        QTest::newRow("retimed") << "retimed" << gaps;
        QTest::newRow("other kind") << "kind"
                                    << "3 clips · 0:06 · Re-encode (1 of 3 clips differ in format)";
        QTest::newRow("video only") << "videoOnly" << gaps;
        QTest::newRow("no sound") << "noAudio" << gaps;
        QTest::newRow("missing") << "missing" << gaps;
        QTest::newRow("reversed, copy not ready") << "reversed" << gaps;
        QTest::newRow("crop") << "crop"
                              << "3 clips · 0:06 · Re-encode (crop is set)";
    }
    void summaryFollowsWhatItReads() {
        QFETCH(QString, change);
        QFETCH(QString, text);
        Project p;
        StatusBar bar(p);
        QList<Clip> clips{clipOf(2), clipOf(2), clipOf(2)};
        clips[1].startOnTimeline = 2;
        clips[2].startOnTimeline = 4;
        p.setClips(clips);
        QCOMPARE(bar.statusText()->text(), QStringLiteral("3 clips · 0:06 · Lossless ✓"));
        // The non-const operator[] detaches a shared list, so edits through c stay in the local
        // list until setClips passes it on below.
        Clip& c = clips[1];
        if (change == u"filmstrip")
            c.filmstrip = {std::make_shared<const QImage>(16, 9, QImage::Format_RGB32)};
        else if (change == u"moved")
            c.startOnTimeline = 1.5;
        else if (change == u"trimmed")
            c.outSeconds = 1.5;
        else if (change == u"retimed")
            c.rateMultiplier = 2;
        else if (change == u"kind")
            c.fingerprint = QStringLiteral("other");
        else if (change == u"videoOnly")
            c.streamMask = StreamMask::videoOnly;
        else if (change == u"noAudio")
            c.hasAudio = false;
        else if (change == u"missing")
            c.isMissing = true;
        else if (change == u"reversed") {
            c.isReversed = true;
            c.forwardInSeconds = 0.0;
            c.forwardOutSeconds = 1.0;
        }
        // The crop belongs to the project, not to a clip, so it goes through its own setter.
        if (change == u"crop")
            p.setCropInsetTop(0.1);
        else
            p.setClips(clips);
        QCOMPARE(bar.statusText()->text(), text);
        QCOMPARE(bar.statusText()->text(), p.statusLine());
    }

    // The commonest cut: In at 1.5 s on the first clip. The clip then starts at 1.5 s, and the
    // time before it is the file's start delay, which a copy keeps: no gap, no re-encode.
    void inOnTheFirstClipKeepsTheCopy() {
        Project p;
        StatusBar bar(p);
        Clip first = clipOf(5);
        p.setClips({first});
        p.setSelectedClipID(first.id);
        p.setPlayheadGlobal(1.5);
        p.setInAtPlayhead();
        QCOMPARE(p.clips().first().startOnTimeline, 1.5);
        QCOMPARE(p.clips().first().inSeconds, 1.5);
        QCOMPARE(bar.statusText()->text(), QStringLiteral("1 clip · 0:05 · Lossless ✓"));
        QVERIFY(p.passthroughEligible());
        // A second clip right after it keeps the copy too; one further on opens a real gap.
        Clip second = clipOf(2);
        second.startOnTimeline = 5;
        p.setClips({p.clips().first(), second});
        QCOMPARE(bar.statusText()->text(), QStringLiteral("2 clips · 0:07 · Lossless ✓"));
        second.startOnTimeline = 6;
        p.setClips({p.clips().first(), second});
        QCOMPARE(bar.statusText()->text(),
                 QStringLiteral("2 clips · 0:08 · Re-encode (the timeline has gaps)"));
    }

    // While an export runs: no buttons (so no Ctrl+E), the progress and the message instead;
    // afterwards the buttons are back and the final message is not shown.
    void whileExporting() {
        Project p;
        StatusBar bar(p);
        bar.show();
        // With a clip present the export button would be enabled, so what follows is due to the
        // export alone.
        p.setClips({clipOf(4)});
        p.setIsExporting(true);
        p.setExportProgress(0.42);
        p.setExportMessage(QStringLiteral("Exporting 42%"));
        QVERIFY(bar.exportButton()->isHidden() || !bar.exportButton()->isVisibleTo(&bar));
        QVERIFY(!bar.cropButton()->isVisibleTo(&bar));
        QVERIFY(bar.progressBar()->isVisibleTo(&bar));
        // The bar counts in thousandths: 0.42 becomes 420.
        QCOMPARE(bar.progressBar()->value(), 420);
        QCOMPARE(bar.exportMessage()->text(), QStringLiteral("Exporting 42%"));
        QVERIFY(!bar.exportAction()->isEnabled());
        QTest::keyClick(&bar, Qt::Key_E, Qt::ControlModifier);
        QVERIFY(!p.exportSheet().has_value());
        // A progress that is not a number does not reach the bar as garbage.
        p.setExportProgress(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(bar.progressBar()->value(), 0);
        // Set before the export ends, so the label that is hidden afterwards does hold a final
        // message.
        p.setExportMessage(QStringLiteral("Exported"));
        p.setIsExporting(false);
        QVERIFY(bar.exportButton()->isVisibleTo(&bar));
        QVERIFY(!bar.exportMessage()->isVisibleTo(&bar));
        QVERIFY(bar.exportAction()->isEnabled());
    }

    // The message beside the bar changes width as the percentage grows; the bar stays where it
    // is for the whole run.
    void progressBarKeepsItsPlace() {
        Project p;
        StatusBar bar(p);
        bar.resize(720, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        p.setClips({clipOf(4)});
        p.setIsExporting(true);
        std::optional<QRect> first;
        const QStringList messages{QStringLiteral("Preparing…"), QStringLiteral("Exporting 5%"),
                                   QStringLiteral("Exporting 72%"),
                                   QStringLiteral("Exporting 100%"), QStringLiteral("Finalizing…")};
        for (const QString& message : messages) {
            p.setExportProgress(0.5);
            p.setExportMessage(message);
            // A layout request of the row's inner widget reaches the row in the next round.
            for (int round = 0; round < 3; ++round)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QRect at(bar.progressBar()->mapTo(&bar, QPoint(0, 0)), bar.progressBar()->size());
            if (!first)
                first = at;
            QVERIFY2(at == *first, qPrintable(message));
            // The whole message stays readable.
            QVERIFY(bar.exportMessage()->width() >=
                    bar.exportMessage()->fontMetrics().horizontalAdvance(message));
        }
    }

    void exportOpensTheSheet() {
        Project p;
        StatusBar bar(p);
        bar.show();
        p.setClips({clipOf(4)});
        QTest::mouseClick(bar.exportButton(), Qt::LeftButton);
        QVERIFY(p.exportSheet().has_value());
        QCOMPARE(p.exportSheet()->statusLine, QStringLiteral("1 clip · 0:04 · Lossless ✓"));
    }
};

QTEST_MAIN(TestStatusBar)
#include "tst_status_bar.moc"
