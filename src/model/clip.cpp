/*
 * Turns a clip's stream mask into text and back, and gives clips the equality and hash that
 * containers keyed by clip rely on. The comparison and the hash walk the same fields, so a field
 * added to one belongs in the other as well. A field that only the hash read would let equal clips
 * hash differently. Nothing here keeps state or changes a clip.
 */
#include "model/clip.h"

#include <QHashFunctions>

QString toString(StreamMask mask) {
    switch (mask) {
    case StreamMask::both: return QStringLiteral("both");
    case StreamMask::videoOnly: return QStringLiteral("videoOnly");
    case StreamMask::audioOnly: return QStringLiteral("audioOnly");
    }
    // Reached only by a value outside the three enumerators, for instance one cast from an
    // integer; it reads as "both".
    return QStringLiteral("both");
}

std::optional<StreamMask> streamMaskFromString(const QString& raw) {
    if (raw == u"both")
        return StreamMask::both;
    if (raw == u"videoOnly")
        return StreamMask::videoOnly;
    if (raw == u"audioOnly")
        return StreamMask::audioOnly;
    return std::nullopt;
}

bool Clip::operator==(const Clip& o) const {
    // Images compare by identity, like the shared objects they are.
    return id == o.id && url == o.url && bookmark == o.bookmark && displayName == o.displayName &&
           hasVideo == o.hasVideo && hasAudio == o.hasAudio &&
           fullDurationSeconds == o.fullDurationSeconds && frameRate == o.frameRate &&
           naturalSize == o.naturalSize && rotation == o.rotation && inSeconds == o.inSeconds &&
           outSeconds == o.outSeconds &&
           streamMask == o.streamMask && linkGroupID == o.linkGroupID &&
           rateMultiplier == o.rateMultiplier && isReversed == o.isReversed &&
           reversedURL == o.reversedURL && forwardInSeconds == o.forwardInSeconds &&
           forwardOutSeconds == o.forwardOutSeconds && isMissing == o.isMissing &&
           startOnTimeline == o.startOnTimeline && thumbnail == o.thumbnail &&
           filmstrip == o.filmstrip && waveform == o.waveform &&
           waveformPeaks == o.waveformPeaks && fingerprint == o.fingerprint;
}

namespace {

size_t hashDouble(double v, size_t seed) {
    // 0.0 and -0.0 are equal, so they must hash alike.
    return qHash(v == 0.0 ? 0.0 : v, seed);
}

// Mixes in whether a value is present before the value itself, so an empty optional and one
// holding 0.0 take different paths: the first adds only false, the second adds true and then the
// hash of 0.0.
template <class T, class F> size_t hashOptional(const std::optional<T>& v, size_t seed, F&& f) {
    seed = qHashMulti(seed, v.has_value());
    return v ? f(*v, seed) : seed;
}

} // namespace

// Each result seeds the next step, so the outcome depends on the order of the steps as well as on
// the values.
size_t qHash(const Clip& c, size_t seed) {
    seed = qHashMulti(seed, c.id, c.url);
    seed = hashOptional(c.bookmark, seed, [](const QByteArray& b, size_t s) { return qHash(b, s); });
    seed = qHashMulti(seed, c.displayName, c.hasVideo, c.hasAudio);
    seed = hashDouble(c.fullDurationSeconds, seed);
    seed = hashDouble(c.frameRate, seed);
    seed = hashDouble(c.naturalSize.width(), seed);
    seed = hashDouble(c.naturalSize.height(), seed);
    seed = qHashMulti(seed, c.rotation);
    seed = hashDouble(c.inSeconds, seed);
    seed = hashDouble(c.outSeconds, seed);
    seed = qHashMulti(seed, static_cast<int>(c.streamMask));
    seed = hashOptional(c.linkGroupID, seed, [](const QUuid& u, size_t s) { return qHash(u, s); });
    seed = hashDouble(c.rateMultiplier, seed);
    seed = qHashMulti(seed, c.isReversed);
    seed = hashOptional(c.reversedURL, seed, [](const QUrl& u, size_t s) { return qHash(u, s); });
    seed = hashOptional(c.forwardInSeconds, seed, hashDouble);
    seed = hashOptional(c.forwardOutSeconds, seed, hashDouble);
    seed = qHashMulti(seed, c.isMissing);
    seed = hashDouble(c.startOnTimeline, seed);
    // Hashes the address, not the pixels, to match the pointer comparison in operator==; two
    // images with identical pixels count as different.
    seed = qHashMulti(seed, c.thumbnail.get());
    for (const auto& f : c.filmstrip)
        seed = qHashMulti(seed, f.get());
    seed = qHashMulti(seed, c.waveform.get());
    seed = hashOptional(c.waveformPeaks, seed, [](const QList<float>& p, size_t s) {
        // Zero of either sign is folded here too, since the lists compare 0.0f and -0.0f as equal.
        for (float v : p)
            s = qHash(v == 0.0f ? 0.0f : v, s);
        return s;
    });
    return qHashMulti(seed, c.fingerprint);
}
