// The media probe, the thumbnail and the filmstrip: the three ways clip data is read from
// media files. Each call opens its own Asset (the filmstrip one per generator it runs, the
// helpers' with the facts of the first); the clips of one file share the pixels of its images
// (see below), nothing else is kept.
#include "model/clip_probe.h"
#include "model/clip.h"
#include "model/media_file_cache.h"
#include "model/source_copy_keys.h"

#include "av/asset.h"
#include "av/image_generator.h"
#include "platform/background_priority.h"
#include "platform/error.h"
#include "platform/work_pool.h"

#include <QFile>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace filmstrip {

namespace {
constexpr int kMinFrames = 3;
constexpr int kMaxFrames = 24;
constexpr double kSecondsPerFrame = 1.5;
} // namespace

int frameCount(double fullDurationSeconds) {
    if (!std::isfinite(fullDurationSeconds))
        return 0;
    // Clamp in floating point first: a huge duration must not overflow the conversion.
    const double slices = std::trunc(fullDurationSeconds / kSecondsPerFrame);
    return int(std::clamp(slices, double(kMinFrames), double(kMaxFrames)));
}

QList<double> frameTimes(double fullDurationSeconds) {
    const int count = frameCount(fullDurationSeconds);
    QList<double> times;
    times.reserve(count);
    for (int i = 0; i < count; ++i)
        times << fullDurationSeconds * (i + 0.5) / count;
    return times;
}

} // namespace filmstrip

namespace {

constexpr double kThumbnailSeconds = 0.1;
constexpr QSize kThumbnailSize(240, 140);
constexpr QSize kFilmstripFrameSize(160, 90);
constexpr double kFilmstripTolerance = 0.25;

ImageRef share(QImage image) {
    if (image.isNull())
        return {};
    return std::make_shared<const QImage>(std::move(image));
}

// A strip's frames are independent requests, each a seek and a short decode of one GOP. One
// decoding thread per generator and one generator per core: a GOP is a chain of pictures that
// frame threads inside one decoder can only overlap in part, while separate requests decode
// side by side without waiting on each other.
constexpr int kDecoderThreadsPerGenerator = 1;
// A strip made without helpers (one of many being made, as in a project's enrichment) decodes
// on a few threads, as each enrichment job does.
constexpr int kLoneGeneratorThreads = 2;

// Strips being made now, and helper threads of all of them (a strip's generators, the caller's
// own aside, at most the cores' share of decoders). A strip gets helpers only while it is the
// only one being made: when many are made at once (a large project enriching), each caller
// makes its own strip alone, so that background decoding keeps to the few threads of the
// enrichment pool and leaves the rest of the machine to the window.
std::atomic<int> g_strips{0};
std::atomic<int> g_stripHelpers{0};

int stripGeneratorLimit() {
    return std::max(1, QThread::idealThreadCount() / kDecoderThreadsPerGenerator);
}

bool claimStripHelper() {
    if (g_strips.load() > 1)
        return false;
    const int limit = stripGeneratorLimit() - 1;
    int running = g_stripHelpers.load();
    while (running < limit)
        if (g_stripHelpers.compare_exchange_weak(running, running + 1))
            return true;
    return false;
}

// Counts a strip as being made for as long as it lives.
struct StripInProgress {
    StripInProgress() { ++g_strips; }
    ~StripInProgress() { --g_strips; }
    StripInProgress(const StripInProgress&) = delete;
    StripInProgress& operator=(const StripInProgress&) = delete;
};

// One strip being made: the requests are handed out to whichever generator is free, the
// longest first (so that the short ones fill in around them), and each result goes to its own
// slot, so the order is the times' order whoever made it.
struct StripWork {
    // Read by every generator at once: const, so nothing reaches the list's copying accessors.
    const QList<double> times;
    explicit StripWork(QList<double> t) : times(std::move(t)), frames(size_t(times.size())) {
        order.resize(size_t(times.size()));
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = qsizetype(i);
    }
    std::vector<ImageRef> frames;
    std::mutex mutex;
    std::vector<qsizetype> order; // requests in the order they are handed out
    size_t next = 0;              // the next of `order` to hand out

    std::unique_ptr<av::ImageGenerator> generatorOn(av::Asset& asset) const {
        auto generator = std::make_unique<av::ImageGenerator>(asset);
        generator->setAppliesRotation(true);
        generator->setMaximumSize(kFilmstripFrameSize);
        generator->setTolerance(kFilmstripTolerance, kFilmstripTolerance);
        generator->setDecoderThreads(kDecoderThreadsPerGenerator);
        return generator;
    }

