// The window presents the crop and retime sheets from the project's flags, and every way of
// closing a sheet leaves the project out of its sheet state (so play, split and nudges work
// again).
#include "support/shown_window.h"
#include "window/crop_inset_cross.h"
#include "window/crop_sheet.h"
#include "window/export_config_sheet.h"
#include "window/pixel_field.h"
#include "window/preview_area.h"
#include "window/retime_sheet.h"
#include "window/status_bar.h"
#include "window/title_strip.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// The clip's fields are set by hand rather than probed from the file. Later checks rest on these
// numbers: 30 fps makes a nudge of 3 frames 0.1 s, and a height of 1080 makes 54 px an inset of
// 0.05. Each call makes a new id.
Clip videoClip(double seconds) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/media/none.mov"));
    c.hasVideo = true;
    c.naturalSize = QSizeF(1920, 1080);
    c.frameRate = 30;
    c.fullDurationSeconds = seconds;
    c.outSeconds = seconds;
    return c;
}

// A shown window over one fake, selected 1080p clip.
struct Setup : ShownWindow {
    // A short name for the project held by the base, which is constructed first, so the reference
    // is valid in the constructor body.
    Project& p = project;
    // The wait's result is dropped, so a window that never becomes active does not fail here.
    Setup() {
        p.setClips({videoClip(4)});
        // The id is read back from the project because another videoClip() call would give a
        // different one. The retime sheet's "1 clip selected" depends on this selection.
        p.setSelectedClipID(p.clips().first().id);
        (void)QTest::qWaitForWindowActive(&window);
    }
};

// Closes a shown sheet the way the row names.
void closeSheet(QDialog* sheet, QPushButton* button, QWidget* keyTarget, const QString& how) {
    // Any word other than these three ends in close(), so a caller with a further way of closing
    // must handle it first.
    if (how == u"button")
        QTest::mouseClick(button, Qt::LeftButton);
    else if (how == u"escape")
        QTest::keyClick(keyTarget, Qt::Key_Escape);
    else if (how == u"return")
        QTest::keyClick(keyTarget, Qt::Key_Return);
    else
        sheet->close(); // the window manager's close button
}

} // namespace

