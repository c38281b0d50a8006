#include "model/snapshot.h"

#include "model/snapshot_json.h"
#include "platform/error.h"
#include "platform/localization.h"

#include <algorithm>
#include <cmath>

namespace {

// ---------------------------------------------------------------------------------------------
// Value forms

QString uuidText(const QUuid& id) {
    // QUuid prints lower case, so the upper-case form is made here; parseUuid takes either case,
    // so both spellings load.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Compares against the ASCII ranges only, since Unicode knows other digits that must not pass as
// part of a UUID.
bool isHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Exactly the 36-character hyphenated form, either case; QUuid alone would also take braces.
std::optional<QUuid> parseUuid(const QString& s) {
    // The length is settled first because the loop indexes all 36 positions without looking at the
    // size again.
    if (s.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        // The groups are 8-4-4-4-12 characters long, which puts the hyphens at 8, 13, 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != u'-' : !isHex(s[i]))
            return std::nullopt;
    }
    return QUuid::fromString(s);
}

// Standard alphabet, padded to a multiple of four, '=' only at the end.
std::optional<QByteArray> parseBase64(const QString& s) {
    // An empty text passes this test and yields zero bytes, which is a present value and not a
    // failure.
    if (s.size() % 4 != 0)
        return std::nullopt;
    // Counts the '=' seen so far; once it is above zero, an ordinary character is refused. "QQ=="
    // passes and gives one byte, while "QQ=A" fails at the 'A'.
    qsizetype pad = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'=') {
            ++pad;
            continue;
        }
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                        (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!ok || pad > 0)
            return std::nullopt;
    }
    // A group of four needs at least two data characters to make a byte, so "A===" is refused
    // although its length fits.
    if (pad > 2)
        return std::nullopt;
    // fromBase64 by default skips characters it does not know, so the loop above is what rejects
    // bad text. Only ASCII is left by now, so toLatin1 loses nothing.
    return QByteArray::fromBase64(s.toLatin1());
}

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
public:
    // JSON has no form for NaN or infinity. Throwing here stops the whole encoding before any
    // bytes exist, and the path tells the user which value is at fault.
    json::Value number(const QString& path, double d) const {
        if (!std::isfinite(d)) {
            throw QuenError(
                L("The project could not be saved because %@ is not a finite number.", {path}, ""));
        }
        return json::Value::fromDouble(d);
    }

    // An empty optional adds no key at all instead of a null; Reader treats the two alike.
    void optionalNumber(json::Value& obj, const QString& path, const char* name,
                        const std::optional<double>& d) const {
        if (d)
            obj.insert(QLatin1String(name), number(path + u'.' + QLatin1String(name), *d));
    }

    json::Value record(const QuenSnapshotClip& r, const QString& path) const {
        json::Value o = json::Value::object();
        o.insert(QStringLiteral("id"), json::Value::fromString(uuidText(r.id)));
        // The same fully encoded form that Reader::toUrl passes its input through, so a URL that
        // was loaded and saved again compares equal.
        o.insert(QStringLiteral("url"),
                 json::Value::fromString(r.url.toString(QUrl::FullyEncoded)));
        if (r.bookmark)
            o.insert(QStringLiteral("bookmark"),
                     json::Value::fromString(QString::fromLatin1(r.bookmark->toBase64())));
        o.insert(QStringLiteral("inSeconds"),
                 number(path + QStringLiteral(".inSeconds"), r.inSeconds));
        o.insert(QStringLiteral("outSeconds"),
                 number(path + QStringLiteral(".outSeconds"), r.outSeconds));
        o.insert(QStringLiteral("startOnTimeline"),
                 number(path + QStringLiteral(".startOnTimeline"), r.startOnTimeline));
        if (r.streamMask)
            o.insert(QStringLiteral("streamMask"),
                     json::Value::fromString(toString(*r.streamMask)));
        if (r.linkGroupID)
            o.insert(QStringLiteral("linkGroupID"),
                     json::Value::fromString(uuidText(*r.linkGroupID)));
        optionalNumber(o, path, "rateMultiplier", r.rateMultiplier);
        if (r.isReversed)
            o.insert(QStringLiteral("isReversed"), json::Value::fromBool(*r.isReversed));
        optionalNumber(o, path, "forwardInSeconds", r.forwardInSeconds);
        optionalNumber(o, path, "forwardOutSeconds", r.forwardOutSeconds);
        return o;
    }

    json::Value records(const QList<QuenSnapshotClip>& list, const QString& prefix) const {
        json::Value a = json::Value::array();
        // The index goes into the path, so a bad number in the third clip is reported under
        // "clips[2]".
        for (qsizetype i = 0; i < list.size(); ++i)
            a.items.push_back(record(list[i], QStringLiteral("%1[%2]").arg(prefix).arg(i)));
        return a;
    }
};

