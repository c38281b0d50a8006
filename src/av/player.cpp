#include "av/player.h"

#include "av/audio_output.h"
#include "av/composition_reader.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace av {

namespace {
constexpr size_t kQueueFrames = 4;
constexpr int kAudioChunkFrames = 1024;
constexpr int kTickMs = 4;
constexpr double kNoHint = -std::numeric_limits<double>::infinity();
// Paused seeks this close after one another are a drag: a picture at hand is shown while the
// exact one is decoded, at least every kPictureGapNs while the seeks keep coming (and for
// kMovingNs after the last one).
constexpr qint64 kDragGapNs = 100'000'000;
constexpr qint64 kMovingNs = 50'000'000;
constexpr qint64 kPictureGapNs = 25'000'000;
// Seeks of a drag closer together than this step through the frames between them.
constexpr int64_t kSmallStepTicks = kTimescale / 4;
// Playback right after a seek starts its clock once the first picture shows and this many are
// decoded (a decoder just positioned takes a few frames to reach its full pace), or after
// kStartWaitMs whatever the pictures.
constexpr size_t kStartQueued = 3;
constexpr int kStartWaitMs = 500;
// While paused, the cache is filled around the playhead: behind it, by a little more than a
// keyframe interval of common video, when the seeks step back (a drag backward, a step of a
// few frames back), so that the next step needs no decoding; otherwise one second ahead, as
// playing would go, so that a play that follows finds its first pictures decoded and the
// decoder standing after them, not back at an earlier keyframe.
constexpr int64_t kFillBehindTicks = 5 * kTimescale / 2;
constexpr int64_t kFillAheadTicks = kTimescale;

// Counts signal deliveries in progress. It is a depth and not a flag because a handler may call
// play(), which emits again from its own onTick(); the inner guard must not end the outer one's
// count.
struct Emitting {
    explicit Emitting(int& depth) : m_depth(depth) { ++m_depth; }
    ~Emitting() { --m_depth; }
    int& m_depth;
};
} // namespace

// A picture stays at the front after it is shown, until the next one is due; `shown` then keeps it
// from being sent twice or counted as dropped.
struct Player::Queued {
    VideoFrame frame;
    quint64 generation = 0;
    bool shown = false;
};

Player::Player(Composition composition, std::optional<VideoComposition> videoComposition,
               PlayerOptions options, QObject* parent)
    : QObject(parent), m_composition(std::move(composition)),
      m_videoComposition(std::move(videoComposition)), m_options(std::move(options)) {
    m_duration = secondsFromTicks(std::max<int64_t>(0, m_composition.duration()));
    m_monotonic.start();
    m_hint = kNoHint;
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &Player::onTick);
    // Started last, since the loop reads the members set above. m_generation begins at 1 and the
    // loop's own number at 0, so it decodes the picture at time zero without a call to seek().
    m_videoThread = std::thread([this] { videoLoop(); });
}

