// The project file's JSON form: exact bytes, what is left out, what fails a read.
#include "model/snapshot.h"
#include "platform/error.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Written in lower case here, while the encoder writes upper case. QUuid compares the value, so
// the letter case matters only in the exact texts.
const QUuid kIdA = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
const QUuid kIdB = QUuid::fromString(QStringLiteral("0e3a8b2c-1d4f-4a5b-9c6d-7e8f90a1b2c3"));
const QUuid kGroup = QUuid::fromString(QStringLiteral("a1b2c3d4-e5f6-4789-8abc-def012345678"));

// The first clip sets each optional member of a record and the second sets none, so one text shows
// both forms. All numbers are finite, which lets writerRefusesNonFinite spoil one field at a time.
QuenSnapshot richSnapshot() {
    QuenSnapshotClip a;
    a.id = kIdA;
    // The space and the "#" have to be percent-encoded in the URL. A bare "#" would start a
    // fragment and cut the file name short.
    a.url = QUrl::fromLocalFile(QStringLiteral("/media/My Clip#1.mov"));
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end. The leading bytes make the Base64 text begin with "+/", so it contains a slash to
    // escape.
    a.bookmark = QByteArray("\xfb\xffqlbm\x00\x01", 8);
    a.inSeconds = 1.5;
    a.outSeconds = 12.25;
    a.startOnTimeline = 0;
    a.streamMask = StreamMask::videoOnly;
    a.linkGroupID = kGroup;
    a.rateMultiplier = 0.5;
    a.isReversed = true;
    a.forwardInSeconds = 2;
    a.forwardOutSeconds = 14.75;

    QuenSnapshotClip b;
    b.id = kIdB;
    b.url = QUrl::fromLocalFile(QStringLiteral("/media/tone.m4a"));
    b.inSeconds = 0;
    // 0.1 has no exact binary form, so a writer using a fixed 17 digits would print a longer
    // number than the text expects.
    b.outSeconds = 0.1;
    b.startOnTimeline = 21.5;

    QuenSnapshot s;
    s.version = 1;
    s.clips = {a, b};
    s.playheadGlobal = 3.5;
    s.zoomFactor = 1.4;
    s.smallClipMode = SmallClipMode::fill;
    s.cropInsetTop = 0.2;
    return s;
}

// Upper-case UUIDs, "/" escaped (in the URL and the Base64), members sorted, absent optionals
// left out, numbers in their shortest form.
const char kRichText[] = R"({
  "clips": [
    {
      "bookmark": "+\/9xbGJtAAE=",
      "forwardInSeconds": 2,
      "forwardOutSeconds": 14.75,
      "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
      "inSeconds": 1.5,
      "isReversed": true,
      "linkGroupID": "A1B2C3D4-E5F6-4789-8ABC-DEF012345678",
      "outSeconds": 12.25,
      "rateMultiplier": 0.5,
      "startOnTimeline": 0,
      "streamMask": "videoOnly",
      "url": "file:\/\/\/media\/My%20Clip%231.mov"
    },
    {
      "id": "0E3A8B2C-1D4F-4A5B-9C6D-7E8F90A1B2C3",
      "inSeconds": 0,
      "outSeconds": 0.1,
      "startOnTimeline": 21.5,
      "url": "file:\/\/\/media\/tone.m4a"
    }
  ],
  "cropInsetTop": 0.2,
  "playheadGlobal": 3.5,
  "smallClipMode": "fill",
  "version": 1,
  "zoomFactor": 1.4
})";

// A minimal valid file with one record, for splicing bad values into.
QByteArray withClip(const QByteArray& clipMembers) {
    // Takes the members without their braces and puts them in as raw text, so a test can pass
    // invalid JSON too. "version" comes first, which the rows rely on when they replace {"version"
    // to add a member in front.
    return R"({"version":1,"playheadGlobal":0,"zoomFactor":1,"clips":[{)" + clipMembers + "}]}";
}
// Holds just the members a record must have and ends without a comma, so rows add further members
// with a leading comma.
const QByteArray kClipBase =
    R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","url":"file:///a.mov","inSeconds":0,)"
    R"("outSeconds":1,"startOnTimeline":0)";

} // namespace

