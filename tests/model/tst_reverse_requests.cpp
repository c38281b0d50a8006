// Reverse render requests of a Project: what a request captures, how its copy lands in the
// clip found by id, and when a result is dropped. The copies are real renders of a clip whose
// frames carry their index, read back with the ffmpeg command.
#include "media/temporary_files.h"
#include "model/project.h"
#include "platform/work_pool.h"
#include "support/background_work.h"
#include "support/fixtures.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

namespace {

using support::LogCapture;

constexpr char kReverseCategory[] = "org.quenlark.Quenlark.reverse";

QString makeCounterVideo(const QTemporaryDir& dir, const QString& name, double seconds) {
    const QString path = dir.filePath(name);
    const QString source =
        QStringLiteral("color=c=black:s=160x120:r=30:d=%1,"
                       "geq=lum='16+200*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)':cb=128:cr=128")
            .arg(seconds);
    const bool ok = fixtures::ffmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset",
                                      "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", path});
    return ok ? path : QString();
}

QList<int> frameIndices(const QString& path) {
    const QByteArray raw = fixtures::run(QStringLiteral("ffmpeg"),
                                         {"-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                                          path, "-vf", "scale=8:1:flags=area,format=gray",
                                          "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
    QList<int> out;
    for (qsizetype at = 0; at + 8 <= raw.size(); at += 8) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit)
            n |= (uchar(raw[at + bit]) > 116 ? 1 : 0) << bit;
        out << n;
    }
    return out;
}

QStringList copiesInTemp() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("quenlark-reversed-*")}, QDir::Files);
}

// True once every event posted to this thread so far has been handled: a result of finished
// work reaches this thread as a posted event, and one posted after it runs after it.
bool postedEventsHandled() {
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return reached; }, 60000);
}

bool poolsIdle() {
    return QThreadPool::globalInstance()->waitForDone(0) && workPool()->waitForDone(0) &&
           ReversedRenderer::renderPool().waitForDone(0);
}

// Lets every running render end and its continuation run on this thread, however long either
// takes: until a pass finds every pool idle after their results have been handled here.
bool settle() {
    for (int pass = 0; pass < 100; ++pass) {
        support::waitForBackgroundWork();
        if (!postedEventsHandled())
            return false;
        if (poolsIdle())
            return true;
    }
    return false;
}

} // namespace