// ---------------------------------------------------------------------------------------------
// Reading

class Reader {
public:
    // The prefix is a message template with one "%@", which fail() fills with the detail. This
    // lets project files and bare clip records share the checks but report under their own
    // sentence.
    explicit Reader(QString failurePrefix) : m_prefix(std::move(failurePrefix)) {}

    // Marked as not returning, because callers dereference a pointer or optional right after the
    // check that calls it, and value-returning functions may end with it.
    [[noreturn]] void fail(const QString& detail) const {
        throw QuenError(L(m_prefix, {detail}, ""));
    }

    json::Value parse(const QByteArray& bytes) const {
        // A syntax error from the parser is rethrown under this reader's prefix, so callers see
        // one kind of message for broken JSON and for wrong fields.
        try {
            return json::parse(bytes);
        } catch (const QuenError& e) {
            fail(e.message());
        }
    }

    // Top-level fields have an empty path and get their bare name, without a leading dot.
    static QString join(const QString& path, const char* name) {
        return path.isEmpty() ? QString::fromLatin1(name) : path + u'.' + QLatin1String(name);
    }

    // Present and not null, or nullptr.
    static const json::Value* present(const json::Value& obj, const char* name) {
        // A null counts as absent: an optional field then reads as none, and a required one is
        // reported as missing instead of as having the wrong type.
        const json::Value* v = obj.member(QLatin1String(name));
        return v && !v->isNull() ? v : nullptr;
    }

    const json::Value& required(const json::Value& obj, const QString& path,
                                const char* name) const {
        const json::Value* v = present(obj, name);
        if (!v)
            fail(QStringLiteral("%1 is missing").arg(join(path, name)));
        return *v;
    }

    void expect(const json::Value& v, json::Value::Type type, const QString& path,
                const char* what) const {
        if (v.type != type)
            fail(QStringLiteral("%1 is not %2").arg(path, QLatin1String(what)));
    }

    double toDouble(const json::Value& v, const QString& path) const {
        expect(v, json::Value::Type::Number, path, "a number");
        return v.number;
    }

    // The exact integer is preferred when the parser kept one, since a double cannot hold every
    // integer beyond 2^53. Otherwise the double must be whole: 2.0 gives 2, and 2.5 fails because
    // trunc makes it 2.
    qint64 toInteger(const json::Value& v, const QString& path) const {
        expect(v, json::Value::Type::Number, path, "a number");
        if (v.integer)
            return *v.integer;
        // 1.0 or 1e0 name an integer too; anything with a fraction or beyond 2^53 does not.
        if (v.number == std::trunc(v.number) && std::fabs(v.number) <= 9007199254740992.0)
            return static_cast<qint64>(v.number);
        fail(QStringLiteral("%1 is not an integer").arg(path));
    }

    bool toBool(const json::Value& v, const QString& path) const {
        expect(v, json::Value::Type::Bool, path, "a Boolean");
        return v.boolean;
    }

    // Returns a reference into the JSON value, so the value must outlive its use; the converters
    // below finish with it while the tree still stands.
    const QString& toText(const json::Value& v, const QString& path) const {
        expect(v, json::Value::Type::String, path, "a string");
        return v.string;
    }