// Most cases pair the encoder with the decoder, or compare either with fixed text. Both report
// failure by throwing QuenError, whose message names the member at fault or says "JSON" when the
// text itself cannot be parsed.
class TestSnapshot : public QObject {
    Q_OBJECT
private slots:
    void writesExactBytes() {
        const QByteArray bytes = encodeSnapshot(richSnapshot());
        // Compared as bytes rather than as parsed JSON, so a change in member order, indentation
        // or number format fails here.
        QCOMPARE(bytes, QByteArray(kRichText));
        QCOMPARE(decodeSnapshot(bytes), richSnapshot());
        // Saving the same state again gives the same bytes.
        QCOMPARE(encodeSnapshot(decodeSnapshot(bytes)), bytes);
    }

    void emptyProject() {
        // The version is not set, yet 1 is written, so that is the default. The empty clip list is
        // still written as [], while unset optionals leave no trace.
        QuenSnapshot s;
        s.zoomFactor = 1;
        const QByteArray bytes = encodeSnapshot(s);
        QCOMPARE(bytes, QByteArray("{\n  \"clips\": [],\n  \"playheadGlobal\": 0,\n"
                                   "  \"version\": 1,\n  \"zoomFactor\": 1\n}"));
        QVERIFY(decodeSnapshot(bytes).clips.isEmpty());
    }

    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("seconds");
        // The seconds column goes into several number fields at once. Its values need many digits,
        // an exponent, a sign on zero, or the largest and smallest magnitudes a double can hold.
        QTest::newRow("plain") << "/m/a.mp4" << 0.1;
        QTest::newRow("percent-hash-space") << "/m/50% off #2 a b.mov" << 1.0 / 3.0;
        QTest::newRow("non-ascii") << QStringLiteral("/m/caf\u00e9 \u65e5\u672c.mp4") << 1e-7;
        // Both characters must be escaped in JSON and are also special in URLs, so the path passes
        // through two layers of encoding and back.
        QTest::newRow("quote-backslash") << "/m/a\"b\\c.mp4" << 1e21;
        QTest::newRow("negative-zero") << "/m/z.mp4" << -0.0;
        QTest::newRow("max") << "/m/big.mp4" << std::numeric_limits<double>::max();
        QTest::newRow("denormal") << "/m/tiny.mp4" << std::numeric_limits<double>::denorm_min();
    }
    void valuesRoundTrip() {
        QFETCH(QString, path);
        QFETCH(double, seconds);
        QuenSnapshotClip r;
        r.id = QUuid::createUuid();
        r.url = QUrl::fromLocalFile(path);
        // A bookmark that is set but has no bytes, unlike the records built from kClipBase, where
        // the member is missing altogether.
        r.bookmark = QByteArray();
        r.inSeconds = seconds;
        r.outSeconds = seconds;
        r.startOnTimeline = seconds;
        r.forwardInSeconds = seconds;
        QuenSnapshot s;
        s.clips = {r};
        s.playheadGlobal = seconds;
        const QuenSnapshot back = decodeSnapshot(encodeSnapshot(s));
        QCOMPARE(back, s);
        QCOMPARE(back.clips[0].url.toLocalFile(), path);
        // -0.0 == 0.0 is true, so the comparison of the whole snapshot would not notice a lost
        // minus sign.
        QCOMPARE(std::signbit(back.playheadGlobal), std::signbit(seconds));
        // The clipboard form reads back the same records.
        QCOMPARE(decodeClipRecords(encodeClipRecords(s.clips)), s.clips);
    }

    void readAccepts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // the file this one must equal once read
        // Kept const and copied in each row, because QByteArray::replace changes the array it is
        // called on.
        const QByteArray plain = withClip(kClipBase);
        // Both columns hold the same text, so this row checks that version 2 is read without an
        // error, not what it is turned into.
        QTest::newRow("version-2") << QByteArray(plain).replace("\"version\":1", "\"version\":2")
                                   << QByteArray(plain).replace("\"version\":1", "\"version\":2");
        // Unknown members are put at the top level and inside a record, the latter with nested
        // values, so the reader has to skip whole subtrees.
        QTest::newRow("unknown-members")
            << QByteArray(withClip(kClipBase + R"(,"colour":[1,{"x":null}])"))
                   .replace("{\"version\"", "{\"extra\":true,\"version\"")
            << plain;
        // For an optional member null means the same as leaving it out. The "null-required" row
        // below shows that a required member does not get this treatment.
        QTest::newRow("null-optionals")
            << withClip(kClipBase + R"(,"streamMask":null,"bookmark":null,"linkGroupID":null,)"
                                    R"("rateMultiplier":null,"isReversed":null,)"
                                    R"("forwardInSeconds":null,"forwardOutSeconds":null)")
            << plain;
        QTest::newRow("lower-case-uuid")
            << QByteArray(plain).replace("6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                         "6f9619ff-8b86-d011-b42d-00c04fc964ff")
            << plain;
        // The same values with other spacing, another member order and other spellings of the
        // numbers. The version written as 1.0 still counts as a whole number, unlike the 1.5 of
        // "version-fraction".
        QTest::newRow("layout-and-order")
            << QByteArray(" \n{ \"zoomFactor\" : 1.0 ,\t\"clips\" : [ { \"startOnTimeline\" : 0e0,"
                          " \"outSeconds\" : 1E0, \"inSeconds\" : -0, \"url\" : \"file:\\/\\/\\/a."
                          "mov\", \"id\" : \"6F9619FF-8B86-D011-B42D-00C04FC964FF\" } ],"
                          " \"playheadGlobal\" : 0.0, \"version\" : 1.0 }\r\n")
            << plain;
        QTest::newRow("escapes") << QByteArray(plain).replace("file:///a.mov",
                                                              "file:\\u002f\\/\\/a\\u002emov")
                                 << plain;
        QTest::newRow("preferLossless")
            << QByteArray(plain).replace("{\"version\"", "{\"preferLossless\":true,\"version\"")
            << QByteArray(plain).replace("{\"version\"", "{\"preferLossless\":true,\"version\"");
    }
    void readAccepts() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        try {
            // Both texts go through the decoder and the results are compared, so differences in
            // layout do not count.
            QCOMPARE(decodeSnapshot(text), decodeSnapshot(expected));
        } catch (const QuenError& e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void optionalsAbsentAndDefaults() {
        // An explicit false stays distinct from an absent member: the optional holds false instead
        // of being empty.
        const QuenSnapshot s = decodeSnapshot(withClip(kClipBase + R"(,"isReversed":false)"));
        const QuenSnapshotClip& r = s.clips.at(0);
        QVERIFY(!r.bookmark && !r.streamMask && !r.linkGroupID && !r.rateMultiplier &&
                !r.forwardInSeconds && !r.forwardOutSeconds);
        QCOMPARE(r.isReversed, std::optional<bool>(false));
        QVERIFY(!s.smallClipMode && !s.cropInsetTop && !s.preferLossless);
        QCOMPARE(r.url, QUrl(QStringLiteral("file:///a.mov")));
        QCOMPARE(r.id, kIdA);
    }

    // The second column is text the error message has to contain: "JSON" when the text cannot be
    // parsed, otherwise the member or the expected kind of value. This keeps a row from passing
    // because of some unrelated error.
    void readFails_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("mentions");
        const QByteArray plain = withClip(kClipBase);
        // Works on a copy of the valid text. If the first string were not found, the text would
        // stay valid and the row would fail, as the read would then succeed.
        auto replaced = [&](const char* from, const char* to) {
            return QByteArray(plain).replace(from, to);
        };
        QTest::newRow("empty") << QByteArray() << "JSON";
        QTest::newRow("not-json") << QByteArray("hello") << "JSON";
        // Cuts off the closing }]}, leaving the record, the list and the file object open.
        QTest::newRow("truncated") << plain.left(plain.size() - 3) << "JSON";
        QTest::newRow("trailing-garbage") << plain + "x"
                                          << "JSON";
        QTest::newRow("trailing-comma") << replaced("}]}", "},]}") << "JSON";
        // Well-formed JSON, so the parser accepts it and the failure comes from the check of the
        // top-level type.
        QTest::newRow("top-level-array") << QByteArray("[]") << "object";
        QTest::newRow("empty-object") << QByteArray("{}") << "version";
        QTest::newRow("no-zoomFactor") << replaced(",\"zoomFactor\":1", "") << "zoomFactor";
        QTest::newRow("null-required")
            << replaced("\"zoomFactor\":1", "\"zoomFactor\":null") << "zoomFactor";
        QTest::newRow("no-url") << replaced("\"url\":\"file:///a.mov\",", "") << "url";
        QTest::newRow("zoom-string")
            << replaced("\"zoomFactor\":1", "\"zoomFactor\":\"1\"") << "zoomFactor";
        // false is not taken as 0: no conversion is made between JSON types, just as the string
        // "1" is no number for zoomFactor.
        QTest::newRow("in-bool") << replaced("\"inSeconds\":0", "\"inSeconds\":false")
                                 << "inSeconds";
        QTest::newRow("version-fraction")
            << replaced("\"version\":1", "\"version\":1.5") << "version";
        QTest::newRow("version-string")
            << replaced("\"version\":1", "\"version\":\"1\"") << "version";
        QTest::newRow("clips-object") << QByteArray(R"({"version":1,"playheadGlobal":0,)"
                                                    R"("zoomFactor":1,"clips":{}})")
                                      << "clips";
        QTest::newRow("clip-not-object") << QByteArray(R"({"version":1,"playheadGlobal":0,)"
                                                       R"("zoomFactor":1,"clips":[1]})")
                                         << "clips[0]";
        QTest::newRow("rate-string")
            << withClip(kClipBase + R"(,"rateMultiplier":"1")") << "rateMultiplier";
        QTest::newRow("reversed-number")
            << withClip(kClipBase + R"(,"isReversed":1)") << "isReversed";
        // The names are matched with their case, so "Both" is as unknown as "neither".
        QTest::newRow("mask-capital")
            << withClip(kClipBase + R"(,"streamMask":"Both")") << "streamMask";
        QTest::newRow("mask-unknown")
            << withClip(kClipBase + R"(,"streamMask":"neither")") << "streamMask";
        QTest::newRow("mode-capital")
            << replaced("{\"version\"", "{\"smallClipMode\":\"Fill\",\"version\"")
            << "smallClipMode";
        // The last group has 11 digits instead of 12.
        QTest::newRow("uuid-short") << replaced("00C04FC964FF", "00C04FC964F") << "id";
        // QUuid::fromString accepts the form with braces, so the reader needs a stricter check of
        // its own to refuse it.
        QTest::newRow("uuid-braces") << replaced("\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"",
                                                 "\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\"")
                                     << "id";
        QTest::newRow("uuid-nonhex") << replaced("00C04FC964FF", "00C04FC964FG") << "id";
        QTest::newRow("link-not-uuid")
            << withClip(kClipBase + R"(,"linkGroupID":"x")") << "linkGroupID";
        QTest::newRow("url-empty") << replaced("file:///a.mov", "") << "url";
        // The bracket of the IPv6 host is never closed, so QUrl cannot parse this as a valid
        // address.
        QTest::newRow("url-bad") << replaced("file:///a.mov", "http://[::1") << "url";
        // Base64 comes in groups of four characters, and three without padding do not make one.
        QTest::newRow("base64-length")
            << withClip(kClipBase + R"(,"bookmark":"abc")") << "bookmark";
        QTest::newRow("base64-char") << withClip(kClipBase + R"(,"bookmark":"ab*c")") << "bookmark";
        // The length of four is right, but "=" may only stand at the end, so a check of the length
        // alone would miss this.
        QTest::newRow("base64-inner-pad")
            << withClip(kClipBase + R"(,"bookmark":"a=bc")") << "bookmark";
        // JSON parsers often let the last value win. Here a repeated member is an error, so the
        // file cannot carry two versions.
        QTest::newRow("duplicate-member")
            << replaced("\"version\":1", "\"version\":1,\"version\":2") << "JSON";
        QTest::newRow("nan-literal")
            << replaced("\"zoomFactor\":1", "\"zoomFactor\":NaN") << "JSON";
        // Valid JSON grammar, but beyond the largest double of about 1.8e308. It must fail rather
        // than turn into infinity, which the writer could not save again.
        QTest::newRow("huge-number")
            << replaced("\"zoomFactor\":1", "\"zoomFactor\":1e400") << "JSON";
        QTest::newRow("leading-zero")
            << replaced("\"zoomFactor\":1", "\"zoomFactor\":01") << "JSON";
        QTest::newRow("lone-surrogate") << replaced("a.mov", "a\\ud800.mov") << "JSON";
        // The byte C3 opens a two-byte UTF-8 sequence, and "(" cannot continue it.
        QTest::newRow("invalid-utf8") << replaced("a.mov", "a\xc3(.mov") << "JSON";
        QTest::newRow("control-char") << replaced("a.mov", "a\x01.mov") << "JSON";
        // The 300 brackets are balanced, so only their depth can be the reason for the refusal. It
        // applies even though the member is unknown and its value would be skipped.
        QTest::newRow("deep-unknown-member")
            << replaced("{\"version\"",
                        "{\"x\":" + QByteArray(300, '[') + QByteArray(300, ']') + ",\"version\"")
            << "JSON";
        // The first record is valid and the second has an empty URL, so the message has to carry
        // the index of the record as well as the member name.
        QTest::newRow("bad-second-record")
            << QByteArray(R"({"version":1,"playheadGlobal":0,"zoomFactor":1,"clips":[{)") +
                   kClipBase + "},{" + QByteArray(kClipBase).replace("file:///a.mov", "") + "}]}"
            << "clips[1].url";
    }
    void readFails() {
        QFETCH(QByteArray, text);
        QFETCH(QString, mentions);
        try {
            decodeSnapshot(text);
            // Reached only if nothing was thrown. The failure it reports is not a QuenError, so
            // the handler below does not mistake it for a refused read.
            QFAIL("the read succeeded");
        } catch (const QuenError& e) {
            QVERIFY2(e.message().contains(mentions), qPrintable(e.message()));
        }
    }

    // JSON has no way to write NaN or infinity, so the writer has to throw instead of producing a
    // file that cannot be read back. Values 0 to 2 of "where" pick a field of the snapshot, 3 to 5
    // a field of a clip; writerRefusesNonFinite depends on that split.
    void writerRefusesNonFinite_data() {
        QTest::addColumn<int>("where");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("mentions");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("playhead") << 0 << nan << "playheadGlobal";
        QTest::newRow("zoom") << 1 << inf << "zoomFactor";
        QTest::newRow("crop") << 2 << -inf << "cropInsetBottom";
        QTest::newRow("in") << 3 << nan << "clips[1].inSeconds";
        QTest::newRow("rate") << 4 << inf << "clips[0].rateMultiplier";
        QTest::newRow("forward-out") << 5 << nan << "clips[1].forwardOutSeconds";
    }
    void writerRefusesNonFinite() {
        QFETCH(int, where);
        QFETCH(double, value);
        QFETCH(QString, mentions);
        QuenSnapshot s = richSnapshot();
        switch (where) {
        case 0:
            s.playheadGlobal = value;
            break;
        case 1:
            s.zoomFactor = value;
            break;
        case 2:
            // richSnapshot leaves this inset unset, so the assignment also makes it present. An
            // absent optional would never reach the number check.
            s.cropInsetBottom = value;
            break;
        case 3:
            s.clips[1].inSeconds = value;
            break;
        case 4:
            s.clips[0].rateMultiplier = value;
            break;
        case 5:
            s.clips[1].forwardOutSeconds = value;
            break;
        }
        try {
            encodeSnapshot(s);
            QFAIL("the write succeeded");
        } catch (const QuenError& e) {
            QVERIFY2(e.message().contains(mentions), qPrintable(e.message()));
        }
        // The same clips are now written alone. For the playhead, zoom and crop rows they are
        // still valid and the call returns; for the other three it has to throw, and the handler
        // checks that it was one of those.
        try {
            encodeClipRecords(s.clips);
            QVERIFY(where < 3); // only clip fields reach the clipboard form
        } catch (const QuenError&) {
            QVERIFY(where >= 3);
        }
    }

    // A rate close enough to 1 is left out of the record. 1.00005 is 0.00005 away and is omitted,
    // 1.0002 is 0.0002 away and is written, so the tolerance lies between the two. A rate of 0 is
    // a real value and is written.
    void recordFromClip_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("rateWritten");
        QTest::newRow("rate-1") << 1.0 << int(StreamMask::both) << false << false;
        QTest::newRow("rate-near-1") << 1.00005 << int(StreamMask::audioOnly) << true << false;
        QTest::newRow("rate-1.0002") << 1.0002 << int(StreamMask::videoOnly) << false << true;
        QTest::newRow("rate-0") << 0.0 << int(StreamMask::both) << true << true;
    }
    void recordFromClip() {
        QFETCH(double, rate);
        QFETCH(int, mask);
        QFETCH(bool, reversed);
        QFETCH(bool, rateWritten);
        Clip c;
        c.id = kIdA;
        c.url = QUrl::fromLocalFile(QStringLiteral("/m/a.mov"));
        c.rateMultiplier = rate;
        c.streamMask = StreamMask(mask);
        c.isReversed = reversed;
        const QuenSnapshotClip r = QuenSnapshotClip::fromClip(c);
        QCOMPARE(r.rateMultiplier.has_value(), rateWritten);
        // Defaults are written as absent: StreamMask::both, like a clip that is not reversed,
        // leaves its member out.
        QCOMPARE(r.streamMask.has_value(), StreamMask(mask) != StreamMask::both);
        QCOMPARE(r.isReversed.has_value(), reversed);
        // Read back, an omitted rate is exactly 1.
        const QuenSnapshotClip back = decodeClipRecords(encodeClipRecords({r})).at(0);
        const Clip placeholder = Clip::missingPlaceholder(back);
        // Leaving the rate out loses the small difference: 1.00005 comes back as exactly 1, while
        // 1.0002 and 0 come back unchanged.
        QCOMPARE(placeholder.rateMultiplier, rateWritten ? rate : 1.0);
        QVERIFY(placeholder.streamMask == StreamMask(mask));
        QCOMPARE(placeholder.isReversed, reversed);
    }

    // The duration is the out point, but at least 0.01 s: 0, -3 and 0.005 all give 0.01, and 12.5
    // stays as it is. The placeholder thus has a positive length although its media cannot be
    // measured.
    void missingPlaceholder_data() {
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("expectedDuration");
        QTest::newRow("zero") << 0.0 << 0.01;
        QTest::newRow("negative") << -3.0 << 0.01;
        QTest::newRow("tiny") << 0.005 << 0.01;
        QTest::newRow("long") << 12.5 << 12.5;
    }
    void missingPlaceholder() {
        QFETCH(double, out);
        QFETCH(double, expectedDuration);
        // This record's mask, reversal and rate all differ from the defaults, so fromClip leaves
        // none of them out and the comparison at the end can be exact.
        QuenSnapshotClip r = richSnapshot().clips.at(0);
        r.outSeconds = out;
        const Clip c = Clip::missingPlaceholder(r);
        QCOMPARE(c.id, r.id);
        QCOMPARE(c.url, r.url);
        QCOMPARE(c.bookmark, r.bookmark);
        // The name is the last part of the path in decoded form, with the space and "#" back in
        // place of their percent codes.
        QCOMPARE(c.displayName, QStringLiteral("My Clip#1.mov"));
        QVERIFY(c.hasVideo && c.hasAudio && c.isMissing);
        QCOMPARE(c.fullDurationSeconds, expectedDuration);
        QCOMPARE(c.frameRate, 30.0);
        QCOMPARE(c.naturalSize, QSizeF(0, 0));
        QCOMPARE(c.inSeconds, 1.5);
        // Only the duration is raised to the minimum. The out point stays as saved, even when
        // negative, since otherwise writing the project again would change the record.
        QCOMPARE(c.outSeconds, out);
        QVERIFY(c.streamMask == StreamMask::videoOnly);
        QCOMPARE(c.linkGroupID, r.linkGroupID);
        QCOMPARE(c.rateMultiplier, 0.5);
        QVERIFY(c.isReversed);
        QCOMPARE(c.forwardInSeconds, r.forwardInSeconds);
        QCOMPARE(c.forwardOutSeconds, r.forwardOutSeconds);
        QCOMPARE(c.startOnTimeline, r.startOnTimeline);
        QCOMPARE(c.fingerprint, QStringLiteral("missing"));
        QVERIFY(!c.reversedURL && !c.thumbnail && !c.waveform && !c.waveformPeaks);
        QVERIFY(c.filmstrip.isEmpty());
        // Written back, the placeholder gives the record it came from.
        QCOMPARE(QuenSnapshotClip::fromClip(c), r);
    }

    void placeholderDefaultsAndForeignUrl() {
        QuenSnapshotClip r;
        r.id = kIdB;
        // Not a local file, so the name has to come from the URL's path, with %20 decoded to a
        // space. The URL itself must survive unchanged.
        r.url = QUrl(QStringLiteral("https://example.com/films/clip%20one.mp4"));
        r.rateMultiplier = 0.0;
        const Clip c = Clip::missingPlaceholder(r);
        QCOMPARE(c.displayName, QStringLiteral("clip one.mp4"));
        QCOMPARE(c.rateMultiplier, 0.0); // kept, not clamped
        QVERIFY(c.streamMask == StreamMask::both);
        QVERIFY(!c.isReversed && !c.bookmark);
        QCOMPARE(QuenSnapshotClip::fromClip(c), r);
    }

    void clipRecordsCompact() {
        QuenSnapshotClip r;
        r.id = kIdB;
        r.url = QUrl::fromLocalFile(QStringLiteral("/m/a.mov"));
        r.outSeconds = 2;
        r.isReversed = true;
        // Unlike the project file, this form has no white space and its members are not sorted:
        // "id" and "url" come first. Slashes are still escaped, and a start of 0 is written
        // because the member is required.
        QCOMPARE(encodeClipRecords({r}),
                 QByteArray(R"([{"id":"0E3A8B2C-1D4F-4A5B-9C6D-7E8F90A1B2C3","url":"file:\/\/\/)"
                            R"(m\/a.mov","inSeconds":0,"outSeconds":2,"startOnTimeline":0,)"
                            R"("isReversed":true}])"));
        QCOMPARE(encodeClipRecords({}), QByteArray("[]"));
        QVERIFY(decodeClipRecords("[]").isEmpty());
        // Valid JSON of the wrong shape: first an object where a list is needed, then a record
        // whose id is a number.
        QVERIFY_THROWS_EXCEPTION(QuenError, decodeClipRecords("{}"));
        QVERIFY_THROWS_EXCEPTION(QuenError, decodeClipRecords("[{\"id\":1}]"));
    }
};

QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
