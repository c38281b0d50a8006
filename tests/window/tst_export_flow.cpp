// The editor's main road in a real window: two clips dropped in, one trimmed by a drag on the
// timeline, "Export…", the sheet filled in, the destination chosen in the save panel, and the
// file checked with ffprobe.
#include "model/project.h"
#include "model/quen_document.h"
#include "platform/localization.h"
#include "support/fixtures.h"
#include "support/scripted_panels.h"
#include "timeline/timeline.h"
#include "timeline/timeline_content.h"
#include "timeline/timeline_layout.h"
#include "window/content_view.h"
#include "window/export_config_sheet.h"
#include "window/project_window.h"
#include "window/qt_panels.h"
#include "window/status_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// A file that cannot be opened reads as empty, so a source that has been removed compares unequal
// to the bytes read from it earlier.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double probedDuration(const QJsonObject& probe) {
    return probe.value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("duration"))
        .toString()
        .toDouble();
}

} // namespace

// Each test builds its own panels, document and window, drives them with drops, keys and clicks,
// and waits with the QTRY macros for what happens in later turns of the event loop. The tests
// share the two source videos, so a test that puts a source at risk works on a copy.
class TestExportFlow : public QObject {
    Q_OBJECT
private:
    // Holds the sources and the exported files, and is removed with its contents when the test
    // object goes, so the sources last through all the tests.
    QTemporaryDir m_dir;
    QString m_first, m_second;

private slots:
    // Qt Test runs this once before the first test; if a video could not be made, the failed check
    // here keeps the tests from running.
    void initTestCase() {
        // Same kind of media, so the export can copy the streams as they are.
        m_first =
            fixtures::makeVideo(m_dir, QStringLiteral("first.mp4"), 2.0, 320, 240, 30, 15, true);
        m_second =
            fixtures::makeVideo(m_dir, QStringLiteral("second.mp4"), 2.0, 320, 240, 30, 15, true);
        QVERIFY(!m_first.isEmpty() && !m_second.isEmpty());
    }

    void exportTrimmedTimeline_data() {
        QTest::addColumn<bool>("crop");
        // The position in the sheet's format picker: 0 is MP4, 1 is MOV.
        QTest::addColumn<int>("formatIndex");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("container"); // in ffprobe's format_name
        QTest::newRow("lossless mov") << false << 1 << "mov"
                                      << "mov";
        QTest::newRow("cropped mp4") << true << 0 << "mp4"
                                     << "mp4";
    }
    void exportTrimmedTimeline() {
        QFETCH(bool, crop);
        QFETCH(int, formatIndex);
        QFETCH(QString, extension);
        QFETCH(QString, container);
        ScriptedPanels panels;
        // The first letter of the row's tag goes into the name, giving “holiday cut l.mov” and
        // “holiday cut c.mp4”. This differs from the name the sheet proposes, so finding the file
        // there shows that the panel's answer was used.
        panels.destination = m_dir.filePath(
            QStringLiteral("holiday cut %1.%2").arg(QTest::currentDataTag()[0]).arg(extension));
        QuenDocument doc;
        Project& p = *doc.project();
        // Declared after the document, so it is destroyed before the project it was built on.
        ProjectWindow window(p);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView* view = window.contentView();
        StatusBar* bar = view->statusBar();
        QCOMPARE(bar->statusText()->text(), QStringLiteral("Drop clips here"));
        QVERIFY(!bar->exportButton()->isEnabled());
        QVERIFY(bar->cropButton()->isEnabled());

        view->handleDrop({QUrl::fromLocalFile(m_first), QUrl::fromLocalFile(m_second)});
        // The clips arrive some time after the drop, hence the wait with a long limit. Two files
        // of 2 s make the 0:04 in the status line.
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 2, 20000);
        QTRY_COMPARE(bar->statusText()->text(), QStringLiteral("2 clips · 0:04 · Lossless ✓"));
        QVERIFY(bar->exportButton()->isEnabled());