    QUuid toUuid(const json::Value& v, const QString& path) const {
        const auto id = parseUuid(toText(v, path));
        if (!id)
            fail(QStringLiteral("%1 is not a UUID").arg(path));
        return *id;
    }

    // Only the syntax is checked: a relative reference passes too, and whether anything exists at
    // the address is not asked.
    QUrl toUrl(const json::Value& v, const QString& path) const {
        const QString& text = toText(v, path);
        const QUrl parsed(text, QUrl::StrictMode);
        // One pass through the written form, so that what is read is what the next save writes
        // (a bare '#' inside a fragment, for one, comes back escaped and compares unequal).
        const QUrl url(parsed.toString(QUrl::FullyEncoded), QUrl::StrictMode);
        if (text.isEmpty() || !parsed.isValid() || !url.isValid())
            fail(QStringLiteral("%1 is not a URL").arg(path));
        return url;
    }

    QByteArray toBytes(const json::Value& v, const QString& path) const {
        const auto bytes = parseBase64(toText(v, path));
        if (!bytes)
            fail(QStringLiteral("%1 is not Base64 data").arg(path));
        return *bytes;
    }

    // An unknown name fails the whole decoding. Falling back to a default would replace the stored
    // choice at the next save.
    StreamMask toStreamMask(const json::Value& v, const QString& path) const {
        const auto mask = streamMaskFromString(toText(v, path));
        if (!mask)
            fail(QStringLiteral("%1 holds an unknown stream mask").arg(path));
        return *mask;
    }

    // The name must match exactly, so "Fill" fails where "fill" loads. Only an absent mode ends up
    // as proportional, and that happens later, in applySnapshotEagerly.
    SmallClipMode toSmallClipMode(const json::Value& v, const QString& path) const {
        const auto mode = smallClipModeFromString(toText(v, path));
        if (!mode)
            fail(QStringLiteral("%1 holds an unknown small-clip mode").arg(path));
        return *mode;
    }

    // Runs one of the converters above, given as a member pointer, only when the field is present.
    // None therefore means absent or null; a present value of the wrong type still throws.
    template <class T, class Convert>
    std::optional<T> optional(const json::Value& obj, const QString& path, const char* name,
                              Convert convert) const {
        if (const json::Value* v = present(obj, name))
            return (this->*convert)(*v, join(path, name));
        return std::nullopt;
    }

    // The first field that fails ends the reading, so one error is reported even if several fields
    // are wrong. Numbers are taken as stored, without comparing in and out points.
    QuenSnapshotClip record(const json::Value& v, const QString& path) const {
        expect(v, json::Value::Type::Object, path, "an object");
        QuenSnapshotClip r;
        r.id = toUuid(required(v, path, "id"), join(path, "id"));
        r.url = toUrl(required(v, path, "url"), join(path, "url"));
        r.bookmark = optional<QByteArray>(v, path, "bookmark", &Reader::toBytes);
        r.inSeconds = toDouble(required(v, path, "inSeconds"), join(path, "inSeconds"));
        r.outSeconds = toDouble(required(v, path, "outSeconds"), join(path, "outSeconds"));
        r.startOnTimeline =
            toDouble(required(v, path, "startOnTimeline"), join(path, "startOnTimeline"));
        r.streamMask = optional<StreamMask>(v, path, "streamMask", &Reader::toStreamMask);
        r.linkGroupID = optional<QUuid>(v, path, "linkGroupID", &Reader::toUuid);
        r.rateMultiplier = optional<double>(v, path, "rateMultiplier", &Reader::toDouble);
        r.isReversed = optional<bool>(v, path, "isReversed", &Reader::toBool);
        r.forwardInSeconds = optional<double>(v, path, "forwardInSeconds", &Reader::toDouble);
        r.forwardOutSeconds = optional<double>(v, path, "forwardOutSeconds", &Reader::toDouble);
        return r;
    }

