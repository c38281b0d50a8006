#pragma once
// AudioOutput: the player's sound through QAudioSink, fed every few milliseconds from a small
// ring of interleaved float stereo at kAudioSampleRate, and the clock that sound gives.
//
// Thread-safety: the ring (write, clear, free space) may be used from any thread; everything
// else belongs to the thread that made the object (the main thread). With no audio device
// the sink stays stopped with an error and sends no signal: start() then returns false and
// the player keeps its own clock.
#include <QIODevice>
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAudioSink;

namespace av {

// A bounded FIFO of interleaved stereo float frames.
class AudioRing {
public:
    explicit AudioRing(int capacityFrames);

    // Copies in as many of `frames` as fit; returns how many did.
    int write(const float* data, int frames);
    // Copies out up to `frames`; returns how many there were.
    int read(float* out, int frames);
    void clear();
    int freeFrames() const;
    int storedFrames() const;

    // Wakes writers waiting for space; called after every read.
    void setSpaceCallback(std::function<void()> callback);

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_data;
    int m_capacity;
    int m_head = 0; // next frame to read
    int m_size = 0;
    std::function<void()> m_spaceCallback;
};

class AudioOutput : public QObject {
    Q_OBJECT
public:
    explicit AudioOutput(QObject* parent = nullptr);
    ~AudioOutput() override;

    AudioRing& ring() { return m_ring; }

    // Opens the default output and starts pulling. False when there is no usable device.
    bool start();
    bool isActive() const { return m_active; }
    void suspend();
    void resume();

    // Seconds of sound the device has taken since start(). Never decreases.
    double playedSeconds() const;

private:
    void pump();

    AudioRing m_ring;
    QTimer m_pump;
    std::vector<float> m_chunk;
    QAudioSink* m_sink = nullptr;
    QIODevice* m_device = nullptr;
    bool m_active = false;
    mutable double m_lastPlayed = 0;
};

} // namespace av
