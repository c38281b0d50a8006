#pragma once
// Player: plays a composition. A decode thread keeps a small queue of pictures ahead of the
// clock; another fills the sound ring; the main thread shows the picture whose time has come.
//
// The clock is, in order: the one given in the options (tests drive it), the sound reaching
// the audio device (the master clock when a device opens), or a monotonic timer (no device,
// no audio tracks), so playback never stalls for want of sound. Play (right after a seek, say)
// starts the clock (and the sound) once the picture it starts from shows and the next few are
// decoded (within half a second), so that playback does not begin behind; a given clock is
// followed as it is.
//
// Seeks are exact (the latest picture at or before the time) and carry a generation: the
// newest seek wins at the next frame decoded, and nothing decoded is thrown away: the decode
// goes on from there when it can, its frames stay cached, and a picture finished for an older
// seek still shows when it lies on the near side of the newest one. While paused seeks follow
// one another closely (a drag of the playhead that outruns the decoder), a picture at hand is
// shown at least every few tens of milliseconds until the exact one is in: a cached frame, the
// frame being decoded, or a keyframe, always on the side the drag comes from (at or before the
// pointer in a forward drag, at or after it in a backward one), never ahead of it.
// The decode thread keeps the frames it decodes around the position in a bounded cache, at the
// size the pictures are shown; while paused it decodes more of them around the playhead: behind
// it (from the keyframe before) when the seeks step back, so that steps back are answered
// without decoding, else ahead of it, so that steps forward are, and a play that follows starts
// from decoded pictures with the decoder standing after them. The pictures are the same frames
// either way.
// While playing, periodicTime is sent every 1/30 s of media time and playedToEnd once when the
// end is reached; the player then pauses there.
//
// Thread-safety: a Player belongs to the main thread; every public function and every signal
// is on that thread. The worker threads see only their own readers and the locked queues.
// Failures never throw: unreadable media plays as black and silence.
#include "av/composition.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace av {

class AudioOutput;
struct VideoFrame;

// A source of time for playback. Only differences of seconds() matter; it must not go back.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    virtual double seconds() const = 0;
};

struct PlayerOptions {
    // When set, playback follows this clock and plays no sound.
    std::shared_ptr<PlaybackClock> clock;
    // False: no audio device is tried (the monotonic timer is the clock).
    bool audio = true;
    // Bytes of decoded frames and pictures kept around the position; 0 keeps none.
    qint64 frameCacheBytes = qint64(192) << 20;
};

class Player : public QObject {
    Q_OBJECT
public:
    static constexpr double kPeriodicInterval = 20.0 / kTimescale; // 1/30 s

    explicit Player(Composition composition,
                    std::optional<VideoComposition> videoComposition = std::nullopt,
                    PlayerOptions options = {}, QObject* parent = nullptr);
    ~Player() override;

    void play();
    void pause();
    // 1 while playing, 0 while paused.
    double rate() const { return m_playing ? 1.0 : 0.0; }

    // Exact seek to `seconds` (rounded to 1/600 s, held within [0, duration]); the current
    // time is the target at once, the picture follows when decoded.
    void seek(double seconds);

    double currentTime() const;
    double duration() const { return m_duration; }

    // The picture on screen; null before the first one is decoded.
    QImage currentFrame() const { return m_current; }
    // The composition times at which that picture starts and the next one would; both 0 before
    // the first picture.
    double currentFrameStart() const { return m_currentStart; }
    double currentFrameEnd() const { return m_currentEnd; }

    // Pictures are made to fit `size` (scaled down, aspect kept), as large as they are shown;
    // an empty size, the default, makes them full size. A paused picture is made again.
    void setPictureLimit(QSize size);

    // True when the audio device drives the clock.
    bool isAudioClock() const { return m_audioClock; }

    struct Stats {
        qint64 shown = 0;   // pictures put on screen
        qint64 dropped = 0; // pictures decoded too late to be shown
    };
    Stats stats() const;

    // True while one of the signals below is being delivered: an owner that lets go of the
    // player from inside a handler must delete it later, not at once.
    bool isEmitting() const { return m_emitting > 0; }

signals:
    void periodicTime(double seconds);
    void playedToEnd();
    void frameChanged();

private:
    struct Queued;
    void videoLoop();
    bool onNearSide(const VideoFrame& frame) const;
    void audioLoop();
    void onTick();
    void present(double position);
    double clockNow() const;
    void anchor(double media);
    void settle();
    void startClock();

    Composition m_composition;
    std::optional<VideoComposition> m_videoComposition;
    PlayerOptions m_options;
    double m_duration = 0;

    // Main thread.
    bool m_playing = false;
    double m_anchorMedia = 0;
    double m_anchorClock = 0;
    double m_nextPeriodic = 0;
    QImage m_current;
    double m_currentStart = 0;
    double m_currentEnd = 0;
    int m_dragDirection = 0; // of the last seek against the one before: 1, -1, 0 at first
    QTimer m_tick;
    QElapsedTimer m_monotonic;
    AudioOutput* m_audio = nullptr;
    bool m_audioTried = false;
    bool m_audioClock = false;
    bool m_awaitingPicture = true; // no picture of the latest seek has shown yet
    bool m_startPending = false;   // playing, the clock waiting for that picture
    quint64 m_startToken = 0;
    qint64 m_shown = 0;
    int m_emitting = 0;

    // Shared with the workers.
    mutable std::mutex m_mutex;
    std::condition_variable m_videoWake;
    std::condition_variable m_audioWake;
    std::atomic<quint64> m_generation{1};
    std::atomic<quint64> m_abandonBelow{0}; // raised when the player goes: work stops mid-decode
    std::atomic<bool> m_paused{true};
    int64_t m_seekTarget = 0;
    bool m_fillWanted = false; // the cache around the paused playhead is still to be filled
    int64_t m_fillAt = 0;      // that playhead: the last seek's target or where play paused
    QSize m_pictureLimit;
    bool m_limitChanged = false;
    QSize m_limitShown; // main thread: the limit last asked for
    std::deque<std::unique_ptr<Queued>> m_queue;
    std::unique_ptr<Queued> m_still; // paused: a picture at hand, or one of an older seek
    int64_t m_lastSeekTicks = -1;
    int m_seekDirection = 0;
    bool m_smallStepBack = false; // the latest seek went back a few frames from the playhead
    std::atomic<qint64> m_lastSeekNs{0};    // when the latest seek came, on m_monotonic
    std::atomic<qint64> m_seekGapNs{-1};    // the time since the seek before it; -1: none
    std::atomic<qint64> m_lastPictureNs{0}; // when the decode thread last gave a paused picture
    std::atomic<double> m_shownStart{-1};   // currentFrameStart(), for the decode thread
    bool m_videoEnded = false;
    bool m_stop = false;
    bool m_audioWanted = false; // the audio worker fills the ring
    std::atomic<double> m_hint{-1e300};
    std::atomic<qint64> m_dropped{0};
    std::thread m_videoThread;
    std::thread m_audioThread;
};

} // namespace av
