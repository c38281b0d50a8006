#include "media/waveform.h"

#include "av/asset_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Waveform {

namespace {

// The peaks of one run length, folded in as the samples are decoded: nothing of the track is
// kept but the peaks of the runs closed so far and the extremes of the open one.
class RunFolder {
public:
    RunFolder(int64_t run, int64_t count) : m_run(run), m_count(count) {}

    int64_t run() const { return m_run; }

    void add(const int16_t* samples, int64_t n) {
        while (n > 0 && int64_t(m_peaks.size()) < m_count) {
            const int64_t take = std::min(n, m_run - m_inRun);
            // Two plain reductions over a contiguous span: the compiler vectorises them.
            int hi = m_hi;
            int lo = m_lo;
            for (int64_t i = 0; i < take; ++i) {
                hi = std::max(hi, int(samples[i]));
                lo = std::min(lo, int(samples[i]));
            }
            m_hi = hi;
            m_lo = lo;
            m_inRun += take;
            samples += take;
            n -= take;
            if (m_inRun == m_run)
                closeRun();
        }
    }

    // The T values: the open run counts when it holds a sample; runs never reached stay 0.
    QList<float> finish() {
        if (m_inRun > 0 && int64_t(m_peaks.size()) < m_count)
            closeRun();
        QList<float> values(qsizetype(m_count), 0.0f);
        for (size_t i = 0; i < m_peaks.size(); ++i) {
            const float value = float(m_peaks[i]) / 32767.0f;
            values[qsizetype(i)] = std::min(value * 1.6f, 1.0f);
        }
        return values;
    }

private:
    void closeRun() {
        // -32768 counts as 32767.
        m_peaks.push_back(uint16_t(std::min(std::max(m_hi, -m_lo), 32767)));
        m_hi = 0;
        m_lo = 0;
        m_inRun = 0;
    }

    int64_t m_run;
    int64_t m_count;
    std::vector<uint16_t> m_peaks; // grows with the samples, never to more than m_count
    int64_t m_inRun = 0;
    int m_hi = 0;
    int m_lo = 0;
};

// The run length is max(n / T, 1), and n is only known once the track has been read. The
// track's stated duration gives it to within the decoder's priming and padding, so a few
// run lengths around that estimate are folded at once; a file whose duration is far off
// (estimated from a bit rate, or simply wrong) is read a second time with the length known.
constexpr int kMaxCandidates = 4;
constexpr double kSlackFraction = 0.002;
constexpr double kSlackFrames = 8192;

std::vector<int64_t> candidateRuns(const av::AudioTrackInfo& audio, int64_t count) {
    const double frames = audio.durationSeconds * double(audio.sampleRate);
    const double channels = double(std::max(audio.channels, 1));
    const double estimate = std::isfinite(frames) && frames > 0 ? frames * channels : 0.0;
    const double slack = (estimate * kSlackFraction) + kSlackFrames * channels;
    const auto runOf = [count](double samples) {
        return int64_t(std::clamp(std::floor(samples / double(count)), 1.0, 1e15));
    };
    int64_t lo = runOf(estimate - slack);
    int64_t hi = runOf(estimate + slack);
    if (hi - lo + 1 > kMaxCandidates) {
        lo = std::max<int64_t>(runOf(estimate) - kMaxCandidates / 2, 1);
        hi = lo + kMaxCandidates - 1;
    }
    std::vector<int64_t> runs;
    for (int64_t r = lo; r <= hi; ++r)
        runs.push_back(r);
    return runs;
}

// Reads the whole track once, folding it at each run length; false when it cannot be read
// to the end. `samples` gets the number of samples read.
bool fold(av::AssetReader& reader, std::vector<RunFolder>& folders, int64_t* samples) {
    int64_t n = 0;
    const av::ReadStatus status = reader.readAudio([&](const int16_t* s, int64_t count) {
        n += count;
        for (RunFolder& f : folders)
            f.add(s, count);
    });
    *samples = n;
    return status == av::ReadStatus::completed;
}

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

    std::vector<RunFolder> folders;
    for (int64_t run : candidateRuns(*audio, count))
        folders.emplace_back(run, count);
    int64_t n = 0;
    if (!fold(*reader, folders, &n) || n == 0)
        return std::nullopt;
    const int64_t run = std::max<int64_t>(n / count, 1);
    for (RunFolder& f : folders)
        if (f.run() == run)
            return f.finish();

    // The estimate missed: read again, now knowing the run length.
    std::vector<RunFolder> exact;
    exact.emplace_back(run, count);
    int64_t again = 0;
    if (!fold(*reader, exact, &again) || std::max<int64_t>(again / count, 1) != run)
        return std::nullopt;
    return exact.front().finish();
}

} // namespace

std::optional<QList<float>> extractPeaks(const QUrl& url, int targetPeakCount) {
    try {
        return peaksOf(url, targetPeakCount);
    } catch (const std::bad_alloc&) {
        // Peaks for a count this large cannot be held: no envelope rather than an abort.
        return std::nullopt;
    }
}

} // namespace Waveform