Player::~Player() {
    {
        // Set under the lock: a worker that has just tested its wait condition would otherwise
        // miss the notification and sleep through join().
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    // Both interrupt callbacks now return true: audio on any change of generation, video on
    // m_abandonBelow, so that join() need not sit through a long decode.
    m_generation++;
    m_abandonBelow = std::numeric_limits<quint64>::max();
    m_videoWake.notify_all();
    m_audioWake.notify_all();
    if (m_audio)
        m_audio->ring().setSpaceCallback({});
    if (m_videoThread.joinable())
        m_videoThread.join();
    if (m_audioThread.joinable())
        m_audioThread.join();
}

double Player::clockNow() const {
    if (m_options.clock)
        return m_options.clock->seconds();
    if (m_audioClock)
        return m_audio->playedSeconds();
    return double(m_monotonic.nsecsElapsed()) / 1e9;
}

void Player::anchor(double media) {
    m_anchorMedia = media;
    m_anchorClock = clockNow();
}

double Player::currentTime() const {
    if (!m_playing || m_startPending)
        return m_anchorMedia;
    return std::clamp(m_anchorMedia + (clockNow() - m_anchorClock), m_anchorMedia, m_duration);
}

Player::Stats Player::stats() const {
    Stats s;
    s.shown = m_shown;
    s.dropped = m_dropped.load();
    return s;
}

void Player::play() {
    if (m_playing)
        return;
    const bool hasAudio = !m_composition.tracksOf(MediaType::audio).isEmpty();
    if (!m_audioTried && !m_options.clock && m_options.audio && hasAudio) {
        m_audioTried = true;
        m_audio = new AudioOutput(this);
        if (m_audio->start()) {
            m_audioClock = true;
            m_audio->ring().setSpaceCallback([this] { m_audioWake.notify_one(); });
            {
                std::lock_guard lock(m_mutex);
                m_audioWanted = true;
            }
            m_audioThread = std::thread([this] { audioLoop(); });
        } else {
            // No device: the monotonic timer keeps time and nothing waits for sound.
            delete m_audio;
            m_audio = nullptr;
        }
    }
    m_playing = true;
    m_paused = false;
    bool primed = false;
    {
        std::lock_guard lock(m_mutex);
        m_still.reset();
        primed = m_queue.size() >= kStartQueued || m_videoEnded;
    }
    m_videoWake.notify_all(); // a cache fill in progress gives way to reading ahead
    // Right after a seek the picture to start from may still be decoding, and the pictures
    // after it may not be decoded yet: the clock (and the sound) start once it shows and a few
    // follow it, so that playback does not begin behind. A given clock is followed as it is.
    if ((m_awaitingPicture || !primed) && !m_options.clock) {
        m_startPending = true;
        // Should the picture never come, playback starts all the same.
        const quint64 token = ++m_startToken;
        QTimer::singleShot(kStartWaitMs, this, [this, token] {
            if (m_playing && m_startPending && token == m_startToken)
                startClock();
        });
        return;
    }
    startClock();
}

void Player::startClock() {
    m_startPending = false;
    if (m_audio)
        m_audio->resume();
    anchor(m_anchorMedia);
    m_nextPeriodic = m_anchorMedia;
    m_tick.start();
    onTick();
}

void Player::pause() {
    if (!m_playing)
        return;
    if (m_startPending) {
        // The clock never started: nothing played.
        m_startPending = false;
        m_playing = false;
        m_hint = kNoHint;
        settle();
        return;
    }
    const double now = currentTime();
    m_playing = false;
    m_tick.stop();
    m_hint = kNoHint;
    if (m_audio)
        m_audio->suspend();
    anchor(now);
    settle();
}

// Paused: the decode thread may fill the cache around where playback stopped.
void Player::settle() {
    {
        std::lock_guard lock(m_mutex);
        m_paused = true;
        m_fillWanted = true;
        m_fillAt = ticksFromSeconds(m_anchorMedia);
    }
    m_videoWake.notify_all();
}

void Player::setPictureLimit(QSize size) {
    if (!size.isValid() || size.isEmpty())
        size = QSize();
    if (size == m_limitShown)
        return;
    m_limitShown = size;
    {
        std::lock_guard lock(m_mutex);
        m_pictureLimit = size;
        m_limitChanged = true;
    }
    // The picture on screen is made again at the new size.
    if (!m_playing && !m_current.isNull())
        seek(m_anchorMedia);
    else
        m_videoWake.notify_all();
}

void Player::seek(double seconds) {
    const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, m_duration) : 0.0;
    const int64_t ticks = ticksFromSeconds(clamped);
    const qint64 now = m_monotonic.nsecsElapsed();
    const int64_t from = ticksFromSeconds(currentTime());
    {
        std::lock_guard lock(m_mutex);
        m_smallStepBack = ticks < from && from - ticks < kSmallStepTicks;
        if (m_lastSeekTicks >= 0 && ticks != m_lastSeekTicks)
            m_seekDirection = ticks > m_lastSeekTicks ? 1 : -1;
        m_seekGapNs = m_lastSeekTicks >= 0 ? now - m_lastSeekNs.load() : -1;
        m_lastSeekNs = now;
        m_lastSeekTicks = ticks;
        m_dragDirection = m_seekDirection;
        m_seekTarget = ticks;
        m_generation++;
        m_fillWanted = true;
        m_fillAt = ticks;
        m_awaitingPicture = true;
        m_queue.clear();
        m_videoEnded = false;
        if (m_audio)
            m_audio->ring().clear();
    }
    m_videoWake.notify_all();
    m_audioWake.notify_all();
    anchor(secondsFromTicks(ticks));
    m_nextPeriodic = m_anchorMedia;
    m_hint = m_playing ? m_anchorMedia : kNoHint;
}