    // Longest requests first, by how much each decodes before its window: the bytes of its
    // packets, then its media time (pictures differ in weight from one GOP to the next, so the
    // same stretch of time can cost a third more in one than in another); equal ones (and all,
    // when the index does not tell) in time order. Before any generator runs.
    void orderByLeadIn(const av::ImageGenerator& generator) {
        std::vector<std::pair<int64_t, double>> lead(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            lead[i] = {generator.leadInBytes(times[qsizetype(i)]),
                       generator.leadIn(times[qsizetype(i)])};
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return lead[size_t(a)] > lead[size_t(b)]; });
    }

    // Runs one generator on `asset` until no request is left.
    void generate(av::Asset& asset, std::unique_ptr<av::ImageGenerator> generator = {}) {
        for (;;) {
            qsizetype i = 0;
            {
                std::lock_guard lock(mutex);
                if (next >= order.size())
                    return;
                i = order[next++];
            }
            ImageRef frame;
            try {
                if (!generator)
                    generator = generatorOn(asset);
                frame = share(generator->imageAt(times[i]));
            } catch (const std::exception&) {
                // QuenError and allocation failures alike: this frame is left out.
            }
            std::lock_guard lock(mutex);
            frames[size_t(i)] = std::move(frame);
        }
    }
};

struct HeldImage {
    std::weak_ptr<const QImage> image;
    bool alive() const { return !image.expired(); }
};
struct HeldStrip {
    std::vector<std::weak_ptr<const QImage>> frames;
    bool alive() const {
        return std::all_of(frames.begin(), frames.end(),
                           [](const auto& f) { return !f.expired(); });
    }
};
// The clips of one file share the pixels of its thumbnail and its filmstrip
// (media_file_cache.h). Never destroyed: pool threads may still use them while the process
// exits.
MediaFileCache<HeldImage>& thumbnails() {
    static auto* cache = new MediaFileCache<HeldImage>;
    return *cache;
}
MediaFileCache<HeldStrip>& filmstrips() {
    static auto* cache = new MediaFileCache<HeldStrip>;
    return *cache;
}

// A new image object with the pixels of `image` (shared, not copied): every clip has images of
// its own, as equality by identity expects, while one file's pixels are held once.
ImageRef sharingPixels(const ImageRef& image) {
    return image ? std::make_shared<const QImage>(*image) : ImageRef();
}

} // namespace

int filmstrip::generatorCount(int frames) {
    return std::max(0, std::min(frames, stripGeneratorLimit()));
}

namespace {

// The clip's one still image; none without video or when the frame cannot be made.
ImageRef generateThumbnail(av::Asset& asset, const QUrl& url, bool hasVideo) {
    if (!hasVideo)
        return {};
    const QString key = mediaFileKey(url, QStringLiteral("thumbnail"));
    if (const auto held = thumbnails().find(key))
        if (ImageRef image = held->image.lock())
            return sharingPixels(image);
    av::ImageGenerator generator(asset);
    generator.setAppliesRotation(true);
    generator.setMaximumSize(kThumbnailSize);
    ImageRef image = share(generator.imageAt(kThumbnailSeconds));
    if (image)
        if (const ImageRef first = thumbnails().keep(key, HeldImage{image}).image.lock();
            first && first != image)
            return sharingPixels(first);
    return image;
}

QString fingerprintOf(const av::Asset& asset) {
    if (const av::AssetTrack* v = asset.firstTrack(av::MediaType::video))
        return QStringLiteral("v:%1:%2x%3")
            .arg(v->subtype)
            .arg(v->naturalSize.width())
            .arg(v->naturalSize.height());
    if (const av::AssetTrack* a = asset.firstTrack(av::MediaType::audio))
        return QStringLiteral("a:%1").arg(a->subtype);
    return QStringLiteral("unknown");
}

} // namespace

