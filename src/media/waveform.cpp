#include "media/waveform.h"

#include "av/asset_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Waveform {

namespace {

// The decoded track, kept in fixed blocks: growing never copies what is already stored,
// and nothing is reserved beyond what the track's own figures make plausible.
class SampleStore {
public:
    static constexpr int64_t kBlock = int64_t(1) << 20; // samples (2 MiB)
    // A reservation is only ever a hint: at most this many block slots up front.
    static constexpr int64_t kMaxReservedBlocks = 4096;

    void reserveFor(double seconds, int sampleRate, int channels) {
        if (!std::isfinite(seconds) || seconds <= 0 || sampleRate <= 0 || channels <= 0)
            return;
        const double samples = seconds * double(sampleRate) * double(channels);
        const double blocks = std::min(samples / double(kBlock) + 1.0, double(kMaxReservedBlocks));
        m_blocks.reserve(size_t(blocks));
    }

    void append(const int16_t* samples, int64_t count) {
        while (count > 0) {
            const int64_t used = m_size % kBlock;
            if (used == 0)
                m_blocks.push_back(std::make_unique_for_overwrite<int16_t[]>(size_t(kBlock)));
            const int64_t n = std::min(count, kBlock - used);
            std::memcpy(m_blocks.back().get() + used, samples, size_t(n) * sizeof(int16_t));
            samples += n;
            count -= n;
            m_size += n;
        }
    }

    int64_t size() const { return m_size; }

    // Largest |sample| over [from, to), with -32768 counted as 32767.
    int peak(int64_t from, int64_t to) const {
        int hi = 0;
        int lo = 0;
        while (from < to) {
            const int16_t* block = m_blocks[size_t(from / kBlock)].get();
            const int64_t offset = from % kBlock;
            const int64_t n = std::min(to - from, kBlock - offset);
            const int16_t* p = block + offset;
            for (int64_t i = 0; i < n; ++i) {
                hi = std::max(hi, int(p[i]));
                lo = std::min(lo, int(p[i]));
            }
            from += n;
        }
        return std::min(std::max(hi, -lo), 32767);
    }

private:
    std::vector<std::unique_ptr<int16_t[]>> m_blocks;
    int64_t m_size = 0;
};

} // namespace

namespace {

std::optional<QList<float>> peaksOf(const QUrl& url, int targetPeakCount) {
    if (targetPeakCount <= 0 || !url.isLocalFile())
        return std::nullopt;
    const int64_t count = std::min(targetPeakCount, kMaxPeakCount);

    std::unique_ptr<av::AssetReader> reader = av::AssetReader::open(url.toLocalFile());
    if (!reader)
        return std::nullopt;
    const std::optional<av::AudioTrackInfo> audio = reader->audio();
    if (!audio)
        return std::nullopt;

    SampleStore store;
    store.reserveFor(audio->durationSeconds, audio->sampleRate, audio->channels);
    const av::ReadStatus status = reader->readAudio(
        [&store](const int16_t* samples, int64_t n) { store.append(samples, n); });
    if (status != av::ReadStatus::completed || store.size() == 0)
        return std::nullopt;

    const int64_t n = store.size();
    const int64_t run = std::max<int64_t>(n / count, 1);
    QList<float> peaks(qsizetype(count), 0.0f);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = i * run;
        if (from >= n)
            break;
        const int64_t to = std::min(from + run, n);
        const float value = float(store.peak(from, to)) / 32767.0f;
        peaks[qsizetype(i)] = std::min(value * 1.6f, 1.0f);
    }
    return peaks;
}

} // namespace

std::optional<QList<float>> extractPeaks(const QUrl& url, int targetPeakCount) {
    try {
        return peaksOf(url, targetPeakCount);
    } catch (const std::bad_alloc&) {
        // A track too long to hold in memory yields no envelope rather than an abort.
        return std::nullopt;
    }
}

} // namespace Waveform