void Player::onTick() {
    if (!m_playing)
        return;
    double position = currentTime();
    const bool ended = position >= m_duration;
    if (ended)
        position = m_duration;
    m_hint = position;
    present(position);
    if (position + 1e-9 >= m_nextPeriodic || ended) {
        Emitting guard(m_emitting);
        emit periodicTime(position);
        // Moves to the next multiple of the interval after the position, so a late tick sends one
        // signal and not a burst. At 0.05 s, which is 1.5 intervals, the next is due at 2
        // intervals, 0.0667 s.
        m_nextPeriodic = (std::floor(position / kPeriodicInterval + 1e-9) + 1) * kPeriodicInterval;
    }
    // A handler of the signals above may have called pause(), hence the second test of m_playing.
    // The state is settled before playedToEnd goes out, so its handler may seek and play again.
    if (ended && m_playing) {
        m_playing = false;
        m_tick.stop();
        m_hint = kNoHint;
        if (m_audio)
            m_audio->suspend();
        anchor(m_duration);
        settle();
        Emitting guard(m_emitting);
        emit playedToEnd();
    }
}

// Shows the latest queued picture whose time has come; pictures passed over count as dropped.
void Player::present(double position) {
    QImage show;
    bool popped = false;
    bool primed = false; // enough pictures are decoded ahead for a clock waiting to start
    {
        std::lock_guard lock(m_mutex);
        const quint64 generation = m_generation.load();
        while (!m_queue.empty() && m_queue.front()->generation != generation) {
            m_queue.pop_front();
            popped = true;
        }
        while (m_queue.size() >= 2 && m_queue[1]->generation == generation &&
               m_queue[1]->frame.startSeconds <= position + 1e-9 && !m_queue[1]->frame.atEnd) {
            if (!m_queue.front()->shown)
                m_dropped++;
            m_queue.pop_front();
            popped = true;
        }
        if (!m_queue.empty()) {
            Queued& front = *m_queue.front();
            if (!front.shown && !front.frame.atEnd && front.frame.startSeconds <= position + 1e-9) {
                front.shown = true;
                show = front.frame.image;
                m_awaitingPicture = false;
                m_currentStart = front.frame.startSeconds;
                m_currentEnd = front.frame.endSeconds;
                m_still.reset();
            }
        }
        if (show.isNull() && m_still && !m_playing && onNearSide(m_still->frame)) {
            show = m_still->frame.image;
            m_currentStart = m_still->frame.startSeconds;
            m_currentEnd = m_still->frame.endSeconds;
        }
        if (!m_playing)
            m_still.reset();
        primed = m_queue.size() >= kStartQueued || m_videoEnded;
    }
    if (popped)
        m_videoWake.notify_all();
    if (!show.isNull()) {
        m_current = show;
        m_shownStart = m_currentStart;
        ++m_shown;
        Emitting guard(m_emitting);
        emit frameChanged();
    }
    if (m_startPending && !m_awaitingPicture && m_playing && primed)
        startClock();
}

// A picture of an older seek shows only on the side the drag comes from: never ahead of the
// pointer. Main thread, under the lock.
bool Player::onNearSide(const VideoFrame& frame) const {
    if (frame.atEnd || frame.incomplete || frame.image.isNull())
        return false;
    const double t = m_anchorMedia;
    return m_dragDirection < 0 ? frame.endSeconds > t + 1e-9 : frame.startSeconds <= t + 1e-9;
}