Clip Clip::probe(const QUrl& url, const std::optional<QByteArray>& bookmark, const QUuid& id) {
    Clip clip;
    clip.id = id;
    clip.url = url;
    clip.bookmark = bookmark;
    clip.displayName = url.fileName();
    clip.streamMask = StreamMask::both;
    clip.rateMultiplier = 1.0;

    av::Asset asset(url); // throws QuenError with the reason
    clip.fullDurationSeconds = asset.durationSeconds();
    const av::AssetTrack* video = asset.firstTrack(av::MediaType::video);
    clip.hasVideo = video != nullptr;
    clip.hasAudio = asset.firstTrack(av::MediaType::audio) != nullptr;
    clip.inSeconds = 0;
    clip.outSeconds = clip.fullDurationSeconds;
    clip.fingerprint = fingerprintOf(asset);
    // What the export decision needs beyond the fingerprint, kept beside the clips.
    SourceCopyKeys::record(url, av::copyKeysOf(asset));
    if (video) {
        // The nominal rate is a single-precision figure in the model.
        clip.frameRate = double(float(video->nominalFrameRate));
        clip.naturalSize = QSizeF(video->naturalSize);
        clip.rotation = video->rotation;
    } else {
        clip.frameRate = 0;
        clip.naturalSize = QSizeF(0, 0);
    }
    clip.thumbnail = generateThumbnail(asset, url, clip.hasVideo);
    return clip;
}

QFuture<Clip> Clip::load(const QUrl& url, const std::optional<QByteArray>& bookmark,
                         const QUuid& id) {
    return QtConcurrent::run(workPool(), [url, bookmark, id] { return probe(url, bookmark, id); });
}

QList<ImageRef> Clip::generateFilmstrip(const QUrl& url, double fullDurationSeconds) {
    const QList<double> times = filmstrip::frameTimes(fullDurationSeconds);
    if (times.isEmpty())
        return {};
    const QString key =
        mediaFileKey(url, QStringLiteral("filmstrip %1").arg(fullDurationSeconds, 0, 'g', 17));
    if (const auto held = filmstrips().find(key)) {
        QList<ImageRef> frames;
        for (const auto& weak : held->frames)
            if (ImageRef frame = weak.lock())
                frames << sharingPixels(frame);
        if (frames.size() == qsizetype(held->frames.size()))
            return frames;
    }
    const StripInProgress counted;
    // A file that cannot be opened, or has no video, gives an empty strip.
    std::unique_ptr<av::Asset> asset;
    try {
        asset = std::make_unique<av::Asset>(url);
    } catch (const std::exception&) {
    }
    if (!asset || !asset->firstTrack(av::MediaType::video))
        return {};
    StripWork work(times);
    std::unique_ptr<av::ImageGenerator> first;
    try {
        first = work.generatorOn(*asset);
        work.orderByLeadIn(*first);
    } catch (const std::exception&) {
        return {};
    }
    // Every generator reads through an asset of its own, opened with the facts of the one just
    // analysed (analysing a file again decodes pictures), which stays untouched meanwhile so
    // that all of them open theirs at the same time. The helpers are background threads of
    // their own, which end with the strip; the caller is a generator too, so the strip is made
    // even when no helper could start.
    std::vector<std::thread> helpers;
    int wanted = filmstrip::generatorCount(int(times.size())) - 1;
    try {
        helpers.reserve(size_t(std::max(0, wanted))); // no reallocation once threads run
    } catch (const std::bad_alloc&) {
        wanted = 0;
    }
    const av::Asset& analysed = *asset;
    for (int i = 0; i < wanted && claimStripHelper(); ++i) {
        try {
            helpers.emplace_back([&work, &analysed] {
                lowerCurrentThreadPriority();
                try {
                    av::Asset own(analysed, av::Asset::SameFile{});
                    work.generate(own);
                } catch (const std::exception&) { // no asset to be had: the others do the work
                }
                --g_stripHelpers;
            });
        } catch (const std::exception&) { // no thread to be had: the others do the work
            --g_stripHelpers;
            break;
        }
    }
    if (helpers.empty()) {
        first->setDecoderThreads(kLoneGeneratorThreads);
        work.generate(*asset, std::move(first));
    } else {
        first.reset();
        try {
            av::Asset own(analysed, av::Asset::SameFile{});
            work.generate(own);
        } catch (const std::exception&) {
        }
        for (std::thread& helper : helpers)
            helper.join();
        // Whatever no generator could take (none could open the file again) is made here.
        work.generate(*asset);
    }
    QList<ImageRef> frames;
    HeldStrip held;
    for (const ImageRef& frame : work.frames) {
        if (frame) {
            frames << frame;
            held.frames.push_back(frame);
        }
    }
    if (!frames.isEmpty())
        filmstrips().keep(key, std::move(held));
    return frames;
}