class TestReverseRequests : public QObject {
    Q_OBJECT

private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_source = makeCounterVideo(m_dir, "counter.mp4", 8.0);
        QVERIFY(!m_source.isEmpty());
        m_probed = Clip::probe(QUrl::fromLocalFile(m_source), std::nullopt, QUuid::createUuid());
        QCOMPARE(m_probed.fullDurationSeconds, 8.0);
    }

    void unknownIdDoesNothing() {
        Project p;
        p.setClips({m_probed});
        const QStringList before = copiesInTemp();
        LogCapture log(kReverseCategory);
        p.renderReversedAsync(QUuid::createUuid());
        QVERIFY(settle());
        QCOMPARE(log.texts(), QStringList());
        QCOMPARE(p.clips(), QList<Clip>{m_probed});
        QCOMPARE(p.compositionToken(), qint64(0));
        QCOMPARE(copiesInTemp(), before);
    }

    // The copy lands in the clip: its file, in and out points, one token step.
    void copyLandsInTheClip_data() {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<std::optional<double>>("forwardIn");
        QTest::addColumn<std::optional<double>>("forwardOut");
        QTest::addColumn<QString>("range");  // as the dispatch line reports it
        QTest::addColumn<int>("firstFrame"); // source frames of the copy, last to first
        QTest::addColumn<int>("lastFrame");
        QTest::addColumn<double>("inAfter");
        QTest::addColumn<double>("outAfter");
        using D = std::optional<double>;
        // Just reversed: in and out are the forward range; the clip spans its whole copy.
        QTest::newRow("just reversed")
            << 2.0 << 5.0 << D(2.0) << D(5.0) << "[2.000000..5.000000]" << 149 << 60 << 0.0 << 3.0;
        // The two fallbacks are independent.
        QTest::newRow("forward in only")
            << 2.0 << 7.5 << D(2.0) << D() << "[2.000000..7.500000]" << 224 << 60 << 0.0 << 5.5;
        QTest::newRow("no forward pair")
            << 1.0 << 2.0 << D() << D() << "[1.000000..2.000000]" << 59 << 30 << 0.0 << 1.0;
        // Reversed before the request (an opened project): the points count in copy time and
        // keep their trim, clamped to the copy.
        QTest::newRow("opened, trimmed")
            << 0.5 << 3.0 << D(1.0) << D(5.0) << "[1.000000..5.000000]" << 149 << 30 << 0.5 << 3.0;
        QTest::newRow("opened, beyond the copy")
            << 1.0 << 6.0 << D(1.0) << D(5.0) << "[1.000000..5.000000]" << 149 << 30 << 1.0 << 4.0;
        // The media is shorter than the saved range: the copy holds 6..8 s, and the out point
        // stops at its end.
        QTest::newRow("range past the media")
            << 6.0 << 12.0 << D(6.0) << D(12.0) << "[6.000000..12.000000]" << 239 << 180 << 0.0
            << 2.0;
    }

    void copyLandsInTheClip() {
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(std::optional<double>, forwardIn);
        QFETCH(std::optional<double>, forwardOut);
        QFETCH(QString, range);
        QFETCH(int, firstFrame);
        QFETCH(int, lastFrame);
        QFETCH(double, inAfter);
        QFETCH(double, outAfter);

        Clip clip = clipOf(in, out);
        clip.isReversed = true;
        clip.forwardInSeconds = forwardIn;
        clip.forwardOutSeconds = forwardOut;
        Clip other = m_probed;
        other.id = QUuid::createUuid();
        Project p;
        p.setClips({other, clip});
        QSignalSpy tokens(&p, &Project::compositionTokenChanged);

        LogCapture log(kReverseCategory);
        p.renderReversedAsync(clip.id);
        // The request returns before any media work: the clip is unchanged so far.
        QCOMPARE(p.clips().at(1), clip);
        QCOMPARE(log.texts().value(0),
                 QString("renderReversedAsync dispatched for counter.mp4 range=") + range);
        QVERIFY(tokens.wait(60000));
        QVERIFY(settle());

        QCOMPARE(tokens.size(), 1);
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.clips().at(0), other);
        const Clip& landed = p.clips().at(1);
        QVERIFY(landed.reversedURL.has_value());
        QCOMPARE(landed.inSeconds, inAfter);
        QCOMPARE(landed.outSeconds, outAfter);
        // Only the copy's file and the points change.
        Clip expected = clip;
        expected.reversedURL = landed.reversedURL;
        expected.inSeconds = inAfter;
        expected.outSeconds = outAfter;
        QCOMPARE(landed, expected);

        const QString path = landed.reversedURL->toLocalFile();
        QList<int> frames;
        for (int i = firstFrame; i >= lastFrame; --i)
            frames << (i & 255);
        QCOMPARE(frameIndices(path), frames);
        QFile::remove(path);
    }

    // A result that no longer fits its clip changes nothing: no field, no token. The copy
    // itself stays where the renderer wrote it.
    void resultIsDropped_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("clip deleted") << "delete";
        QTest::newRow("reversed back to forward") << "forward";
        QTest::newRow("undo restores the forward clip") << "undo";
        QTest::newRow("forward range changed") << "range";
    }

    void resultIsDropped() {
        QFETCH(QString, change);
        const Clip clip = clipOf(2.0, 4.0);
        Project p;
        p.setClips({clip});
        p.setSelectedClipID(clip.id);
        const QStringList before = copiesInTemp();
        LogCapture log(kReverseCategory);
        p.reverseSelected(); // requests the copy of 2..4 s
        QCOMPARE(log.texts().filter("renderReversedAsync dispatched").size(), 1);

        if (change == "delete") {
            p.setClips({});
        } else if (change == "forward") {
            p.reverseSelected();
        } else if (change == "undo") {
            p.undo();
        } else {
            Clip moved = p.clips().first();
            moved.forwardInSeconds = 1.0;
            p.setClips({moved});
        }
        const QList<Clip> expected = p.clips();
        const qint64 token = p.compositionToken();
        QVERIFY(settle());

        QCOMPARE(p.clips(), expected);
        QCOMPARE(p.compositionToken(), token);
        const QStringList after = copiesInTemp();
        QCOMPARE(after.size(), before.size() + 1);
        for (const QString& name : after) {
            if (!before.contains(name))
                QFile::remove(QDir(QDir::tempPath()).filePath(name));
        }
    }

    // The reverse command, end to end: the clip turns reversing, then reversed.
    void reverseCommandGetsItsCopy() {
        const Clip clip = clipOf(3.0, 4.0);
        Project p;
        p.setClips({clip});
        p.setSelectedClipID(clip.id);
        p.reverseSelected();
        QCOMPARE(p.compositionToken(), qint64(1));
        QVERIFY(p.clips().first().isReversed);
        QVERIFY(!p.clips().first().reversedURL);
        QTRY_VERIFY_WITH_TIMEOUT(p.clips().first().reversedURL.has_value(), 60000);
        const Clip& landed = p.clips().first();
        QCOMPARE(p.compositionToken(), qint64(2));
        QCOMPARE(landed.inSeconds, 0.0);
        QCOMPARE(landed.outSeconds, 1.0);
        QCOMPARE(landed.forwardInSeconds, std::optional<double>(3.0));
        QCOMPARE(landed.forwardOutSeconds, std::optional<double>(4.0));
        QList<int> frames;
        for (int i = 119; i >= 90; --i)
            frames << i;
        QCOMPARE(frameIndices(landed.reversedURL->toLocalFile()), frames);
        QFile::remove(landed.reversedURL->toLocalFile());
    }

    // Both results land, each with its own token step; the clip keeps the copy that landed last.
    void twoRequestsBothLand() {
        const Clip clip = reversedClip(0.0, 1.0);
        Project p;
        p.setClips({clip});
        QList<QUrl> landings;
        connect(&p, &Project::clipsChanged, &p, [&] {
            if (p.clips().first().reversedURL)
                landings << *p.clips().first().reversedURL;
        });
        p.renderReversedAsync(clip.id);
        p.renderReversedAsync(clip.id);
        QTRY_COMPARE_WITH_TIMEOUT(p.compositionToken(), qint64(2), 60000);
        QVERIFY(settle());
        QCOMPARE(landings.size(), 2);
        QVERIFY(landings[0] != landings[1]);
        QCOMPARE(p.clips().first().reversedURL, std::optional<QUrl>(landings[1]));
        QCOMPARE(p.clips().first().outSeconds, 1.0);
        for (const QUrl& url : landings)
            QFile::remove(url.toLocalFile());
    }

    // A copy that is still there for the same source file and range is found again rather
    // than made once more (a reopened project asks for every reversed clip). A changed source
    // file, another range, or a file at the copy's place that is no copy get a new render.
    void copyIsFoundAgain() {
        const QString source = makeCounterVideo(m_dir, "again.mp4", 3.0);
        QVERIFY(!source.isEmpty());
        const Clip probed =
            Clip::probe(QUrl::fromLocalFile(source), std::nullopt, QUuid::createUuid());
        auto land = [&](double from, double to) -> std::optional<QUrl> {
            Clip c = probed;
            c.id = QUuid::createUuid();
            c.isReversed = true;
            c.forwardInSeconds = from;
            c.forwardOutSeconds = to;
            c.inSeconds = 0;
            c.outSeconds = to - from;
            Project p;
            p.setClips({c});
            p.renderReversedAsync(c.id);
            if (!QTest::qWaitFor([&] { return p.compositionToken() == 1; }, 60000))
                return std::nullopt;
            const Clip& landed = p.clips().first();
            // The points are those of the whole copy, found or made.
            if (landed.inSeconds != 0 || landed.outSeconds != to - from)
                return std::nullopt;
            return landed.reversedURL;
        };
        auto framesOf = [](const std::optional<QUrl>& url) {
            return url ? frameIndices(url->toLocalFile()) : QList<int>();
        };
        QList<int> oneToTwo;
        for (int i = 59; i >= 30; --i)
            oneToTwo << i;

        const QStringList before = copiesInTemp();
        const std::optional<QUrl> first = land(1.0, 2.0);
        QVERIFY(first);
        QCOMPARE(copiesInTemp().size(), before.size() + 1);
        // The copy is one of the temporary files that the stale-file cleanup knows.
        QVERIFY(TemporaryFiles::isOwnTemporaryName(first->fileName()));

        const std::optional<QUrl> again = land(1.0, 2.0);
        QCOMPARE(again, first);
        QCOMPARE(copiesInTemp().size(), before.size() + 1);
        QCOMPARE(framesOf(again), oneToTwo);

        const std::optional<QUrl> other = land(0.5, 2.0);
        QVERIFY(other && *other != *first);
        QCOMPARE(copiesInTemp().size(), before.size() + 2);

        // Something else at the copy's place is not taken for it.
        {
            QFile broken(first->toLocalFile());
            QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            broken.write("not a movie");
        }
        const std::optional<QUrl> remade = land(1.0, 2.0);
        QVERIFY(remade);
        QCOMPARE(framesOf(remade), oneToTwo);

        // The same name with other pictures: the source changed since, so its copy is made anew.
        const QString changed = QStringLiteral(
            "color=c=black:s=160x120:r=30:d=3,geq=lum='16+200*mod(floor((N+100)/pow(2\\,"
            "floor(X*8/W)))\\,2)':cb=128:cr=128");
        QVERIFY(fixtures::ffmpeg({"-y", "-f", "lavfi", "-i", changed, "-c:v", "libx264", "-preset",
                                  "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", source}));
        const std::optional<QUrl> fresh = land(1.0, 2.0);
        QVERIFY(fresh);
        QList<int> shifted;
        for (int i = 159; i >= 130; --i)
            shifted << i;
        QCOMPARE(framesOf(fresh), shifted);

        for (const QString& name : copiesInTemp()) {
            if (!before.contains(name))
                QFile::remove(QDir(QDir::tempPath()).filePath(name));
        }
    }

    // An empty range: the renderer says why, the request adds its own line, the clip stays
    // reversing.
    void failedRenderLeavesTheClipReversing() {
        const Clip clip = reversedClip(3.0, 3.0);
        Project p;
        p.setClips({clip});
        LogCapture log(kReverseCategory);
        p.renderReversedAsync(clip.id);
        QVERIFY(settle());
        const QStringList lines = log.texts();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], QString("start: counter.mp4"));
        QCOMPARE(lines[2], QString("requested reverse range is empty"));
        QCOMPARE(lines[3], QString("renderReversedMedia returned nil"));
        QCOMPARE(p.clips(), QList<Clip>{clip});
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    // Closing the window while the render runs: the copy is still written, nothing crashes.
    void ownerGoneBeforeTheResult() {
        const QStringList before = copiesInTemp();
        {
            auto p = std::make_unique<Project>();
            const Clip clip = reversedClip(1.0, 3.0);
            p->setClips({clip});
            p->renderReversedAsync(clip.id);
        }
        QVERIFY(settle());
        const QStringList after = copiesInTemp();
        QCOMPARE(after.size(), before.size() + 1);
        for (const QString& name : after) {
            if (!before.contains(name))
                QFile::remove(QDir(QDir::tempPath()).filePath(name));
        }
    }

private:
    // The probed clip under a new id, playing [in, out] of its file.
    Clip clipOf(double in, double out) const {
        Clip c = m_probed;
        c.id = QUuid::createUuid();
        c.inSeconds = in;
        c.outSeconds = out;
        return c;
    }
    // The same, reversed, with [in, out] as its forward range.
    Clip reversedClip(double in, double out) const {
        Clip c = clipOf(in, out);
        c.isReversed = true;
        c.forwardInSeconds = in;
        c.forwardOutSeconds = out;
        return c;
    }

    QTemporaryDir m_dir;
    QString m_source;
    Clip m_probed;
};

QTEST_GUILESS_MAIN(TestReverseRequests)
#include "tst_reverse_requests.moc"