void Player::videoLoop() {
    quint64 working = 0;   // outlives the reader, whose interrupt reads it
    bool seeking = false;  // a paused seek is being answered
    bool dragging = false; // it followed the seek before closely: pictures at hand may be due
    const auto pictureDue = [this] {
        const qint64 now = m_monotonic.nsecsElapsed();
        return m_paused.load() && now - m_lastSeekNs.load() < kMovingNs &&
               now - m_lastPictureNs.load() >= kPictureGapNs;
    };
    // A look for a picture that found nothing new is not repeated mid-decode before this.
    qint64 quietUntil = 0;
    CompositionReader reader(m_composition, m_videoComposition);
    reader.setFrameCache(m_options.frameCacheBytes);
    reader.setInterrupt([this, &working] { return m_abandonBelow.load() > working; });
    bool filling = false; // a paused cache fill, which gives way as soon as playback starts
    reader.setYield([this, &working, &seeking, &dragging, &pictureDue, &quietUntil, &filling] {
        return m_generation.load() != working || (filling && !m_paused.load()) ||
               (seeking && dragging && pictureDue() && m_monotonic.nsecsElapsed() >= quietUntil);
    });
    quint64 handled = 0;
    int64_t last = -1;     // the last seek's target
    int64_t stride = 0;    // its distance from the one before
    int direction = 0;     // of the last seek against the one before
    bool stepBack = false; // it went back a little from where the playhead stood
    int64_t fillAt = 0;    // where the paused playhead stands: the seek, or where play paused
    bool again = false;    // the seek's picture is still to be reached
    double lastStart = -1; // the last paused picture handed over
    // Hands a paused picture to the main thread, which shows it when it is on the near side.
    const auto post = [&](VideoFrame frame, quint64 generation) {
        m_lastPictureNs = m_monotonic.nsecsElapsed();
        lastStart = frame.startSeconds;
        {
            std::lock_guard lock(m_mutex);
            auto q = std::make_unique<Queued>();
            q->frame = std::move(frame);
            q->generation = generation;
            m_still = std::move(q);
        }
        QMetaObject::invokeMethod(
            this, [this] { present(m_playing ? currentTime() : m_anchorMedia); },
            Qt::QueuedConnection);
    };
    for (;;) {
        enum class Job { seek, next, fill } job = Job::next;
        bool paused = false;
        {
            std::unique_lock lock(m_mutex);
            m_videoWake.wait(lock, [&] {
                return m_stop || again || m_generation.load() != handled ||
                       (m_queue.size() < kQueueFrames && !m_videoEnded) ||
                       (m_fillWanted && m_paused.load());
            });
            if (m_stop)
                return;
            paused = m_paused.load();
            const bool readAhead = m_queue.size() < kQueueFrames && !m_videoEnded;
            if (m_generation.load() != handled) {
                handled = m_generation.load();
                stride = last >= 0 ? std::abs(m_seekTarget - last) : 0;
                last = m_seekTarget;
                direction = m_seekDirection;
                stepBack = m_smallStepBack;
                const qint64 gap = m_seekGapNs.load();
                dragging = gap >= 0 && gap < kDragGapNs;
                job = Job::seek;
            } else if (again) {
                job = Job::seek;
            } else if (m_fillWanted && paused) {
                // Paused, the pictures after the seek wait until the cache is filled: in a drag
                // they would only be thrown away, and converting them costs as much as a step.
                job = Job::fill;
            } else if (readAhead) {
                job = Job::next;
            } else {
                job = Job::fill;
            }
            again = false;
            fillAt = m_fillAt;
            if (m_limitChanged) {
                m_limitChanged = false;
                reader.setPictureLimit(m_pictureLimit);
                lastStart = -1;
            }
            working = handled;
        }
        seeking = job == Job::seek && paused;
        // Stepping back in small steps wants every frame on the way cached; elsewhere the frames
        // nothing refers to are skipped on the way to the one asked for.
        reader.setSkipping(!(paused && dragging && direction < 0 && stride < kSmallStepTicks));
        if (job == Job::fill) {
            filling = paused;
            const bool behind = direction < 0 && (dragging || stepBack);
            const bool done = behind ? reader.fillCache(fillAt - kFillBehindTicks, fillAt + 1)
                                     : reader.fillCache(fillAt, fillAt + kFillAheadTicks);
            filling = false;
            if (done) {
                std::lock_guard lock(m_mutex);
                if (m_generation.load() == handled)
                    m_fillWanted = false;
            }
            continue;
        }
        if (seeking && dragging && pictureDue()) {
            // The pointer outruns the decoder: show what is at hand (a keyframe costs one
            // frame, and a forward decode starts there anyway) before going on to the exact
            // frame from where the decoder stands.
            // Between the picture on screen and the pointer, so that the picture never moves
            // against the drag.
            const double shown = m_shownStart.load();
            std::optional<VideoFrame> near = reader.nearbyFrame(
                last, direction < 0 ? 1 : -1, true, shown >= 0 ? ticksFromSeconds(shown) : -1);
            if (near && !near->incomplete && !near->atEnd && near->startSeconds != lastStart)
                post(std::move(*near), handled);
            else
                quietUntil = m_monotonic.nsecsElapsed() + kPictureGapNs;
        }
        VideoFrame frame =
            job == Job::seek ? reader.videoFrameAt(last) : reader.nextVideoFrame(m_hint.load());
        seeking = false;
        if (frame.incomplete) {
            // It yielded: to a newer seek, or for a picture at hand; either way it goes on from
            // where the decoder stands.
            again = job == Job::seek;
            continue;
        }
        {
            std::unique_lock lock(m_mutex);
            if (m_stop)
                return;
            if (m_generation.load() != handled) {
                // A newer seek came in: the picture still shows if it is on the near side.
                lock.unlock();
                if (job == Job::seek && paused)
                    post(std::move(frame), handled);
                continue;
            }
            m_dropped += frame.skipped;
            m_videoEnded = frame.atEnd;
            if (job == Job::seek) {
                m_lastPictureNs = m_monotonic.nsecsElapsed();
                lastStart = frame.startSeconds;
            }
            auto q = std::make_unique<Queued>();
            q->frame = std::move(frame);
            q->generation = handled;
            m_queue.push_back(std::move(q));
        }
        QMetaObject::invokeMethod(
            this, [this] { present(m_playing ? currentTime() : m_anchorMedia); },
            Qt::QueuedConnection);
    }
}

