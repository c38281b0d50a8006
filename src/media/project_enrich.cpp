// Enrichment: a clip's filmstrip, waveform drawing and peak envelope, made in the background after
// the clip has landed and stored into the clip found by id. Enrichment never raises the token,
// never calls the change hook and records no step. Both tasks hold the project weakly.
#include "media/owner_await.h"
#include "media/waveform.h"
#include "model/media_file_cache.h"
#include "model/project.h"
#include "platform/background_priority.h"
#include "platform/work_pool.h"

#include <QColor>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr int kWaveformWidth = 1600;
constexpr int kWaveformHeight = 60;
constexpr int kMinPeakCount = 1600;
constexpr double kPeaksPerSecond = 200.0;

// Enrichment yields to interactive work: its own pool, whose threads lower themselves to
// background priority (a Qt thread priority alone does not change how Linux schedules them).
// It runs a quarter of the cores at once, each job decoding on about two threads: a lower
// priority alone does not keep the window answering while thousands of clips enrich, since a
// background thread preempted while it holds an allocator or address-space lock stalls the
// main thread behind it, and a virtual machine's host takes processors from a guest that
// keeps all of them busy.
QThreadPool* enrichmentPool() {
    static BackgroundPool pool(std::max(1, (QThread::idealThreadCount() + 3) / 4),
                               QThread::LowPriority);
    return pool.get();
}

struct WaveformResult {
    std::optional<QList<float>> peaks;
    ImageRef image;
};

// The clips of one file share its peaks and the pixels of its drawing, each clip with a
// drawing object of its own (model/media_file_cache.h). Never destroyed: pool threads may
// still use it while the process exits.
struct HeldWaveform {
    std::weak_ptr<const QImage> image;
    QList<float> peaks;
    bool alive() const { return !image.expired(); }
};
MediaFileCache<HeldWaveform>& waveforms() {
    static auto* cache = new MediaFileCache<HeldWaveform>;
    return *cache;
}

// Results land on the main thread a few at a time: when many are ready at once (the clips of a
// file whose pictures are shared come out of the pool in a rush), the rest wait for the next
// turn, so that the window is not held up by the changes they make. Ends at once when `owner`
// goes. Main thread.
constexpr int kLandingsPerTurn = 4;
constexpr int kTurnMs = 5;
QCoro::Task<> waitForLandingTurn(QPointer<QObject> owner) {
    static QElapsedTimer turn;
    static int landed = 0;
    for (;;) {
        if (!turn.isValid() || turn.elapsed() >= kTurnMs) {
            turn.start();
            landed = 0;
        }
        if (landed < kLandingsPerTurn) {
            ++landed;
            co_return;
        }
        if (!owner)
            co_return;
        co_await sleepOrOwnerGone(kTurnMs, owner.data());
    }
}

} // namespace

int Project::waveformPeakCount(double durationSeconds) {
    // 200 a second, at least 1600; a duration whose count is not a finite number in range gets
    // the minimum, and the count never exceeds what the peak extractor hands out.
    const double wanted = std::trunc(durationSeconds * kPeaksPerSecond);
    if (!std::isfinite(wanted) || wanted < kMinPeakCount)
        return kMinPeakCount;
    return static_cast<int>(std::min(wanted, double(Waveform::kMaxPeakCount)));
}

ImageRef Project::drawWaveform(const QList<float>& peaks) {
    // Plain pixel code rather than QPainter: a painter needs the GUI application's fonts, and
    // this runs on a pool thread that may still be busy while the application shuts down.
    //
    // Each peak is a vertical stroke of width 1 with round caps, centred on the middle line with a
    // half-height of 29 at full scale; all strokes together form one shape (overlaps do not add
    // up), filled in teal at 0.95 opacity. Coverage is sampled 4 x 4 per pixel; a column of
    // samples is a 240-bit set, so each stroke sets one row range per sample column.
    //
    // One colour at 17 levels of coverage: the image is 8-bit, each pixel the index of its
    // coverage in a table of that colour, a quarter of the memory of 32-bit pixels and drawn
    // exactly as they would be.
    if (peaks.isEmpty())
        return {};
    QImage image(kWaveformWidth, kWaveformHeight, QImage::Format_Indexed8);
    if (image.isNull())
        return {};
    constexpr int kSub = 4;
    constexpr int kRows = kWaveformHeight * kSub;
    constexpr int kWords = (kRows + 63) / 64;
    constexpr double kRadius = 0.5;
    std::vector<std::array<quint64, kWords>> columns(size_t(kWaveformWidth) * kSub);
    for (auto& c : columns)
        c.fill(0);

    auto setRows = [](std::array<quint64, kWords>& bits, int from, int to) {
        for (int j = from; j <= to;) {
            const int word = j / 64;
            const int lo = j % 64;
            const int hi = std::min(63, lo + (to - j));
            const quint64 mask =
                (hi - lo == 63) ? ~quint64(0) : (((quint64(1) << (hi - lo + 1)) - 1) << lo);
            bits[size_t(word)] |= mask;
            j += hi - lo + 1;
        }
    };

    const double count = double(peaks.size());
    const double mid = kWaveformHeight / 2.0;
    const double halfHeight = mid - 1.0;
    for (qsizetype i = 0; i < peaks.size(); ++i) {
        const double x = (double(i) + 0.5) * kWaveformWidth / count;
        const double half = halfHeight * std::clamp(double(peaks[i]), 0.0, 1.0);
        const double top = mid - half;
        const double bottom = mid + half;
        const int firstColumn = std::max(0, int(std::ceil((x - kRadius) * kSub - 0.5)));
        const int lastColumn =
            std::min(kWaveformWidth * kSub - 1, int(std::floor((x + kRadius) * kSub - 0.5)));
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const double dx = (c + 0.5) / kSub - x;
            const double reach = kRadius * kRadius - dx * dx;
            if (reach < 0)
                continue;
            // The round caps lengthen the stroke by the cap's height at this distance.
            const double h = std::sqrt(reach);
            const int from = std::max(0, int(std::ceil((top - h) * kSub - 0.5)));
            const int to = std::min(kRows - 1, int(std::floor((bottom + h) * kSub - 0.5)));
            if (from <= to)
                setRows(columns[size_t(c)], from, to);
        }
    }

    const QColor teal(48, 176, 199);
    QList<QRgb> table;
    for (int covered = 0; covered <= kSub * kSub; ++covered)
        table << qRgba(teal.red(), teal.green(), teal.blue(),
                       int(std::lround(0.95 * 255.0 * covered / (kSub * kSub))));
    image.setColorTable(table);
    for (int y = 0; y < kWaveformHeight; ++y) {
        uchar* line = image.scanLine(y);
        const int row = y * kSub;
        for (int x = 0; x < kWaveformWidth; ++x) {
            int covered = 0;
            for (int s = 0; s < kSub; ++s) {
                const auto& bits = columns[size_t(x * kSub + s)];
                const quint64 word = bits[size_t(row / 64)] >> (row % 64);
                covered += std::popcount(word & ((quint64(1) << kSub) - 1));
            }
            line[x] = uchar(covered);
        }
    }
    return std::make_shared<const QImage>(std::move(image));
}

