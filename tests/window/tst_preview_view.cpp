// The preview widget driven the way the window drives it, with a test clock: rebuilds only on
// a new token (and once after a trim preview), exact clamped seeks, drift seeks while paused,
// play and pause, time reports only while playing, one end report, the trim preview's source
// frames, stale rebuilds dropped, and the aspect-fitted picture on black.
#include "support/numbered_fixture.h"
#include "window/preview_view.h"

#include <QTest>

namespace {

// Time stands still until a test calls advance(), so player positions can be compared exactly and
// real delays in the test run do not shift them. The test and the view share one instance through
// a shared_ptr.
class ManualClock : public av::PlaybackClock {
public:
    double seconds() const override { return m_seconds; }
    void advance(double s) { m_seconds += s; }

private:
    double m_seconds = 0;
};

// Places the source range in..out at start on the timeline. Every call makes a fresh id, so two
// lists from clipsA() describe the same cut but do not carry equal ids.
Clip videoClip(const QString& path, double start, double in, double out) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(path);
    c.hasVideo = true;
    c.inSeconds = in;
    c.outSeconds = out;
    c.startOnTimeline = start;
    c.naturalSize = QSizeF(numbered::kWidth, numbered::kHeight);
    return c;
}

// Sends a time through ticks and back, giving the value a player can really land on. Expected seek
// results that may fall between two ticks are compared in this form.
double onTicks(double seconds) {
    return av::secondsFromTicks(av::ticksFromSeconds(seconds));
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a matching _data slot exists. The
// two videos are made once and shared; everything else is built afresh in each test, so the tests
// do not depend on their order.
class TestPreviewView : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_a, m_b;

    // What the window would do with the callbacks.
    struct Window {
        // The callbacks write here through a reference, so a Window must outlive its view; the
        // tests declare it first for that reason. A null player is recorded too. The stored
        // pointers keep replaced players alive, so a new player cannot reuse an old address and
        // pass for the same one.
        QList<double> times;
        int ends = 0;
        QList<std::shared_ptr<av::Player>> players;
    };

    // Builds a complete set of inputs for one update. Tests that need a trim state or an aspect
    // set it on the returned copy before handing it to the view.
    PreviewInputs inputs(Window& w, qint64 token, double playhead, bool playing,
                         QList<Clip> clips) {
        PreviewInputs in;
        in.clips = std::move(clips);
        in.compositionToken = token;
        in.playheadGlobal = playhead;
        in.isPlaying = playing;
        in.onTimeUpdate = [&w](double t) { w.times << t; };
        in.onPlaybackEnded = [&w] { ++w.ends; };
        in.onPlayerReady = [&w](std::shared_ptr<av::Player> p) { w.players << p; };
        return in;
    }
    // Two seconds from the start of the first video. Timeline time equals source time here, so a
    // playhead of 0.7 s shows source frame 21 at 30 frames per second.
    QList<Clip> clipsA() const { return {videoClip(m_a, 0, 0, 2)}; }

    // A view whose first update (token 0) has landed a composition player.
    std::unique_ptr<PreviewView> landed(Window& w, std::shared_ptr<ManualClock> clock,
                                        double playhead = 0.5, bool playing = false) {
        auto view = std::make_unique<PreviewView>();
        // Comes before the first update, so that the player built by it already runs on the test
        // clock.
        view->setPlayerOptions({clock, false});
        view->updateView(inputs(w, 0, playhead, playing, clipsA()));
        // The player may arrive after updateView returns, so the event loop has to run. After 10 s
        // without one the helper returns null, and each caller checks that before going on.
        if (!QTest::qWaitFor([&] { return view->player() != nullptr; }, 10000))
            return nullptr;
        return view;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_a = numbered::makeVideo(m_dir, "a.mp4", 3, 30, 30, 2);
        m_b = numbered::makeVideo(m_dir, "b.mp4", 3, 30, 30, 0);
        // A failure here makes Qt Test skip the other tests, so they can rely on both paths.
        QVERIFY(!m_a.isEmpty() && !m_b.isEmpty());
    }

    void firstUpdateRebuildsSeeksAndPlays_data() {
        QTest::addColumn<bool>("playing");
        QTest::newRow("paused") << false;
        QTest::newRow("playing") << true;
    }
    void firstUpdateRebuildsSeeksAndPlays() {
        QFETCH(bool, playing);
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock, 0.7, playing);
        QVERIFY(view);
        QCOMPARE(w.players.size(), 1);
        QCOMPARE(w.players[0], view->player());
        // Holds for the playing row as well, because the clock has not moved since playback began.
        QCOMPARE(view->player()->currentTime(), 0.7);
        QCOMPARE(view->player()->rate(), playing ? 1.0 : 0.0);
        // The position is right at once, but the decoded frame may come later, so it is polled.
        // 0.7 * 30 = 21.
        QTRY_COMPARE(numbered::frameNumber(view->player()->currentFrame()), 21);
    }

    void emptyProjectReportsNoPlayer() {
        Window w;
        PreviewView view;
        // With no clips there is nothing to wait for: the null player is reported before
        // updateView returns, as the checks below run without the event loop.
        view.updateView(inputs(w, 0, 0, false, {}));
        QCOMPARE(w.players.size(), 1);
        QVERIFY(!w.players[0]);
        QVERIFY(!view.player());
    }

    void rebuildsOnlyOnANewToken() {
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock);
        QVERIFY(view);
        const auto first = view->player();
        for (int i = 0; i < 3; ++i) {
            // Each clip list has new ids, and the play state flips back and forth, yet the token
            // stays 0. Only the token may decide on a rebuild.
            view->updateView(inputs(w, 0, 0.5, false, clipsA()));
            view->updateView(inputs(w, 0, 0.5, true, clipsA()));
            view->updateView(inputs(w, 0, 0.5, false, clipsA()));
        }
        // Leaves time for a wrongly started rebuild to land before the count is checked.
        QTest::qWait(300);
        QCOMPARE(w.players.size(), 1);
        QCOMPARE(view->player(), first);
        view->updateView(inputs(w, 1, 0.5, false, {videoClip(m_b, 0, 0, 2)}));
        QTRY_COMPARE(w.players.size(), 2);
        QVERIFY(view->player() != first);
        QTRY_COMPARE(numbered::frameNumber(view->player()->currentFrame()), 15);
    }

    void driftWhilePaused_data() {
        QTest::addColumn<double>("delta");
        QTest::addColumn<bool>("seeks");
        QTest::newRow("0.06 s away") << 0.06 << true;
        QTest::newRow("0.06 s behind") << -0.06 << true;
        // The limit itself does not seek. In doubles 1.05 - 1.0 comes out a hair above 0.05, so
        // this row also covers rounding at the edge.
        QTest::newRow("0.05 s away") << 0.05 << false;
        QTest::newRow("0.01 s away") << 0.01 << false;
    }
    void driftWhilePaused() {
        QFETCH(double, delta);
        QFETCH(bool, seeks);
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock, 1.0);
        QVERIFY(view);
        view->updateView(inputs(w, 0, 1.0 + delta, false, clipsA()));
        // Without a seek the player stays at exactly 1.0. With one it lands on the tick nearest to
        // the playhead, for example 1.06 or 0.94.
        QCOMPARE(view->player()->currentTime(), seeks ? onTicks(1.0 + delta) : 1.0);
    }

    void noSeekWhilePlaying() {
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock, 0.5, true);
        QVERIFY(view);
        // The playhead is 1.2 s ahead, far beyond what would cause a seek while paused.
        view->updateView(inputs(w, 0, 1.7, true, clipsA()));
        QCOMPARE(view->player()->currentTime(), 0.5);
        clock->advance(0.2);
        view->updateView(inputs(w, 0, 0.0, true, clipsA()));
        // 0.5 plus the 0.2 s on the clock. The playhead of 0.0 passed in just before must not pull
        // the player back.
        QVERIFY(std::abs(view->player()->currentTime() - 0.7) < 1e-9);
    }

    void playAndPause() {
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock, 0.5);
        QVERIFY(view);
        // On: plays from where the player is, whatever the playhead says.
        view->updateView(inputs(w, 0, 0.9, true, clipsA()));
        QCOMPARE(view->player()->rate(), 1.0);
        QCOMPARE(view->player()->currentTime(), 0.5);
        clock->advance(0.2);
        QVERIFY(std::abs(view->player()->currentTime() - 0.7) < 1e-9);
        // Off: pause, then an exact seek to the playhead.
        view->updateView(inputs(w, 0, 0.65, false, clipsA()));
        QCOMPARE(view->player()->rate(), 0.0);
        QCOMPARE(view->player()->currentTime(), 0.65);
        // 0.65 * 30 = 19.5, and frame 19 is on screen until frame 20 begins.
        QTRY_COMPARE(numbered::frameNumber(view->player()->currentFrame()), 19);
    }

    void seeksAreClamped_data() {
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("lands");
        // The clip is 2 s long and seeks stop 1 ms short of its end, at 1.999, where the last
        // frame is still showing.
        QTest::newRow("past the end") << 99.0 << onTicks(2.0 - 0.001);
        QTest::newRow("negative") << -4.0 << 0.0;
        // NaN compares false with everything, so std::clamp alone would hand it back unchanged;
        // the expected landing place is the start.
        QTest::newRow("not a number") << std::nan("") << 0.0;
    }
    void seeksAreClamped() {
        QFETCH(double, playhead);
        QFETCH(double, lands);
        Window w;
        auto clock = std::make_shared<ManualClock>();
        // The playhead goes in with the first update, so this covers the seek made when a new
        // player lands.
        auto view = landed(w, clock, playhead);
        QVERIFY(view);
        QCOMPARE(view->player()->currentTime(), lands);
        QVERIFY(lands <= view->player()->duration());
    }

    void timeReportsOnlyWhilePlayingAndOneEnd() {
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock, 1.0);
        QVERIFY(view);
        clock->advance(0.5);
        // Real time for a report to slip out, although the clock has already moved by half a
        // second.
        QTest::qWait(60);
        QVERIFY(w.times.isEmpty()); // a paused player never moves the playhead
        view->updateView(inputs(w, 0, 1.0, true, clipsA()));
        for (int i = 1; i <= 6; ++i) {
            clock->advance(1.0 / 30);
            // Each step waits for its own report before the clock moves again; otherwise two steps
            // could merge into one report and the count below would be short.
            QTRY_VERIFY(!w.times.isEmpty() && std::abs(w.times.last() - (1.0 + i / 30.0)) < 1e-6);
        }
        QCOMPARE(w.times.size(), 7); // the start, then one per 1/30 s
        for (int i = 1; i < w.times.size(); ++i)
            QVERIFY(w.times[i] > w.times[i - 1]);
        // Playback stands at 1.2 s, so this jump runs far past the end at 2 s.
        clock->advance(3);
        QTRY_COMPARE(w.ends, 1);
        QCOMPARE(view->player()->rate(), 0.0);
        // More clock time after the end must not bring a second report.
        clock->advance(3);
        QTest::qWait(60);
        QCOMPARE(w.ends, 1);
    }

    void trimPreviewShowsSourceFrames() {
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock, 0.5);
        QVERIFY(view);
        const auto composition = view->player();

        PreviewInputs in = inputs(w, 0, 0.5, false, clipsA());
        in.trimPreview = TrimPreviewState{QUrl::fromLocalFile(m_b), 1.0};
        view->updateView(in);
        // No waiting here: the trim player replaces the composition's within updateView.
        QCOMPARE(w.players.size(), 2);
        const auto trim = view->player();
        QVERIFY(trim != composition);
        // The time in the trim state counts in the source file: 1.0 * 30 = 30. The playhead of 0.5
        // would give 15.
        QTRY_COMPARE(numbered::frameNumber(trim->currentFrame()), 30);

        // Same file: only a seek; token, play state and drift are ignored.
        in = inputs(w, 7, 0.0, true, clipsA());
        in.trimPreview = TrimPreviewState{QUrl::fromLocalFile(m_b), 1.5};
        view->updateView(in);
        QCOMPARE(view->player(), trim);
        QCOMPARE(trim->rate(), 0.0);
        QTRY_COMPARE(numbered::frameNumber(trim->currentFrame()), 45);
        QCOMPARE(w.players.size(), 2);

        // Another file: a new player.
        in.trimPreview = TrimPreviewState{QUrl::fromLocalFile(m_a), 0.5};
        in.isPlaying = false;
        view->updateView(in);
        QCOMPARE(w.players.size(), 3);
        QTRY_COMPARE(numbered::frameNumber(view->player()->currentFrame()), 15);

        // The first update without a trim state rebuilds, token unchanged.
        in = inputs(w, 7, 0.4, false, clipsA());
        view->updateView(in);
        QTRY_COMPARE(w.players.size(), 4);
        QTRY_COMPARE(numbered::frameNumber(view->player()->currentFrame()), 12);
        // The length of the cut clip, which shows that the composition is back on screen.
        QCOMPARE(view->player()->duration(), 2.0);
    }

    void emptiedClipListDropsThePlayer() {
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock);
        QVERIFY(view);
        view->updateView(inputs(w, 1, 0.5, false, {}));
        // Checked without running the event loop, so the old player has to go during the update
        // itself.
        QVERIFY(!view->player());
        QCOMPARE(w.players.size(), 2);
        QVERIFY(!w.players.last());
    }

    void staleRebuildIsDropped() {
        // A newer token with no clips: the older build must not land afterwards.
        Window w;
        auto clock = std::make_shared<ManualClock>();
        PreviewView view;
        view.setPlayerOptions({clock, false});
        view.updateView(inputs(w, 1, 0.5, false, clipsA()));
        view.updateView(inputs(w, 2, 0.5, false, {}));
        // Ample time for the first build to finish and try to land.
        QTest::qWait(1500);
        // The first build may have landed before the newer token came (a fast machine builds
        // it at once); nothing lands after it.
        QVERIFY(!view.player());
        QVERIFY(!w.players.isEmpty() && w.players.size() <= 2);
        QVERIFY(!w.players.last());

        // A trim preview that starts while a build runs stays on screen.
        Window t;
        PreviewView trimView;
        trimView.setPlayerOptions({clock, false});
        trimView.updateView(inputs(t, 1, 0.5, false, clipsA()));
        PreviewInputs in = inputs(t, 1, 0.5, false, clipsA());
        in.trimPreview = TrimPreviewState{QUrl::fromLocalFile(m_b), 1.0};
        trimView.updateView(in);
        QTest::qWait(1500);
        QVERIFY(!t.players.isEmpty() && t.players.size() <= 2);
        QCOMPARE(trimView.player(), t.players.last());
        // Frame 30 belongs to the trim time of 1.0; a composition landing late would show frame 15
        // for its playhead of 0.5.
        QTRY_COMPARE(numbered::frameNumber(trimView.player()->currentFrame()), 30);
    }

    void aspectFit_data() {
        QTest::addColumn<QRectF>("view");
        QTest::addColumn<double>("aspect"); // 0 stands for none
        QTest::addColumn<QRectF>("picture");
        const QRectF wide(0, 0, 400, 200);
        QTest::newRow("no aspect fills the view") << wide << 0.0 << wide;
        QTest::newRow("negative aspect fills the view") << wide << -1.0 << wide;
        // The height limits: 200 * 9 / 16 = 112.5 wide, with (400 - 112.5) / 2 = 143.75 left on
        // each side.
        QTest::newRow("portrait clip in a wide view")
            << wide << 9.0 / 16 << QRectF(143.75, 0, 112.5, 200);
        // The width limits: 400 / 4 = 100 high, with 50 above and below.
        QTest::newRow("wider clip than the view") << wide << 4.0 << QRectF(0, 50, 400, 100);
        QTest::newRow("same aspect") << wide << 2.0 << wide;
        // The view's own origin is kept: the picture is 50 high, so its top is 20 + 25 = 45.
        QTest::newRow("offset view") << QRectF(10, 20, 100, 100) << 2.0 << QRectF(10, 45, 100, 50);
        // A view without width comes back unchanged.
        QTest::newRow("empty view") << QRectF(0, 0, 0, 100) << 2.0 << QRectF(0, 0, 0, 100);
    }
    void aspectFit() {
        QFETCH(QRectF, view);
        QFETCH(double, aspect);
        QFETCH(QRectF, picture);
        // The table column holds plain doubles, so 0 is turned into an empty optional here. The -1
        // row goes through as a real value and tests that case separately.
        const std::optional<double> a = aspect == 0 ? std::nullopt : std::optional<double>(aspect);
        QCOMPARE(PreviewView::aspectFitRect(view, a), picture);
    }

    void paintsThePictureAspectFittedOnBlack() {
        Window w;
        auto clock = std::make_shared<ManualClock>();
        auto view = landed(w, clock, 1.0);
        QVERIFY(view);
        view->resize(400, 200);
        PreviewInputs in = inputs(w, 0, 1.0, false, clipsA());
        in.currentAspect = 9.0 / 16;
        view->updateView(in);
        QCOMPARE(view->pictureRect(), QRectF(143.75, 0, 112.5, 200));
        QTRY_COMPARE(numbered::frameNumber(view->player()->currentFrame()), 30);
        const QImage shot = view->grab().toImage();
        // The bars cover x from 0 to 143.75 and from 256.25 to 400, so both sampled points lie
        // well inside them.
        QCOMPARE(qGray(shot.pixel(20, 100)), 0);
        QCOMPARE(qGray(shot.pixel(380, 100)), 0);
        // Frame 30: left half digit 14, right half digit 1; stretched into the centre.
        QCOMPARE(numbered::frameNumber(shot.copy(144, 0, 112, 200)), 30);
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPreviewView)
#include "tst_preview_view.moc"
