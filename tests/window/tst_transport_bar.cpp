// The transport row of a real project window driven offscreen: the play/pause button and the
// playback it starts, the LCD readout's texts and accessibility value, and the zoom buttons.
#include "model/project.h"
#include "model/quen_document.h"
#include "support/fixtures.h"
#include "support/shown_window.h"
#include "timeline/lcd_timecode.h"
#include "window/content_view.h"
#include "window/footer_card.h"
#include "window/lcd_readout.h"
#include "window/project_window.h"
#include "window/transport_bar.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// A clip whose media is not opened (a missing placeholder): the preview leaves it out, the
// queries the readout uses still see its video facts.
Clip syntheticClip(double seconds, double fps, bool video) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mov"));
    c.displayName = QStringLiteral("clip.mov");
    c.isMissing = true;
    c.hasVideo = video;
    c.hasAudio = true;
    // An audio-only clip has no rate and no picture size, whatever fps says; the readout then
    // shows no frame.
    c.frameRate = video ? fps : 0;
    c.naturalSize = video ? QSizeF(1920, 1080) : QSizeF(0, 0);
    c.fullDurationSeconds = seconds;
    c.outSeconds = seconds;
    return c;
}

// Reads the text the way a screen reader gets it. A widget without an interface yields a marker
// text, so the comparison fails with a readable message instead of a crash.
QString accessibleText(QWidget* w, QAccessible::Text t) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(t) : QStringLiteral("<no interface>");
}

// The window's action that owns the plain Space key, if any.
QAction* spaceAction(QWidget* window) {
    // findChildren searches the whole tree below the window, so an action is found as long as its
    // parent lies in it; the first match wins.
    for (QAction* a : window->findChildren<QAction*>())
        if (a->shortcuts().contains(QKeySequence(Qt::Key_Space)))
            return a;
    return nullptr;
}

} // namespace

// Two kinds of test share this class. The text tests call the formatting functions with bare
// numbers; the others show a bar or a whole window and compare the widgets with the same functions
// or with fixed texts. Synthetic clips are enough for the readout and the button's states, while
// tests that wait for the playhead to move need the real file made once in initTestCase. Tests
// build their own window or project, so no playback or zoom state carries over.
class TestTransportBar : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_video;

