/*
 * Sound travels from a feeding thread through a mutex-guarded ring to the audio sink in
 * ten-millisecond steps. The feeder writes frames into the ring, a timer makes pump() take out
 * what the sink has room for, and a read that frees space calls back so a waiting writer can go
 * on. start() must succeed before suspend(), resume() or pump() do anything, since all three
 * return at once while m_active is false. The sink's processed time doubles as the playback clock.
 */
#include "av/audio_output.h"

#include "av/composition_reader.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cstring>

namespace av {

// Capacity is at least one frame, so the modulo in read() and write() never divides by zero.
AudioRing::AudioRing(int capacityFrames)
    : m_data(size_t(std::max(1, capacityFrames)) * kAudioChannels),
      m_capacity(std::max(1, capacityFrames)) {}

int AudioRing::write(const float* data, int frames) {
    std::lock_guard lock(m_mutex);
    const int n = std::clamp(frames, 0, m_capacity - m_size);
    for (int i = 0; i < n; ++i) {
        // Slots wrap at the end of the storage: with capacity 10, head 8 and size 3, the first new
        // frame goes to slot 11 % 10 = 1.
        const int slot = (m_head + m_size + i) % m_capacity;
        std::memcpy(&m_data[size_t(slot) * kAudioChannels], data + size_t(i) * kAudioChannels,
                    kAudioChannels * sizeof(float));
    }
    m_size += n;
    return n;
}

int AudioRing::read(float* out, int frames) {
    int n = 0;
    // Copied under the lock but called after its release: the mutex is not recursive, so a
    // callback that calls write() or freeFrames() would otherwise deadlock.
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        n = std::clamp(frames, 0, m_size);
        for (int i = 0; i < n; ++i) {
            const int slot = (m_head + i) % m_capacity;
            std::memcpy(out + size_t(i) * kAudioChannels, &m_data[size_t(slot) * kAudioChannels],
                        kAudioChannels * sizeof(float));
        }
        m_head = (m_head + n) % m_capacity;
        m_size -= n;
        callback = m_spaceCallback;
    }
    if (n > 0 && callback)
        callback();
    return n;
}

void AudioRing::clear() {
    std::lock_guard lock(m_mutex);
    m_head = 0;
    m_size = 0;
}

int AudioRing::freeFrames() const {
    std::lock_guard lock(m_mutex);
    return m_capacity - m_size;
}

int AudioRing::storedFrames() const {
    std::lock_guard lock(m_mutex);
    return m_size;
}

void AudioRing::setSpaceCallback(std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    m_spaceCallback = std::move(callback);
}

AudioOutput::AudioOutput(QObject* parent) : QObject(parent), m_ring(kAudioSampleRate / 4) {
    m_pump.setTimerType(Qt::PreciseTimer);
    m_pump.setInterval(10);
    connect(&m_pump, &QTimer::timeout, this, &AudioOutput::pump);
}

AudioOutput::~AudioOutput() {
    m_pump.stop();
    if (m_sink) {
        m_sink->stop();
        delete m_sink;
    }
}

bool AudioOutput::start() {
    // A sink that failed to start is kept, so later calls return false without trying the device
    // again.
    if (m_sink)
        return m_active;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(kAudioSampleRate);
    format.setChannelCount(kAudioChannels);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format))
        return false;
    m_sink = new QAudioSink(device, format, this);
    // A tenth of a second: at 48 kHz stereo float, 4800 * 2 * 4 = 38400 bytes.
    m_sink->setBufferSize(kAudioSampleRate / 10 * kAudioChannels * int(sizeof(float)));
    // Push mode: the pull mode of this Qt version stops asking after its first read.
    m_device = m_sink->start();
    // A sink without a device stays stopped with an error and never says so by a signal.
    m_active =
        m_device && m_sink->error() == QAudio::NoError && m_sink->state() != QAudio::StoppedState;
    if (!m_active) {
        m_sink->stop();
        m_device = nullptr;
        return false;
    }
    m_pump.start();
    return true;
}

void AudioOutput::suspend() {
    if (!m_active)
        return;
    m_pump.stop();
    m_sink->suspend();
}

void AudioOutput::resume() {
    if (!m_active)
        return;
    m_sink->resume();
    m_pump.start();
    pump();
}

// Moves what the ring holds into the sink, as much as it takes now, clipped to its range.
void AudioOutput::pump() {
    if (!m_active || !m_device)
        return;
    const qint64 frameBytes = qint64(kAudioChannels * sizeof(float));
    // Counting whole frames keeps left and right samples together, and the cap of one second
    // bounds m_chunk.
    const int room = int(std::min<qint64>(m_sink->bytesFree() / frameBytes, kAudioSampleRate));
    if (room <= 0)
        return;
    m_chunk.resize(size_t(room) * kAudioChannels);
    const int got = m_ring.read(m_chunk.data(), room);
    for (int i = 0; i < got * kAudioChannels; ++i)
        m_chunk[size_t(i)] = std::clamp(m_chunk[size_t(i)], -1.0f, 1.0f);
    if (got > 0)
        m_device->write(reinterpret_cast<const char*>(m_chunk.data()), got * frameBytes);
}

double AudioOutput::playedSeconds() const {
    if (!m_active)
        return m_lastPlayed;
    // The maximum holds the clock at its last value if the sink reports less.
    m_lastPlayed = std::max(m_lastPlayed, double(m_sink->processedUSecs()) / 1e6);
    return m_lastPlayed;
}

} // namespace av
