#include "av/audio_output.h"

#include "av/composition_reader.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace av {

AudioRing::AudioRing(int capacityFrames)
    : m_data(size_t(std::max(1, capacityFrames)) * kAudioChannels),
      m_capacity(std::max(1, capacityFrames)) {}

int AudioRing::write(const float* data, int frames) {
    std::lock_guard lock(m_mutex);
    const int n = std::clamp(frames, 0, m_capacity - m_size);
    for (int i = 0; i < n; ++i) {
        const int slot = (m_head + m_size + i) % m_capacity;
        std::memcpy(&m_data[size_t(slot) * kAudioChannels], data + size_t(i) * kAudioChannels,
                    kAudioChannels * sizeof(float));
    }
    m_size += n;
    return n;
}

int AudioRing::read(float* out, int frames) {
    int n = 0;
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

// What the sink pulls: the ring's samples, clipped to the sink's range.
class AudioOutput::Feed : public QIODevice {
public:
    explicit Feed(AudioRing& ring) : m_ring(ring) {}
    std::atomic<qint64> consumedFrames{0};

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return qint64(m_ring.storedFrames()) * kAudioChannels * sizeof(float) +
               QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const int frames =
            int(std::min<qint64>(maxSize / qint64(kAudioChannels * sizeof(float)), 1 << 20));
        if (frames <= 0)
            return 0;
        auto* out = reinterpret_cast<float*>(data);
        const int got = m_ring.read(out, frames);
        for (int i = 0; i < got * kAudioChannels; ++i)
            out[i] = std::clamp(out[i], -1.0f, 1.0f);
        consumedFrames += got;
        return qint64(got) * kAudioChannels * qint64(sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioRing& m_ring;
};

AudioOutput::AudioOutput(QObject* parent)
    : QObject(parent), m_ring(kAudioSampleRate / 4), m_feed(std::make_unique<Feed>(m_ring)) {}

AudioOutput::~AudioOutput() {
    if (m_sink) {
        m_sink->stop();
        delete m_sink;
    }
}

bool AudioOutput::start() {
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
    m_sink->setBufferSize(kAudioSampleRate / 10 * kAudioChannels * int(sizeof(float)));
    m_feed->open(QIODevice::ReadOnly);
    m_sink->start(m_feed.get());
    // A sink without a device stays stopped with an error and never says so by a signal.
    m_active = m_sink->error() == QAudio::NoError && m_sink->state() != QAudio::StoppedState;
    if (!m_active)
        m_sink->stop();
    return m_active;
}

void AudioOutput::suspend() {
    if (m_active)
        m_sink->suspend();
}

void AudioOutput::resume() {
    if (m_active)
        m_sink->resume();
}

double AudioOutput::playedSeconds() const {
    if (!m_active)
        return m_lastPlayed;
    const qint64 held = m_sink->bufferSize() - m_sink->bytesFree();
    const qint64 heldFrames = std::max<qint64>(0, held) / qint64(kAudioChannels * sizeof(float));
    const double played = double(m_feed->consumedFrames.load() - heldFrames) / kAudioSampleRate;
    m_lastPlayed = std::max(m_lastPlayed, played);
    return m_lastPlayed;
}

} // namespace av
