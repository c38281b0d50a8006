#pragma once
// Clip: the value record of one clip, a span of one media file placed on the timeline.
// Plain value: copy freely between threads; store into Project on the main thread only.
// Images are shared, immutable and compared by identity.
#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

struct QuenSnapshotClip;

using ImageRef = std::shared_ptr<const QImage>;

enum class StreamMask { both, videoOnly, audioOnly };

QString toString(StreamMask mask);
// Exact, case-sensitive; anything else yields none.
std::optional<StreamMask> streamMaskFromString(const QString& raw);

struct Clip {
    QUuid id;
    QUrl url;
    std::optional<QByteArray> bookmark;
    QString displayName;
    bool hasVideo = false;
    bool hasAudio = false;
    double fullDurationSeconds = 0;
    double frameRate = 0;
    QSizeF naturalSize{0, 0};
    // Clockwise quarter turns (0, 90, 180 or 270 degrees) the source's display matrix asks
    // for: its pictures are shown turned by this much from `naturalSize`. From the media
    // probe, like the other facts of the file; not kept in the project file.
    int rotation = 0;
    double inSeconds = 0;
    double outSeconds = 0;
    StreamMask streamMask = StreamMask::both;
    std::optional<QUuid> linkGroupID;
    double rateMultiplier = 1.0;
    bool isReversed = false;
    std::optional<QUrl> reversedURL;
    std::optional<double> forwardInSeconds;
    std::optional<double> forwardOutSeconds;
    bool isMissing = false;
    double startOnTimeline = 0;
    ImageRef thumbnail;
    QList<ImageRef> filmstrip;
    ImageRef waveform;
    std::optional<QList<float>> waveformPeaks;
    QString fingerprint;

    bool operator==(const Clip& other) const;
    bool operator!=(const Clip& other) const { return !(*this == other); }

    // The media probe, blocking: opens `url`, reads its facts and a thumbnail and returns
    // a clip covering the whole file at timeline time 0. Throws QuenError when the media
    // cannot be opened or read. Call it off the main thread.
    static Clip probe(const QUrl& url, const std::optional<QByteArray>& bookmark, const QUuid& id);

    // The probe on the shared thread pool; awaiting the future rethrows its QuenError.
    static QFuture<Clip> load(const QUrl& url, const std::optional<QByteArray>& bookmark,
                              const QUuid& id);

    // Frames spread over the whole media (3 to 24), at most 160 x 90 each; empty without
    // video or when the file cannot be read. Blocking; never throws.
    static QList<ImageRef> generateFilmstrip(const QUrl& url, double fullDurationSeconds);

    // The clip that stands for a project-file record whose media cannot be opened.
    static Clip missingPlaceholder(const QuenSnapshotClip& record);
};

size_t qHash(const Clip& clip, size_t seed = 0);