    // One bad record fails the whole list; skipping it would silently drop a clip from the
    // project.
    QList<QuenSnapshotClip> records(const json::Value& v, const QString& path) const {
        expect(v, json::Value::Type::Array, path, "an array");
        QList<QuenSnapshotClip> out;
        out.reserve(static_cast<qsizetype>(v.items.size()));
        for (size_t i = 0; i < v.items.size(); ++i)
            out.append(record(v.items[i], QStringLiteral("%1[%2]").arg(path).arg(i)));
        return out;
    }

private:
    QString m_prefix;
};

// Decoded file names for display: the last component of the URL's path.
QString lastPathComponent(const QUrl& url) {
    QString path = url.path(QUrl::FullyDecoded);
    // Trailing slashes go first, so "/media/shot/" gives "shot" and not an empty name. The size
    // test keeps a lone "/" for the next check.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == u"/")
        return path;
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

// Keeps the edit and the reference to the media, not what belongs to the loaded media, such as
// waveform and filmstrip. The reversed copy's URL is not recorded either, only the forward range.
// A rate within 0.0001 of 1 is dropped, so 1.00005 comes back as exactly 1.
QuenSnapshotClip QuenSnapshotClip::fromClip(const Clip& c) {
    QuenSnapshotClip r;
    r.id = c.id;
    r.url = c.url;
    r.bookmark = c.bookmark;
    r.inSeconds = c.inSeconds;
    r.outSeconds = c.outSeconds;
    r.startOnTimeline = c.startOnTimeline;
    r.linkGroupID = c.linkGroupID;
    r.forwardInSeconds = c.forwardInSeconds;
    r.forwardOutSeconds = c.forwardOutSeconds;
    if (c.streamMask != StreamMask::both)
        r.streamMask = c.streamMask;
    // A NaN rate fails this test and is kept, so the writer reports it instead of hiding it.
    if (!(std::fabs(c.rateMultiplier - 1.0) < 0.0001))
        r.rateMultiplier = c.rateMultiplier;
    if (c.isReversed)
        r.isReversed = true;
    return r;
}

// NaN needs its own branch because clamp would hand it back unchanged. Negative infinity also
// lands on the maximum here, not the minimum. A value already in range is unchanged, so applying
// this both while decoding and in applySnapshotEagerly does no harm.
double zoomFactorFromFile(double zoom) {
    if (!std::isfinite(zoom))
        return kZoomFactorMax;
    return std::clamp(zoom, kZoomFactorMin, kZoomFactorMax);
}

QByteArray encodeSnapshot(const QuenSnapshot& s) {
    const Writer w;
    json::Value o = json::Value::object();
    o.insert(QStringLiteral("version"), json::Value::fromInteger(s.version));
    o.insert(QStringLiteral("clips"), w.records(s.clips, QStringLiteral("clips")));
    o.insert(QStringLiteral("playheadGlobal"),
             w.number(QStringLiteral("playheadGlobal"), s.playheadGlobal));
    o.insert(QStringLiteral("zoomFactor"), w.number(QStringLiteral("zoomFactor"), s.zoomFactor));
    if (s.preferLossless)
        o.insert(QStringLiteral("preferLossless"), json::Value::fromBool(*s.preferLossless));
    if (s.smallClipMode)
        o.insert(QStringLiteral("smallClipMode"),
                 json::Value::fromString(toString(*s.smallClipMode)));
    w.optionalNumber(o, QString(), "cropInsetTop", s.cropInsetTop);
    w.optionalNumber(o, QString(), "cropInsetLeading", s.cropInsetLeading);
    w.optionalNumber(o, QString(), "cropInsetTrailing", s.cropInsetTrailing);
    w.optionalNumber(o, QString(), "cropInsetBottom", s.cropInsetBottom);
    return json::write(o, json::Style::PrettySorted);
}

// Nothing outside the returned value is touched, so fromContents can rely on a failed decoding
// leaving no half-filled project. The version must be an integer, but its value is only passed on.
QuenSnapshot decodeSnapshot(const QByteArray& bytes) {
    const Reader r(QStringLiteral("The project file could not be read: %@"));
    const json::Value v = r.parse(bytes);
    // The path is worded to read as a sentence: a file holding an array gives "the file is not a
    // JSON object".
    r.expect(v, json::Value::Type::Object, QStringLiteral("the file"), "a JSON object");
    const QString top;
    QuenSnapshot s;
    s.version = r.toInteger(r.required(v, top, "version"), QStringLiteral("version"));
    s.clips = r.records(r.required(v, top, "clips"), QStringLiteral("clips"));
    s.playheadGlobal =
        r.toDouble(r.required(v, top, "playheadGlobal"), QStringLiteral("playheadGlobal"));
    s.zoomFactor = zoomFactorFromFile(
        r.toDouble(r.required(v, top, "zoomFactor"), QStringLiteral("zoomFactor")));
    s.preferLossless = r.optional<bool>(v, top, "preferLossless", &Reader::toBool);
    s.smallClipMode = r.optional<SmallClipMode>(v, top, "smallClipMode", &Reader::toSmallClipMode);
    s.cropInsetTop = r.optional<double>(v, top, "cropInsetTop", &Reader::toDouble);
    s.cropInsetLeading = r.optional<double>(v, top, "cropInsetLeading", &Reader::toDouble);
    s.cropInsetTrailing = r.optional<double>(v, top, "cropInsetTrailing", &Reader::toDouble);
    s.cropInsetBottom = r.optional<double>(v, top, "cropInsetBottom", &Reader::toDouble);
    return s;
}

// Writes a bare array without version or view state. It throws like encodeSnapshot when a record
// holds a number that is not finite.
QByteArray encodeClipRecords(const QList<QuenSnapshotClip>& records) {
    return json::write(Writer().records(records, QStringLiteral("clips")), json::Style::Compact);
}

// Expects the bare array that encodeClipRecords writes; a whole project file is an object and
// fails with "clips is not an array".
QList<QuenSnapshotClip> decodeClipRecords(const QByteArray& bytes) {
    const Reader r(QStringLiteral("The clip records could not be read: %@"));
    return r.records(r.parse(bytes), QStringLiteral("clips"));
}

// Builds a clip from the record alone, without opening the media. The stored edit is carried over,
// so that passing the result to fromClip keeps the cut, position, link and reversal.
Clip Clip::missingPlaceholder(const QuenSnapshotClip& r) {
    Clip c;
    c.id = r.id;
    c.url = r.url;
    c.bookmark = r.bookmark;
    c.displayName = lastPathComponent(r.url);
    // What the file contains cannot be known here, so both streams are assumed; the stored stream
    // mask still applies below.
    c.hasVideo = true;
    c.hasAudio = true;
    // The out point is the longest extent the record vouches for: an out of 12.5 gives 12.5, an
    // out of 0 gives 0.01. setOut caps at this duration, so a placeholder cannot be stretched past
    // its stored out point.
    c.fullDurationSeconds = std::max(r.outSeconds, 0.01);
    c.frameRate = 30.0;
    c.naturalSize = QSizeF(0, 0);
    c.inSeconds = r.inSeconds;
    c.outSeconds = r.outSeconds;
    // These fallbacks mirror what fromClip omits: both streams, rate 1 and not reversed.
    c.streamMask = r.streamMask.value_or(StreamMask::both);
    c.linkGroupID = r.linkGroupID;
    c.rateMultiplier = r.rateMultiplier.value_or(1.0);
    c.isReversed = r.isReversed.value_or(false);
    c.forwardInSeconds = r.forwardInSeconds;
    c.forwardOutSeconds = r.forwardOutSeconds;
    c.isMissing = true;
    c.startOnTimeline = r.startOnTimeline;
    // The same text for every placeholder, so equal fingerprints do not mean equal media among
    // missing clips.
    c.fingerprint = QStringLiteral("missing");
    return c;
}