void Player::audioLoop() {
    quint64 working = 0;
    CompositionReader reader(m_composition);
    reader.setInterrupt([this, &working] { return m_generation.load() != working; });
    quint64 handled = 0;
    bool ended = false;
    std::vector<float> chunk(size_t(kAudioChunkFrames) * kAudioChannels);
    AudioRing& ring = m_audio->ring();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_audioWake.wait(lock, [&] {
                return m_stop || m_generation.load() != handled ||
                       (m_audioWanted && !ended && ring.freeFrames() >= kAudioChunkFrames);
            });
            if (m_stop)
                return;
            if (m_generation.load() != handled) {
                handled = m_generation.load();
                working = handled;
                const int64_t target = m_seekTarget;
                // seekAudio() runs unlocked so that it does not hold up the main thread. The loop
                // then starts over, in case a newer seek arrived meanwhile.
                lock.unlock();
                reader.seekAudio(target);
                ended = false;
                continue;
            }
            working = handled;
        }
        const int n = reader.readAudio(chunk.data(), kAudioChunkFrames);
        std::lock_guard lock(m_mutex);
        // Tested before n, because a read cut short by a seek must not pass for the end of the
        // sound.
        if (m_generation.load() != handled)
            continue;
        if (n <= 0) {
            ended = true;
            continue;
        }
        // Written with the lock still held: seek() clears the ring under the same lock, so sound
        // from before a seek cannot land in it afterwards.
        ring.write(chunk.data(), n);
    }
}

} // namespace av
