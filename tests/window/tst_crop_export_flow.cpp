// A crop set in the crop sheet of a real window reaches the exported file: the file's picture
// has exactly the size the sheet's footer showed (checked with ffprobe).
#include "support/fixtures.h"
#include "support/scripted_panels.h"
#include "support/shown_window.h"
#include "window/crop_inset_cross.h"
#include "window/crop_sheet.h"
#include "window/export_config_sheet.h"
#include "window/pixel_field.h"
#include "window/status_bar.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using Edge = CropInsetCross::Edge;

namespace {

// Size of the first video stream in the probe result. Other streams are passed over, and without a
// video stream the result is an invalid QSize, not 0 × 0.
QSize videoSizeOf(const QString& path) {
    for (const QJsonValue& s : fixtures::probe(path).value(QStringLiteral("streams")).toArray()) {
        const QJsonObject o = s.toObject();
        if (o.value(QStringLiteral("codec_type")).toString() == u"video")
            return {o.value(QStringLiteral("width")).toInt(),
                    o.value(QStringLiteral("height")).toInt()};
    }
    return {};
}

// Turns the footer back into numbers: "608 × 330 px" gives 608 by 330. The pattern is anchored at
// both ends, so extra text gives an invalid QSize.
QSize parseOutput(const QString& text) {
    const QRegularExpression re(QStringLiteral("^(\\d+) × (\\d+) px$"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

} // namespace

// Works through the controls a user would click, from dropping the media to saving, while
// ScriptedPanels supplies the destination and collects the alerts.
class TestCropExportFlow : public QObject {
    Q_OBJECT
private:
    // Shared by all rows and removed with the test object, so the file names carry the source size
    // or the row's tag.
    QTemporaryDir m_dir;

private slots:
    void exportHasTheSizeTheSheetShowed_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QStringList>("typed"); // top, leading, trailing, bottom; empty: skip
        QTest::addColumn<bool>("lock");         // clicked after typing
        QTest::addColumn<QString>("shown");
        // Width 640 − 30 − 2 = 608, height 360 − 10 − 20 = 330.
        QTest::newRow("four edges")
            << QSize(640, 360) << QStringList{"10", "30", "2", "20"} << false << "608 × 330 px";
        // Only the top is typed; the lock copies its 25 px to the other edges, so 640 − 50 = 590
        // and 360 − 50 = 310.
        QTest::newRow("locked") << QSize(640, 360) << QStringList{"25", "", "", ""} << true
                                << "590 × 310 px";
        // An edge may take 45% of its dimension: 0.45 × 360 = 162, so 900 becomes 162 and 198 px
        // remain.
        QTest::newRow("above the cap")
            << QSize(640, 360) << QStringList{"900", "", "", ""} << false << "640 × 198 px";
        QTest::newRow("odd source, even picture")
            << QSize(641, 361) << QStringList{"1", "1", "", ""} << false << "640 × 360 px";
    }
    void exportHasTheSizeTheSheetShowed() {
        QFETCH(QSize, source);
        QFETCH(QStringList, typed);
        QFETCH(bool, lock);
        QFETCH(QString, shown);
        // Odd sizes need full chroma resolution; the generator itself only makes even ones.
        const QString media = m_dir.filePath(
            QStringLiteral("src-%1x%2.mp4").arg(source.width()).arg(source.height()));
        // The scale filter adjusts the pixel aspect ratio to keep the displayed shape; setsar=1
        // makes the pixels square again, so stored and displayed sizes agree.
        QVERIFY(fixtures::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=642x362:rate=30:duration=1", "-vf",
             QStringLiteral("scale=%1:%2,setsar=1").arg(source.width()).arg(source.height()),
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-g", "15", media}));
        // Checks the input first, so a wrong size at the end cannot come from the generated clip.
        QCOMPARE(videoSizeOf(media), source);
        QVERIFY(!media.isEmpty());
        // Declared before the window and so destroyed after it, which keeps the panels in place
        // while the window goes away.
        ScriptedPanels panels;
        panels.destination =
            m_dir.filePath(QStringLiteral("cropped-%1.mp4").arg(QTest::currentDataTag()));

        ShownWindow w;
        QVERIFY(w.exposed());
        QVERIFY(w.dropAndWait(media));
        Project& p = w.project;
        ContentView* view = w.view();

        QTest::mouseClick(view->statusBar()->cropButton(), Qt::LeftButton);
        QTRY_VERIFY(view->cropSheet() && view->cropSheet()->isVisible());
        CropInsetCross* cross = view->cropSheet()->cross();
        QVERIFY(cross);
        // Same order as the typed column; an empty entry leaves its edge untouched.
        const Edge edges[] = {Edge::top, Edge::leading, Edge::trailing, Edge::bottom};
        for (int i = 0; i < 4; ++i) {
            if (typed.value(i).isEmpty())
                continue;
            BareIntField* field = cross->field(edges[i]);
            field->setFocus();
            // Typing replaces the selection; otherwise the digits would join the 0 already in the
            // field.
            field->selectAll();
            QTest::keyClicks(field, typed.at(i));
        }
        if (lock)
            QTest::mouseClick(cross->lockButton(), Qt::LeftButton);
        // Read now, because the view no longer has the sheet after Done.
        const QString footer = cross->outputSizeLabel()->text();
        QCOMPARE(footer, shown);
        QTest::mouseClick(view->cropSheet()->doneButton(), Qt::LeftButton);
        QTRY_VERIFY(view->cropSheet() == nullptr);
        QVERIFY(!p.isPresentingSheet());

        QTest::mouseClick(view->statusBar()->exportButton(), Qt::LeftButton);
        QTRY_VERIFY(view->exportSheet() && view->exportSheet()->isVisible());
        QTest::mouseClick(view->exportSheet()->saveButton(), Qt::LeftButton);
        // The message and the running flag are separate state; the file is probed only once both
        // say that the export is over.
        QTRY_VERIFY_WITH_TIMEOUT(
            p.exportMessage() == QStringLiteral("Exported") && !p.isExporting(), 120000);
        QVERIFY2(panels.alerts.isEmpty(), qPrintable(panels.alerts.join(u'\n')));
        // Both helpers return the same invalid size on failure. The footer has already matched a
        // well-formed text above, so equality here means a real picture size.
        QCOMPARE(videoSizeOf(panels.destination), parseOutput(footer));
    }

    // A crop from a damaged project file that leaves no picture (the sheet cannot make one):
    // the export fails with a clear message and leaves no file behind.
    void cropLeavingNoPictureIsRefused() {
        const QString media = fixtures::makeVideo(m_dir, QStringLiteral("plain.mp4"), 1.0);
        QVERIFY(!media.isEmpty());
        ScriptedPanels panels;
        panels.destination = m_dir.filePath(QStringLiteral("nothing.mp4"));
        ShownWindow w;
        QVERIFY(w.exposed());
        QVERIFY(w.dropAndWait(media));
        // Set on the project directly, since the sheet stops at 45% per edge: 0.6 + 0.5 = 1.1 of
        // the width leaves nothing.
        w.project.setCropInsetLeading(0.6);
        w.project.setCropInsetTrailing(0.5);
        QTest::mouseClick(w.view()->statusBar()->exportButton(), Qt::LeftButton);
        QTRY_VERIFY(w.view()->exportSheet() && w.view()->exportSheet()->isVisible());
        QTest::mouseClick(w.view()->exportSheet()->saveButton(), Qt::LeftButton);
        // The alert marks the end of the failed export; only then do the running flag and the
        // absent file mean anything.
        QTRY_VERIFY_WITH_TIMEOUT(!panels.alerts.isEmpty(), 60000);
        QVERIFY2(panels.alerts.first().contains(QStringLiteral("The crop leaves no picture.")),
                 qPrintable(panels.alerts.first()));
        QVERIFY(!w.project.isExporting());
        QVERIFY(!QFile::exists(panels.destination));
    }
};

QTEST_MAIN(TestCropExportFlow)
#include "tst_crop_export_flow.moc"