        // Trim the second clip's out point by dragging its right edge to the left.
        TimelineContent* content = view->timeline()->content();
        const QUuid second = p.clips().at(1).id;
        // The coordinates are taken out of the item before the drag begins; the pointer is not
        // used once trimming may have changed the layout.
        const TimelineItem* item = content->layout().bar(second, false);
        QVERIFY(item);
        const int y = int(item->rect.center().y());
        // Two pixels inside the bar, so the press lands on the bar and still takes hold of its
        // right edge.
        const int right = int(item->rect.right()) - 2;
        // The first clip fills 0 to 2 s, so 3.3 s on the timeline is 1.3 s into the second clip.
        const int to = int(content->scale().xOf(3.3));
        QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, QPoint(right, y));
        // Moves in four equal steps, the last one ending exactly at the target: from 400 to 320
        // the stops are 380, 360, 340 and 320. The product comes before the division because i / 4
        // alone is 0 in integers for the first three steps.
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(content, QPoint(right + (to - right) * i / 4, y));
        QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, QPoint(to, y));
        // About 2 + 1.3 = 3.3 s; the range leaves room for the grip inside the edge and for
        // rounding to pixels. The exact value is kept to compare with the length of the exported
        // file.
        const double total = p.totalDurationSeconds();
        QVERIFY2(total > 3.1 && total < 3.5, qPrintable(QString::number(total)));
        QCOMPARE(p.undoActionName().value_or(QString()), QStringLiteral("Trim Out"));

        // A crop changes the pixels, so the streams can no longer be copied and the status line
        // must name the crop as the reason. A trim alone leaves the export lossless.
        if (crop) {
            QTest::mouseClick(bar->cropButton(), Qt::LeftButton);
            QVERIFY(p.showCropSheet());
            p.setShowCropSheet(false); // the crop sheet is another window's business
            p.setCropInsetTop(0.25);
            QTRY_VERIFY(bar->statusText()->text().contains(
                QStringLiteral("Re-encode (%1)").arg(L(QStringLiteral("reEncodeReason.crop")))));
        } else {
            QTRY_VERIFY(bar->statusText()->text().endsWith(QStringLiteral("Lossless ✓")));
        }
        // The sheet has to repeat this line word for word when it opens.
        const QString statusAtOpening = bar->statusText()->text();

        // While the run lasts the buttons give way to the progress bar and its message.
        bool buttonsHiddenWhileExporting = false;
        bool progressShown = false;
        // The bar is sampled inside the signal, because a short run could be over before the test
        // looks again. Direct slots run in the order of connection, so this one comes after those
        // the window connected to the signal when it was built.
        connect(&p, &Project::isExportingChanged, this, [&] {
            if (p.isExporting()) {
                // isHidden() tells whether the button itself was hidden; isVisibleTo(bar) also
                // notices a hidden widget between the button and the bar.
                buttonsHiddenWhileExporting =
                    bar->exportButton()->isHidden() || !bar->exportButton()->isVisibleTo(bar);
                progressShown = bar->progressBar()->isVisibleTo(bar);
            }
        });

        QTest::mouseClick(bar->exportButton(), Qt::LeftButton);
        QTRY_VERIFY(view->exportSheet() && view->exportSheet()->isVisible());
        ExportConfigSheet* sheet = view->exportSheet();
        QCOMPARE(sheet->formatPicker()->count(), 2);
        QCOMPARE(sheet->formatPicker()->itemText(0), QStringLiteral("MP4"));
        // The suggestion comes from the first clip's file name, without its extension.
        QCOMPARE(sheet->filenameField()->text(), QStringLiteral("first - quenned"));
        QCOMPARE(sheet->outputLine()->text(), statusAtOpening);
        sheet->formatPicker()->setCurrentIndex(formatIndex);
        // With the whole suggestion selected, the typed text replaces it. The outer spaces are
        // typed on purpose: the name proposed to the panel must come without them and keep the
        // inner one.
        sheet->filenameField()->selectAll();
        QTest::keyClicks(sheet->filenameField(), QStringLiteral("  holiday cut  "));
        // Confirming deletes the sheet, so the local pointer must not be used from here on; the
        // later checks ask the view again.
        QTest::keyClick(sheet->filenameField(), Qt::Key_Return);

        // Both conditions are needed: the message says that the run succeeded, the flag that it
        // has ended. The long limit is for the cropped row, which encodes the video anew.
        QTRY_VERIFY_WITH_TIMEOUT(
            p.exportMessage() == QStringLiteral("Exported") && !p.isExporting(), 120000);
        QVERIFY2(panels.alerts.isEmpty(), qPrintable(panels.alerts.join(u'\n')));
        // Comparing the whole list also shows that the panel was opened just once.
        QCOMPARE(panels.proposedNames, QStringList{"holiday cut." + extension});
        QVERIFY(!p.exportSheet().has_value());
        QVERIFY(view->exportSheet() == nullptr);
        QVERIFY(buttonsHiddenWhileExporting);
        QVERIFY(progressShown);
        // Back to the buttons; the final message is not shown by the bar.
        QVERIFY(bar->exportButton()->isVisibleTo(bar));
        QVERIFY(!bar->exportMessage()->isVisibleTo(bar));

        const QJsonObject probe = fixtures::probe(panels.destination);
        const QString formatName = probe.value(QStringLiteral("format"))
                                       .toObject()
                                       .value(QStringLiteral("format_name"))
                                       .toString();
        // ffprobe reports this family of containers as one comma-separated list of names, so the
        // check looks for the name within it.
        QVERIFY2(formatName.contains(container), qPrintable(formatName));
        const double duration = probedDuration(probe);
        // Frames and audio packets are cut whole, so the file may be slightly longer or shorter
        // than the timeline.
        QVERIFY2(qAbs(duration - total) < 0.1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(duration).arg(total)));
        bool hasVideo = false;
        for (const QJsonValue& s : probe.value(QStringLiteral("streams")).toArray())
            if (s.toObject().value(QStringLiteral("codec_type")).toString() == u"video") {
                hasVideo = true;
                if (crop) // a quarter off the top of 240 lines
                    QCOMPARE(s.toObject().value(QStringLiteral("height")).toInt(), 180);
            }
        QVERIFY(hasVideo);
    }

    // Each way of confirming closes the sheet once and asks for the destination. The confirm
    // deletes the sheet and runs the save panel's own event loop, so it must not run inside
    // the sheet's key or click handler.
    void confirmFromEachControl_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("return in field") << "field";
        QTest::newRow("return on sheet") << "sheet";
        QTest::newRow("save button") << "button";
    }
    void confirmFromEachControl() {
        QFETCH(QString, how);
        ScriptedPanels panels;
        // A cancelled save panel ends the flow right after the name is proposed, so no export has
        // to run.
        panels.cancelSave = true;
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView* view = window.contentView();
        view->handleDrop({QUrl::fromLocalFile(m_first)});
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 1, 20000);
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(view->exportSheet() && view->exportSheet()->isVisible());
        // A QPointer turns null when the sheet is deleted, which is what the wait below looks for;
        // a plain pointer would be left dangling.
        QPointer<ExportConfigSheet> sheet = view->exportSheet();
        sheet->filenameField()->setFocus();
        // The key goes straight to the widget named, so the sheet's own handling of Return is
        // tried apart from that of the field.
        if (how == u"field")
            QTest::keyClick(sheet->filenameField(), Qt::Key_Return);
        else if (how == u"sheet")
            QTest::keyClick(sheet.data(), Qt::Key_Return);
        else
            QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(sheet.isNull());
        // A control that confirmed twice would leave two names here.
        QCOMPARE(panels.proposedNames, QStringList{QStringLiteral("first - quenned.mp4")});
        QVERIFY(view->exportSheet() == nullptr);
        QVERIFY(!p.exportSheet().has_value());
        QVERIFY(!p.isExporting());
        QVERIFY(panels.alerts.isEmpty());
    }

    void sourceAsDestinationIsRefused_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the source itself") << false;
        QTest::newRow("a link to the source") << true;
    }
    // Choosing one of the project's sources in the save panel, and answering the panel's own
    // question to replace it: the export is refused with the failure alert and the source is
    // not touched.
    void sourceAsDestinationIsRefused() {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("take.mp4"));
        // A copy takes the part of the source, so a failure here cannot damage the video that
        // other tests use.
        QVERIFY(QFile::copy(m_first, source));
        QString chosen = source;
        // The link has another path but leads to the same file, so comparing the two paths as text
        // would not reveal the source.
        if (throughLink) {
            chosen = dir.filePath(QStringLiteral("take link.mp4"));
            QVERIFY(QFile::link(source, chosen));
        }
        const QByteArray before = fileBytes(source);
        ScriptedPanels panels;
        panels.destination = chosen;
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView* view = window.contentView();
        // The source goes in as the second clip, so a check of the first clip alone would not be
        // enough to refuse it.
        view->handleDrop({QUrl::fromLocalFile(m_second), QUrl::fromLocalFile(source)});
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 2, 20000);

        // The panel asks whether to replace the existing file: the user says yes.
        bool askedToReplace = false;
        QTimer answer;
        // The panel's question is modal and runs its own event loop while the test function stands
        // still, so a timer has to answer it. Every 20 ms it looks for a message box with the
        // expected text; the other ticks do nothing.
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->text().contains(QStringLiteral("already exists"))) {
                askedToReplace = true;
                box->button(QMessageBox::Yes)->click();
            }
        });
        answer.start(20);
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(view->exportSheet() && view->exportSheet()->isVisible());
        QTest::keyClick(view->exportSheet()->filenameField(), Qt::Key_Return);
        // Success ends the wait too, so an export that was wrongly accepted fails at the checks
        // below without waiting out the minute.
        QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting() && (p.exportMessage().startsWith(u"Failed") ||
                                                      p.exportMessage() == u"Exported"),
                                 60000);
        answer.stop();
        QVERIFY(askedToReplace);
        QCOMPARE(panels.alerts.size(), 1);
        QVERIFY2(panels.alerts[0].startsWith(
                     QStringLiteral("Export failed: Failed: The destination “")) &&
                     panels.alerts[0].endsWith(QStringLiteral(
                         "” is a source file of this project. Choose another name or folder.")),
                 qPrintable(panels.alerts[0]));
        // The alert is “Export failed: ” followed by the project's message, which itself starts
        // with “Failed: ”. Cutting off the prefix must leave that message exactly.
        QCOMPARE(p.exportMessage(), panels.alerts[0].mid(QStringLiteral("Export failed: ").size()));
        QCOMPARE(fileBytes(source), before);
        // Writing through a new file and a rename could have put a plain file in the link's place.
        if (throughLink)
            QVERIFY(QFileInfo(chosen).isSymLink());
        // Just the source, or the source and the link. Hidden and system entries are counted too,
        // so a partial file left beside the destination would raise the number.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 throughLink ? 2 : 1);
        QVERIFY(QDir(QDir::tempPath())
                    .entryList({QStringLiteral("quenlark-export-*")}, QDir::Files)
                    .isEmpty());
    }

    // Cancelling the sheet starts nothing and leaves the buttons as they were.
    void cancelStartsNothing() {
        ScriptedPanels panels;
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        window.contentView()->handleDrop({QUrl::fromLocalFile(m_first)});
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 1, 20000);
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(window.contentView()->exportSheet());
        QTest::keyClick(window.contentView()->exportSheet(), Qt::Key_Escape);
        QTRY_VERIFY(window.contentView()->exportSheet() == nullptr);
        QVERIFY(!p.exportSheet().has_value());
        QVERIFY(!p.isExporting());
        // No proposed name means that the save panel was never reached.
        QVERIFY(panels.proposedNames.isEmpty());
        // A new opening starts with the suggested name again.
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(window.contentView()->exportSheet());
        QCOMPARE(window.contentView()->exportSheet()->filenameField()->text(),
                 QStringLiteral("first - quenned"));
    }
};

QTEST_MAIN(TestExportFlow)
#include "tst_export_flow.moc"