void Project::enrichAssetsAsync(const QUuid& clipID) {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0)
        return;
    // The tasks work on copies of the media facts taken now; the stream mask is not consulted.
    const Clip& c = m_clips.at(i);
    const QUrl url = c.url;
    const double duration = c.fullDurationSeconds;
    const QPointer<Project> guard(this);
    if (c.hasVideo)
        loadFilmstripTask(guard, clipID, url, duration);
    if (c.hasAudio)
        renderWaveformTask(guard, clipID, url, duration);
}

QCoro::Task<> Project::loadFilmstripTask(QPointer<Project> guard, QUuid id, QUrl url,
                                         double duration) {
    QList<ImageRef> frames;
    try {
        // The future is made in its own statement: g++ 12 destroys the captures of a lambda
        // that sits inside a co_await expression twice.
        QFuture<QList<ImageRef>> work = QtConcurrent::run(enrichmentPool(), [url, duration] {
            lowerCurrentThreadPriority();
            return Clip::generateFilmstrip(url, duration);
        });
        std::optional<QList<ImageRef>> made =
            co_await resultOrOwnerGone(work, guard.data());
        if (made)
            frames = std::move(*made);
    } catch (...) {
        // A strip that cannot be made is an empty strip.
    }
    if (!guard)
        co_return;
    co_await waitForLandingTurn(guard.data());
    if (!guard)
        co_return;
    const qsizetype i = guard->indexOfClip(id);
    if (i < 0)
        co_return;
    Clip c = guard->m_clips.at(i);
    c.filmstrip = frames;
    guard->storeClip(i, c);
}

QCoro::Task<> Project::renderWaveformTask(QPointer<Project> guard, QUuid id, QUrl url,
                                          double duration) {
    const int target = waveformPeakCount(duration);
    WaveformResult result;
    try {
        // Extraction and drawing both stay off the main thread.
        QFuture<WaveformResult> work = QtConcurrent::run(enrichmentPool(), [url, target] {
            lowerCurrentThreadPriority();
            WaveformResult r;
            const QString key = mediaFileKey(url, QStringLiteral("waveform %1").arg(target));
            if (const auto held = waveforms().find(key)) {
                if (const ImageRef image = held->image.lock()) {
                    r.image = std::make_shared<const QImage>(*image);
                    r.peaks = held->peaks;
                    return r;
                }
            }
            r.peaks = Waveform::extractPeaks(url, target);
            if (r.peaks)
                r.image = drawWaveform(*r.peaks);
            if (r.peaks && r.image)
                waveforms().keep(key, HeldWaveform{r.image, *r.peaks});
            return r;
        });
        std::optional<WaveformResult> made =
            co_await resultOrOwnerGone(work, guard.data());
        if (!made)
            co_return;
        result = std::move(*made);
    } catch (...) {
        co_return;
    }
    if (!guard)
        co_return;
    co_await waitForLandingTurn(guard.data());
    if (!guard || !result.peaks)
        co_return;
    // Two separate changes of the clip list, each to the clip that has the id at that moment.
    qsizetype i = guard->indexOfClip(id);
    if (i < 0)
        co_return;
    Clip c = guard->m_clips.at(i);
    c.waveform = result.image;
    guard->storeClip(i, c);
    i = guard->indexOfClip(id);
    if (i < 0)
        co_return;
    c = guard->m_clips.at(i);
    c.waveformPeaks = std::move(*result.peaks);
    guard->storeClip(i, c);
}