// Each test function builds its own Setup, so no project, window or sheet state passes from one
// row or case to the next.
class TestSheetPresentation : public QObject {
    Q_OBJECT
private slots:
    void cropSheetClosing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("done") << "button";
        QTest::newRow("return") << "return";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window manager") << "close";
    }
    void cropSheetClosing() {
        QFETCH(QString, how);
        Setup s;
        // Opening goes through the real button, which has to raise the project's flag at once; the
        // sheet itself may follow from the event loop, hence the retrying check after it.
        QTest::mouseClick(s.view()->statusBar()->cropButton(), Qt::LeftButton);
        QVERIFY(s.p.showCropSheet());
        QTRY_VERIFY(s.view()->cropSheet() && s.view()->cropSheet()->isVisible());
        ProjectSettingsSheet* sheet = s.view()->cropSheet();
        QCOMPARE(sheet->objectName(), QStringLiteral("cropSheet"));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->parentWidget(), &s.window);
        QVERIFY(s.p.isPresentingSheet());
        BareIntField* top = sheet->cross()->field(CropInsetCross::Edge::top);
        top->setFocus();
        // With the old text selected, the typed digits replace it instead of being added to it.
        top->selectAll();
        // The inset is stored as a fraction of the frame height: 54 / 1080 = 0.05. It must reach
        // the project while the sheet is still open.
        QTest::keyClicks(top, QStringLiteral("54"));
        // The overlay and the export read the insets at once.
        QCOMPARE(s.p.cropInsetTop(), 54.0 / 1080);
        QVERIFY(s.p.hasCrop());
        QVERIFY(s.view()->previewArea()->wantsLayer(PreviewArea::Layer::cropOverlay));

        closeSheet(sheet, sheet->doneButton(), top, how);
        // The flags must be down as soon as the closing action returns, while the sheet pointer
        // may take some turns of the event loop to become null.
        QVERIFY(!s.p.showCropSheet());
        QVERIFY(!s.p.isPresentingSheet());
        QTRY_VERIFY(s.view()->cropSheet() == nullptr);
        QCOMPARE(s.p.cropInsetTop(), 54.0 / 1080);
        // Out of the sheet state: nudges (refused while a sheet shows) work again.
        s.p.nudgePlayheadByFrames(3);
        // Three frames at 30 fps: 3 / 30 = 0.1 s.
        QCOMPARE(s.p.playheadGlobal(), 0.1);

        // Every presentation is a fresh sheet, unlocked.
        s.p.setShowCropSheet(true);
        QTRY_VERIFY(s.view()->cropSheet() && s.view()->cropSheet()->isVisible());
        // The old pointer is only compared, not followed, since that sheet may be gone. A new
        // sheet can land at the same address, and then its lock state decides.
        QVERIFY(s.view()->cropSheet() != sheet || !s.view()->cropSheet()->cropLocked());
        // The kept inset is turned back into pixels: 0.05 × 1080 = 54.
        QCOMPARE(s.view()->cropSheet()->cross()->field(CropInsetCross::Edge::top)->text(),
                 QStringLiteral("54"));
    }

    void retimeSheetClosing_data() {
        QTest::addColumn<QString>("how");
        // Only the button and Return apply the chosen speed; the other rows must leave the clip at
        // 1.0. The crop sheet differs: its edits stay however it is closed.
        QTest::addColumn<double>("rate"); // the clip's rate afterwards
        QTest::newRow("apply") << "button" << 2.0;
        QTest::newRow("return applies") << "return" << 2.0;
        QTest::newRow("escape") << "escape" << 1.0;
        QTest::newRow("window manager") << "close" << 1.0;
        QTest::newRow("cancel") << "cancel" << 1.0;
    }
    void retimeSheetClosing() {
        QFETCH(QString, how);
        QFETCH(double, rate);
        Setup s;
        s.p.setShowRetimeSheet(true);
        QTRY_VERIFY(s.view()->retimeSheet() && s.view()->retimeSheet()->isVisible());
        RetimeSheet* sheet = s.view()->retimeSheet();
        // Without the refusal this would move the playhead to 0.1, as it does once the crop sheet
        // has closed.
        s.p.nudgePlayheadByFrames(3);
        QCOMPARE(s.p.playheadGlobal(), 0.0); // refused while the sheet shows
        QCOMPARE(sheet->objectName(), QStringLiteral("retimeSheet"));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->summaryLabel()->text(), QStringLiteral("1 clip selected"));
        QTest::mouseClick(sheet->presetButton(2), Qt::LeftButton);
        // closeSheet() does not know "cancel" and would take it for the window manager's close.
        if (how == u"cancel")
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        else
            closeSheet(sheet, sheet->applyButton(), sheet->slider(), how);
        QVERIFY(!s.p.showRetimeSheet());
        QVERIFY(!s.p.isPresentingSheet());
        QTRY_VERIFY(s.view()->retimeSheet() == nullptr);
        QCOMPARE(s.p.clips().first().rateMultiplier, rate);
        // Applying leaves an undo step, discarding leaves none. The rows at 1.0 also rely on
        // Setup's own setClips() not recording one.
        QCOMPARE(s.p.canUndo(), rate != 1.0);
    }

    // Each sheet's default button ("Save…", "Done", "Apply") is filled with the accent colour;
    // a disabled one is not.
    void defaultButtonsProminent_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("title");
        QTest::newRow("export") << "export"
                                << "Save…";
        QTest::newRow("crop") << "crop"
                              << "Done";
        QTest::newRow("retime") << "retime"
                                << "Apply";
    }
    void defaultButtonsProminent() {
        QFETCH(QString, sheet);
        QFETCH(QString, title);
        Setup s;
        QPushButton* button = nullptr;
        if (sheet == u"export") {
            s.p.beginExport();
            QTRY_VERIFY(s.view()->exportSheet() && s.view()->exportSheet()->isVisible());
            button = s.view()->exportSheet()->saveButton();
        } else if (sheet == u"crop") {
            s.p.setShowCropSheet(true);
            QTRY_VERIFY(s.view()->cropSheet() && s.view()->cropSheet()->isVisible());
            button = s.view()->cropSheet()->doneButton();
        } else {
            s.p.setShowRetimeSheet(true);
            QTRY_VERIFY(s.view()->retimeSheet() && s.view()->retimeSheet()->isVisible());
            button = s.view()->retimeSheet()->applyButton();
        }
        QCOMPARE(button->text(), title);
        QVERIFY(button->isDefault());
        // The Active group is named so that the expected colour does not depend on whether the
        // window has focus.
        const QColor accent = button->palette().color(QPalette::Active, QPalette::Highlight);
        // The position comes from the grabbed image's own size, so it also holds when that is in
        // device pixels. An image of 100 × 30 is read at (12, 15).
        const auto fill = [](QPushButton* b) {
            // Left of the title, half way down: the button's body.
            const QImage image = b->grab().toImage();
            return QColor(image.pixel(image.width() / 10 + 2, image.height() / 2));
        };
        // Each channel may differ by up to 12: 200 against 212 passes, 200 against 213 does not.
        const auto close = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
                   std::abs(a.blue() - b.blue()) <= 12;
        };
        const QColor body = fill(button);
        QVERIFY2(close(body, accent),
                 qPrintable(body.name() + QStringLiteral(" vs ") + accent.name()));
        if (sheet == u"export") {
            // An empty file name disables the button, and a second grab must then show another
            // fill.
            s.view()->exportSheet()->filenameField()->clear();
            QVERIFY(!button->isEnabled());
            QVERIFY(!close(fill(button), accent));
        }
    }

    // Cleared by someone else (a menu, a test): the sheet goes without its close action.
    void flagClearedElsewhere() {
        // Both sheets are up together, so clearing one flag must leave the other sheet alone, and
        // the project leaves its sheet state only after the second is cleared.
        Setup s;
        s.p.setShowCropSheet(true);
        s.p.setShowRetimeSheet(true);
        QTRY_VERIFY(s.view()->cropSheet() && s.view()->retimeSheet());
        s.p.setShowRetimeSheet(false);
        QTRY_VERIFY(s.view()->retimeSheet() == nullptr);
        QVERIFY(s.view()->cropSheet());
        s.p.setShowCropSheet(false);
        QTRY_VERIFY(s.view()->cropSheet() == nullptr);
        QVERIFY(!s.p.isPresentingSheet());
    }

    void previewMenuOpensCrop() {
        Setup s;
        // The caller owns the returned menu. It has entries because the playhead, at 0, lies over
        // the clip; the last one is the crop entry.
        std::unique_ptr<QMenu> menu(s.view()->previewArea()->makeContextMenu(nullptr));
        menu->actions().last()->trigger();
        QTRY_VERIFY(s.view()->cropSheet() && s.view()->cropSheet()->isVisible());
        // With no inset set, the output frame is the clip's full natural size.
        QCOMPARE(s.view()->cropSheet()->subtitle()->text(),
                 QStringLiteral("Output frame: 1920 × 1080 px"));
    }

    // The window's strip shows the document's title and, unsaved, the one inert entry.
    void titleStripInTheWindow() {
        Setup s;
        s.window.setDocumentTitle(QStringLiteral("Untitled 3"));
        TitleStrip* strip = s.view()->titleStrip();
        QVERIFY(strip);
        QCOMPARE(strip->objectName(), QStringLiteral("titleStrip"));
        QCOMPARE(strip->geometry(), QRect(0, 0, s.view()->width(), TitleStrip::kHeight));
        strip->refreshDocumentChrome();
        QCOMPARE(strip->documentTitle(), QStringLiteral("Untitled 3"));
        QCOMPARE(strip->pathMenuEntries().size(), 1);
        QCOMPARE(strip->pathMenuEntries().first().title, QStringLiteral("Unsaved Document"));
        // Three entries for a file one folder deep, which fits the file, its folder and the root.
        QCOMPARE(ContentView::ancestorURLs(QUrl::fromLocalFile("/a/b.quen")).size(), 3);
    }
};

// Supplies main(), which creates the application object and runs the slots. The .moc include after
// it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSheetPresentation)
#include "tst_sheet_presentation.moc"