private slots:
    void initTestCase() {
        // Sound too, so the player has to cope with a machine without an audio device.
        m_video = fixtures::makeVideo(m_dir, QStringLiteral("play.mp4"), 4.0, 160, 90, 30, 30, true);
        // A failure here makes Qt Test skip the test functions, so they need not check the path
        // themselves.
        QVERIFY(!m_video.isEmpty());
    }

    void timeText_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dim");
        QTest::addColumn<QString>("bright");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // The dim part is the leading run of zeros and colons; the first other character, here the
        // point, starts the bright part.
        QTest::newRow("0") << 0.0 << "00:00.00" << "00:00" << ".00";
        QTest::newRow("1.5") << 1.5 << "00:01.50" << "00:0" << "1.50";
        QTest::newRow("5.5") << 5.5 << "00:05.50" << "00:0" << "5.50";
        QTest::newRow("65.25") << 65.25 << "01:05.25" << "0" << "1:05.25";
        // The minutes are fixed at 0 before rounding; the remaining 59.996 s then rounds to 60.00
        // without a carry into the minutes.
        QTest::newRow("59.996 rounds up in the seconds") << 59.996 << "00:60.00" << "00:" << "60.00";
        // Minutes are not folded into hours: 3600 / 60 gives 60, and at 6000 s the field simply
        // grows to three digits.
        QTest::newRow("3600 has no hours") << 3600.0 << "60:00.00" << "" << "60:00.00";
        QTest::newRow("6000") << 6000.0 << "100:00.00" << "" << "100:00.00";
        QTest::newRow("-3") << -3.0 << "00:00.00" << "00:00" << ".00";
        QTest::newRow("NaN") << nan << "00:00.00" << "00:00" << ".00";
        QTest::newRow("infinity") << inf << "00:00.00" << "00:00" << ".00";
        // Huge times are capped. 150000000000000000 minutes are 9e18 s, just under 2^63, about
        // 9.22e18, so the count of seconds fits a signed 64-bit integer.
        QTest::newRow("beyond 2^63 s") << 1e300 << "150000000000000000:00.00" << ""
                                       << "150000000000000000:00.00";
    }
    void timeText() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QFETCH(QString, dim);
        QFETCH(QString, bright);
        QCOMPARE(ContentView::formatLCDTimecode(seconds), text);
        const auto [d, b] = ContentView::lcdDimSplit(text);
        QCOMPARE(d, dim);
        QCOMPARE(b, bright);
    }

    void frameText_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("fps");
        QTest::addColumn<qint64>("frame");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dim");
        QTest::newRow("0") << 0.0 << 30.0 << qint64(0) << "000000f" << "000000";
        // 10 × 29.97 is 299.7 and rounds to 300; cutting off the fraction would give 299.
        QTest::newRow("10 s at 29.97") << 10.0 << 29.97 << qint64(300) << "000300f" << "000";
        QTest::newRow("0.25 s at 30: half away from zero") << 0.25 << 30.0 << qint64(8) << "000008f"
                                                           << "00000";
        // 4.1 has no exact double and the product falls just short of 123, so rounding is what
        // gives the right frame.
        QTest::newRow("123") << 4.1 << 30.0 << qint64(123) << "000123f" << "000";
        QTest::newRow("negative") << -1.0 << 30.0 << qint64(0) << "000000f" << "000000";
        QTest::newRow("a million") << 1e6 / 30 << 30.0 << qint64(1000000) << "1000000f" << "";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 30.0 << qint64(0)
                             << "000000f" << "000000";
        // 1e300 × 1e300 overflows to infinity, which counts as no usable frame and gives 0. The
        // next row's product, 3e301, is still finite and is capped at kMaxLCDFrame instead.
        QTest::newRow("infinite product") << 1e300 << 1e300 << qint64(0) << "000000f" << "000000";
        QTest::newRow("beyond 64 bits") << 1e300 << 30.0 << kMaxLCDFrame
                                        << "9000000000000000000f" << "";
    }
    void frameText() {
        QFETCH(double, seconds);
        QFETCH(double, fps);
        QFETCH(qint64, frame);
        QFETCH(QString, text);
        QFETCH(QString, dim);
        QCOMPARE(lcdFrameNumber(seconds, fps), frame);
        QCOMPARE(formatLCDFrame(frame), text);
        QCOMPARE(lcdDimSplit(text).first, dim);
    }

    void dimSplitEdges() {
        // A text made only of zeros keeps its last one bright.
        QCOMPARE(lcdDimSplit(QStringLiteral("0000")),
                 std::make_pair(QStringLiteral("000"), QStringLiteral("0")));
        QCOMPARE(lcdDimSplit(QStringLiteral("12:00")),
                 std::make_pair(QString(), QStringLiteral("12:00")));
        QCOMPARE(lcdDimSplit(QString()), std::make_pair(QString(), QString()));
    }

    // The readout in a real window shows what the playhead and the clip under it say, in its
    // texts and its accessibility value.
    void readout_data() {
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("fps");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("value");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The value gives the plain frame number, without the padding or the f of the visible
        // text.
        QTest::newRow("0") << 0.0 << 30.0 << true << "00:00.00" << "000000f" << "00:00.00, frame 0";
        QTest::newRow("1.5") << 1.5 << 30.0 << true << "00:01.50" << "000045f"
                             << "00:01.50, frame 45";
        // 59.996 × 30 is 1799.88, so the frame rounds to 1800 just as the time rounds to 60.00.
        QTest::newRow("59.996") << 59.996 << 30.0 << true << "00:60.00" << "001800f"
                                << "00:60.00, frame 1800";
        QTest::newRow("3600") << 3600.0 << 30.0 << true << "60:00.00" << "108000f"
                              << "60:00.00, frame 108000";
        QTest::newRow("NaN") << nan << 30.0 << true << "00:00.00" << "000000f" << "00:00.00, frame 0";
        QTest::newRow("-1") << -1.0 << 30.0 << true << "00:00.00" << "000000f" << "00:00.00, frame 0";
        QTest::newRow("29.97 fps") << 10.0 << 29.97 << true << "00:10.00" << "000300f"
                                   << "00:10.00, frame 300";
        // Video with rate 0 is counted at 30 frames per second: 2 × 30 is 60. Without video, as in
        // the next row, there is no frame at all and the value is the time alone.
        QTest::newRow("frame rate 0 falls back to 30") << 2.0 << 0.0 << true << "00:02.00"
                                                       << "000060f" << "00:02.00, frame 60";
        QTest::newRow("audio only: no frame") << 1.5 << 0.0 << false << "00:01.50" << ""
                                              << "00:01.50";
    }
    void readout() {
        QFETCH(double, playhead);
        QFETCH(double, fps);
        QFETCH(bool, video);
        QFETCH(QString, time);
        QFETCH(QString, frame);
        QFETCH(QString, value);
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        LcdReadout* readout = window.contentView()->transportBar()->readout();
        QCOMPARE(readout->objectName(), QStringLiteral("lcdReadout"));
        // 4000 s is long enough for the row at 3600 s to have the clip under the playhead, which
        // supplies the frame rate.
        p.setClips({syntheticClip(4000, fps, video)});
        p.setPlayheadGlobal(playhead);
        QCOMPARE(readout->timeText(), time);
        QCOMPARE(readout->frameText(), frame);
        QCOMPARE(accessibleText(readout, QAccessible::Name), QStringLiteral("Playhead time"));
        QCOMPARE(accessibleText(readout, QAccessible::Value), value);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(readout);
        // The two painted texts are no children of their own; a screen reader gets one name and
        // one value.
        QCOMPARE(iface->childCount(), 0);
        // It paints whatever it shows, without failing, and grows with its text.
        QVERIFY(!readout->grab().isNull());
        // Layout reacts to a new size hint later, from the event loop, so the size is polled.
        QTRY_COMPARE(readout->size(), readout->sizeHint());
    }

    void playButtonStates() {
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        PlayPauseButton* button = window.contentView()->transportBar()->playButton();
        QCOMPARE(button->size(), QSize(22, 22));
        // Empty: grey, disabled, and a click does nothing.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->toolTip(), QStringLiteral("Play (Space)"));
        QCOMPARE(accessibleText(button, QAccessible::Name), QStringLiteral("Play"));
        QCOMPARE(accessibleText(button, QAccessible::Description),
                 QStringLiteral("Plays or pauses the timeline"));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(iface->role(), QAccessible::Button);
        QVERIFY(iface->state().disabled);
        const QColor accent = button->palette().color(QPalette::Active, QPalette::Highlight);
        // Grabs the button anew at each call. In the 22 pixel square (4, 11) is half way down near
        // the left edge, on the disc but clear of the symbol in the middle.
        auto discColor = [&] { return button->grab().toImage().pixelColor(4, 11); };
        QVERIFY(discColor() != accent);
        QTest::mouseClick(button, Qt::LeftButton);
        // Assistive tools press through this route, which must be as dead as the mouse while the
        // button is disabled.
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!p.isPlaying());

        p.setClips({syntheticClip(5, 30, true)});
        QVERIFY(button->isEnabled());
        QCOMPARE(discColor(), accent);
        // The clip is marked missing, yet it still gives the timeline a length to play, so the
        // button starts it.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(p.isPlaying());
        QCOMPARE(button->toolTip(), QStringLiteral("Pause (Space)"));
        QCOMPARE(accessibleText(button, QAccessible::Name), QStringLiteral("Pause"));
        QVERIFY(button->showsPause());
        // The accessibility press is a press of the button.
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!p.isPlaying());
        QCOMPARE(accessibleText(button, QAccessible::Name), QStringLiteral("Play"));
        // While a sheet is shown the project ignores the toggle.
        p.setShowCropSheet(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!p.isPlaying());
        p.setShowCropSheet(false);
        // The button never claims Space for itself.
        QVERIFY(button->shortcut().isEmpty());
        // A focused Qt button takes Space as a click, which would compete with the window's
        // command.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }

    // A real clip plays with the button: the readout follows the playhead; the second press
    // pauses and the playhead stays. No audio device is needed.
    void playbackAdvancesReadout() {
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        QVERIFY(w.dropAndWait(m_video));
        TransportBar* bar = window.contentView()->transportBar();
        LcdReadout* readout = bar->readout();
        QCOMPARE(readout->timeText(), QStringLiteral("00:00.00"));
        QCOMPARE(readout->frameText(), QStringLiteral("000000f"));
        QTest::mouseClick(bar->playButton(), Qt::LeftButton);
        QVERIFY(p.isPlaying());
        // Playback runs in real time and may start slowly, so the playhead is polled for up to 10
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(p.playheadGlobal() > 0.5, 10000);
        QTest::mouseClick(bar->playButton(), Qt::LeftButton);
        QVERIFY(!p.isPlaying());
        // Taken after the pause, so readout and playhead can be compared exactly; if playback went
        // on in the background, the check after 300 ms would differ.
        const double stopped = p.playheadGlobal();
        QCOMPARE(readout->timeText(), ContentView::formatLCDTimecode(stopped));
        QCOMPARE(readout->frameNumber(), lcdFrameNumber(stopped, 30));
        QVERIFY(readout->frameNumber() > 0);
        QTest::qWait(300);
        QCOMPARE(p.playheadGlobal(), stopped);
        // A seek moves the readout too.
        p.setPlayheadGlobal(2.5);
        QCOMPARE(readout->timeText(), QStringLiteral("00:02.50"));
        QCOMPARE(accessibleText(readout, QAccessible::Value), QStringLiteral("00:02.50, frame 75"));
        // Played to the end: the project stops, and the next press starts from 0 again.
        QTest::mouseClick(bar->playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!p.isPlaying(), 10000);
        // The clip is 4 s long; 3.5 leaves room for where the player reports its last position.
        QVERIFY(p.playheadGlobal() > 3.5);
        QTest::mouseClick(bar->playButton(), Qt::LeftButton);
        QVERIFY(p.isPlaying());
        // An upper bound instead of 0, since playback may already have moved on; a press that did
        // not rewind would leave the playhead near 4.
        QVERIFY(p.playheadGlobal() < 1.0);
        QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    }

    // Space plays and pauses through the window's one Space command (the Clip menu's
    // "Play / Pause"), never through a shortcut of the button.
    void spaceTogglesPlayback() {
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        if (!spaceAction(&window))
            QSKIP("this window has no Space command yet (it comes with the Clip menu)");
        // A window's shortcuts fire only while it is active, so a key sent before activation would
        // prove nothing.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Space); // empty project: nothing happens
        QVERIFY(!p.isPlaying());
        QVERIFY(w.dropAndWait(m_video));
        QTest::keyClick(&window, Qt::Key_Space);
        QVERIFY(p.isPlaying());
        LcdReadout* readout = window.contentView()->transportBar()->readout();
        QTRY_VERIFY_WITH_TIMEOUT(readout->timeText() != QStringLiteral("00:00.00"), 10000);
        QTest::keyClick(&window, Qt::Key_Space);
        QVERIFY(!p.isPlaying());
    }

    void zoomButtons_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("expected");
        // One step multiplies or divides by 1.4, and the result is held between 0.25 and 12: 10 ×
        // 1.4 is 14 and becomes 12, 0.3 / 1.4 is about 0.214 and becomes 0.25.
        QTest::newRow("in") << 1.0 << "zoomInButton" << 1.4;
        QTest::newRow("out") << 1.0 << "zoomOutButton" << 1.0 / 1.4;
        QTest::newRow("in at 10 clamps to 12") << 10.0 << "zoomInButton" << 12.0;
        QTest::newRow("in at 12 stays") << 12.0 << "zoomInButton" << 12.0;
        QTest::newRow("out at 0.3 clamps to 0.25") << 0.3 << "zoomOutButton" << 0.25;
        QTest::newRow("out at 0.25 stays") << 0.25 << "zoomOutButton" << 0.25;
        QTest::newRow("fit from 7") << 7.0 << "zoomFitButton" << 1.0;
        QTest::newRow("fit from 0.25") << 0.25 << "zoomFitButton" << 1.0;
    }
    void zoomButtons() {
        QFETCH(double, from);
        QFETCH(QString, button);
        QFETCH(double, expected);
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        p.setZoomFactor(from);
        // Found by object name; findChild gives null for an unknown name, so b is checked before
        // use.
        auto* b = window.contentView()->transportBar()->findChild<QAbstractButton*>(button);
        QVERIFY(b);
        QVERIFY(b->isEnabled()); // never disabled, not even without clips
        QTest::mouseClick(b, Qt::LeftButton);
        // The fuzzy comparison allows for rounding in 1 / 1.4. It is relative and would not work
        // for 0, which no row expects.
        QVERIFY(qFuzzyCompare(p.zoomFactor(), expected));
    }

    void zoomButtonTexts() {
        Project p;
        TransportBar bar(p);
        QCOMPARE(bar.zoomOutButton()->toolTip(), QStringLiteral("Zoom Out (Ctrl+\u2212)"));
        QCOMPARE(bar.fitButton()->toolTip(), QStringLiteral("Zoom to Fit (Ctrl+0)"));
        QCOMPARE(bar.zoomInButton()->toolTip(), QStringLiteral("Zoom In (Ctrl+=)"));
        QCOMPARE(accessibleText(bar.zoomOutButton(), QAccessible::Name), QStringLiteral("Zoom Out"));
        QCOMPARE(accessibleText(bar.zoomInButton(), QAccessible::Name), QStringLiteral("Zoom In"));
        QCOMPARE(accessibleText(bar.fitButton(), QAccessible::Name), QStringLiteral("Fit"));
        QCOMPARE(bar.objectName(), QStringLiteral("transportBar"));
        // Row order: button, readout, space, zoom capsule.
        bar.resize(600, bar.sizeHint().height());
        bar.show();
        // Positions are only final once the shown bar has been laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(bar.playButton()->x() < bar.readout()->x());
        // The zoom button sits inside the capsule, so its own x() would count from there; mapTo
        // turns it into a position in the bar.
        QVERIFY(bar.readout()->geometry().right() < bar.zoomOutButton()->mapTo(&bar, QPoint()).x());
        QCOMPARE(bar.playButton()->x(), 14);
        // The zoom shortcuts belong to the View menu: none are registered here.
        for (QAbstractButton* b : bar.findChildren<QAbstractButton*>())
            QVERIFY(b->shortcut().isEmpty());
        QVERIFY(bar.findChildren<QAction*>().isEmpty());
    }

    // The footer card now holds the transport row above the timeline, and the project knows
    // its full height.
    void footerHoldsTheRow() {
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        ContentView* view = window.contentView();
        // The cast gives both sides the same pointer type, which QCOMPARE needs.
        QCOMPARE(view->footerCard()->transportRow(), static_cast<QWidget*>(view->transportBar()));
        // bottom() is the bar's last pixel row, so a timeline starting right below it passes.
        // mapTo gives the timeline's position in the card even if it sits deeper inside.
        QVERIFY(view->transportBar()->geometry().bottom() <
                view->footerCard()->timeline()->mapTo(view->footerCard(), QPoint()).y() + 1);
        // The height reaches the project through layout, so it is polled before the range is
        // checked: between 252 and 322.
        QTRY_COMPARE(p.footerHeight(), double(view->footerCard()->height()));
        QVERIFY(p.footerHeight() > 282 - 30 && p.footerHeight() < 282 + 40);
    }
};

QTEST_MAIN(TestTransportBar)
#include "tst_transport_bar.moc"
