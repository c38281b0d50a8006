/*
 * Builds barcode test videos with external programs and reads them back as lists of frame number
 * and time. Each external call goes through runProgram, which keeps the picture or text output
 * apart from the log. The decoders have the player scale its pictures to 16×16 gray, pair the raw
 * bytes with times parsed from its log, and turn each picture into a number with readBarcode. The
 * barcode drawn by barcodeExpression, the digit sum in check and the bit order in readBarcode form
 * one format and must change together. compareShown then holds such a list against the expected
 * timeline.
 */
#include "support/player_oracle.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>
#include <cstdint>

namespace oracle {
namespace {

struct Output {
    QByteArray out;
    QByteArray err;
    // Stays -1 when the program did not start, timed out or crashed, so callers need only test for
    // 0.
    int code = -1;
};

// Blocks the calling thread until the program ends: up to 30 s to start, then up to five minutes
// to finish. On either timeout both byte arrays stay empty.
Output runProgram(const QString& program, const QStringList& args) {
    QProcess p;
    // Raw pictures arrive on stdout while the log goes to stderr; merged, log text would land
    // among the pixels and shift every later frame.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    Output o;
    if (!p.waitForStarted(30000))
        return o;
    if (!p.waitForFinished(300000)) {
        // The second wait reaps the killed process before the QProcess is destroyed.
        p.kill();
        p.waitForFinished();
        return o;
    }
    o.out = p.readAllStandardOutput();
    o.err = p.readAllStandardError();
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return o;
}

// Adds the three hex digits of the number and 5, modulo 16. The 5 makes an all-black picture fail:
// its number and check bits read 0, but check(0) is 5. An all-white one reads 4095 with check 15,
// where 2 is due. Digits above the third are ignored, so numbers repeat after 4095.
int check(int n) {
    return (n % 16 + (n / 16) % 16 + (n / 256) % 16 + 5) % 16;
}

// The same barcode as an ffmpeg expression, drawn on an 8×8 picture (2×2 pixels a block) that
// is then scaled up without smoothing.
QString barcodeExpression() {
    // Register 0 holds the block index, 1 the check digit, 2 the value whose bit the block shows;
    // the check is multiplied by 4096 so that blocks 12 to 15 select its four bits. Frame 37 has
    // digits 5, 2, 0 and check 12, so blocks 0, 2, 5, 14 and 15 are white. Luma is 16 or 235, the
    // limits of limited range.
    return QStringLiteral("st(0,floor(X/2)+4*floor(Y/2));"
                          "st(1,mod(mod(N,16)+mod(floor(N/16),16)+mod(floor(N/256),16)+5,16));"
                          "st(2,if(lt(ld(0),12),N,ld(1)*4096));"
                          "16+219*mod(floor(ld(2)/pow(2,ld(0))),2)");
}

// At 16 pixels a side, each barcode block covers 4×4 pixels.
constexpr int kProbe = 16; // side of the scaled-down picture the readers look at

// Area scaling averages the source pixels, which evens out coding noise. Passthrough keeps ffmpeg
// from repeating or dropping pictures to hold a rate, so the raw stream stays in step with the
// showinfo lines.
QStringList grayArgs() {
    return {"-vf",       QStringLiteral("scale=%1:%1:flags=area,format=gray,showinfo").arg(kProbe),
            "-fps_mode", "passthrough",
            "-f",        "rawvideo",
            "-pix_fmt",  "gray",
            "-"};
}

// Frames of a raw 16×16 gray stream with their times from showinfo (pts in the filter's time
// base, both printed exactly).
QList<Shown> readShowinfo(const Output& o) {
    QList<Shown> out;
    static const QRegularExpression tbRe(QStringLiteral("config in time_base: (\\d+)/(\\d+)"));
    static const QRegularExpression ptsRe(QStringLiteral("\\bn:\\s*\\d+\\s+pts:\\s*(-?\\d+)"));
    const QString err = QString::fromUtf8(o.err);
    int64_t num = 0, den = 1;
    const QRegularExpressionMatch tb = tbRe.match(err);
    // A time base of 1/15360 turns pts 512 into 0.0333 s. The floor of 1 on the denominator keeps
    // the division defined.
    if (tb.hasMatch()) {
        num = tb.captured(1).toLongLong();
        den = std::max<int64_t>(1, tb.captured(2).toLongLong());
    }
    QList<double> times;
    auto it = ptsRe.globalMatch(err);
    while (it.hasNext())
        times << double(it.next().captured(1).toLongLong()) * double(num) / double(den);
    const qsizetype frame = kProbe * kProbe;
    // Pairs the i-th time with the i-th picture and stops at the shorter of the two, so a
    // truncated last picture is not read.
    for (qsizetype i = 0; i < times.size() && (i + 1) * frame <= o.out.size(); ++i)
        out << Shown{
            times[i],
            readBarcode(reinterpret_cast<const unsigned char*>(o.out.constData()) + i * frame)};
    return out;
}

// Fixed notation with six decimals, so small times don't turn into exponent form; negative times
// become 0.
QString timeArg(double seconds) {
    return QString::number(std::max(0.0, seconds), 'f', 6);
}

} // namespace

bool haveProgram(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool makeSource(const QString& path, const SourceOptions& o) {
    // 4:2:0 chroma needs even width and height, so odd sizes are coded as 4:4:4.
    const bool even = o.size.width() % 2 == 0 && o.size.height() % 2 == 0;
    const QString rate = QStringLiteral("%1/%2").arg(o.fpsNum).arg(o.fpsDen);
    // Length of the picture track, used to cut the sine: 120 frames at 30000/1001 give 4.004 s.
    const double seconds = double(o.frames) * o.fpsDen / o.fpsNum;
    // The color source has no duration of its own; the trim filter below is what ends it.
    QStringList args{
        "-hide_banner", "-loglevel", "error",
        "-nostdin",     "-y",        "-f",
        "lavfi",        "-i",        QStringLiteral("color=c=black:s=8x8:r=%1").arg(rate)};
    if (o.audio)
        args << QStringList{"-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1")
                                .arg(seconds, 0, 'f', 6)};
    // QString::arg fills the lowest-numbered marker first, so the values follow the numbers 1 to 5
    // although %5 stands first in the text. The single quotes keep the commas of the expression
    // from being taken as filter separators.
    args << QStringList{
        "-vf",
        // The frame count by trim, not -frames:v: that ends the file with the video and drops
        // the sound not yet written (half a second of it).
        QStringLiteral("trim=end_frame=%5,format=yuv444p,geq=lum='%1':cb=128:cr=128,"
                       "scale=%2:%3:flags=neighbor,format=%4")
            .arg(barcodeExpression())
            .arg(o.size.width())
            .arg(o.size.height())
            .arg(even ? "yuv420p" : "yuv444p")
            .arg(o.frames)};
    // A pyramid needs at least two B-frames in a row, one of them serving as reference for the
    // others.
    const QString pyramid = o.bframes > 1 && o.bpyramid ? "1" : "0";
    if (o.codec == Codec::h264) {
        // Scene cuts and adaptive B-frame placement are off, so the frame pattern follows from the
        // options and not from the picture content. Extra parameters bring their own colon, which
        // leaves no stray separator when there are none.
        args << QStringList{
            "-c:v",
            "libx264",
            "-preset",
            o.preset,
            "-g",
            QString::number(o.gop),
            "-keyint_min",
            QString::number(o.gop),
            "-sc_threshold",
            "0",
            "-bf",
            QString::number(o.bframes),
            "-x264-params",
            QStringLiteral("b-adapt=0:b-pyramid=%1:open-gop=%2%3")
                .arg(pyramid == "1" ? "normal" : "none")
                .arg(o.openGop ? 1 : 0)
                .arg(o.encoderParams.isEmpty() ? QString() : ":" + o.encoderParams)};
    } else {
        // x265 gets its GOP settings in one parameter string; %1 occurs twice and a single arg
        // call fills both. The hvc1 tag marks the parameter sets as kept in the sample
        // description.
        args << QStringList{
            "-c:v",
            "libx265",
            "-preset",
            o.preset,
            "-tag:v",
            "hvc1",
            "-x265-params",
            QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:bframes=%2:"
                           "b-pyramid=%3:b-adapt=0:open-gop=%4:log-level=error%5")
                .arg(o.gop)
                .arg(o.bframes)
                .arg(pyramid)
                .arg(o.openGop ? 1 : 0)
                .arg(o.encoderParams.isEmpty() ? QString() : ":" + o.encoderParams)};
    }
    if (o.audio)
        args << QStringList{"-c:a", "aac", "-ac", "2", "-b:a", "128k"};
    args << path;
    const Output r = runProgram(QStringLiteral("ffmpeg"), args);
    if (r.code != 0)
        qWarning("ffmpeg could not make %s: %s", qPrintable(path), r.err.constData());
    return r.code == 0;
}

// Expects at least 256 bytes, row by row without padding. Example: blocks 0, 2, 5, 14 and 15 white
// give 0xC025, that is number 0x025 = 37 and check 12, which matches check(37).
int readBarcode(const unsigned char* g) {
    int value = 0;
    for (int b = 0; b < 16; ++b) {
        // The middle 2×2 pixels of the block's 4×4 cell.
        const int x = (b % 4) * 4 + 1, y = (b / 4) * 4 + 1;
        // Leaving out the one-pixel rim of the cell keeps blur from neighbouring blocks out of the
        // mean.
        const int sum = g[y * kProbe + x] + g[y * kProbe + x + 1] + g[(y + 1) * kProbe + x] +
                        g[(y + 1) * kProbe + x + 1];
        const int mean = sum / 4;
        if (mean > 80 && mean < 170)
            return -1; // neither black nor white: not one of our pictures
        if (mean >= 170)
            value |= 1 << b;
    }
    const int n = value & 0xfff;
    // The top four bits must agree with the number, otherwise the picture is rejected.
    return (value >> 12) == check(n) ? n : -1;
}

QList<Shown> ffmpegDecode(const QString& path) {
    // showinfo writes at info level, so a quieter log would leave no times. Without -copyts ffmpeg
    // would shift the timestamps to start at zero and hide an offset in the file.
    const Output o = runProgram(QStringLiteral("ffmpeg"),
                                QStringList{"-hide_banner", "-loglevel", "info", "-nostdin",
                                            "-copyts", "-i", path, "-map", "0:v:0"} +
                                    grayArgs());
    return o.code == 0 ? readShowinfo(o) : QList<Shown>();
}

// With -ss before -i, ffmpeg seeks in the input and then decodes up to the wanted time.
int ffmpegSeek(const QString& path, double seconds) {
    const Output o =
        runProgram(QStringLiteral("ffmpeg"),
                   {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", timeArg(seconds), "-i",
                    path, "-map", "0:v:0", "-frames:v", "1", "-vf",
                    QStringLiteral("scale=%1:%1:flags=area,format=gray").arg(kProbe), "-f",
                    "rawvideo", "-pix_fmt", "gray", "-"});
    // A seek past the end can succeed without giving a picture, hence the size test next to the
    // exit code.
    if (o.code != 0 || o.out.size() < kProbe * kProbe)
        return -1;
    return readBarcode(reinterpret_cast<const unsigned char*>(o.out.constData()));
}

QList<Shown> gstreamerDecode(const QString& path) {
    const QString raw = path + QStringLiteral(".gst.raw");
    // Removes a leftover from an earlier run, which could otherwise be read as this run's
    // pictures.
    QFile::remove(raw);
    // The -v switch together with silent=false makes identity's messages appear on stdout; the
    // pixels therefore go to a file instead.
    const Output o =
        runProgram(QStringLiteral("gst-launch-1.0"),
                   {"-v",
                    "filesrc",
                    QStringLiteral("location=%1").arg(path),
                    "!",
                    "qtdemux",
                    "name=d",
                    "d.video_0",
                    "!",
                    "queue",
                    "!",
                    "decodebin",
                    "!",
                    "videoconvert",
                    "!",
                    "videoscale",
                    "!",
                    QStringLiteral("video/x-raw,format=GRAY8,width=%1,height=%1").arg(kProbe),
                    "!",
                    "identity",
                    "silent=false",
                    "!",
                    "filesink",
                    QStringLiteral("location=%1").arg(raw)});
    QFile f(raw);
    if (o.code != 0 || !f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pictures = f.readAll();
    f.close();
    QFile::remove(raw);

    // identity reports every event and buffer in order: segments say where the buffers that
    // follow lie on the stream's timeline and which of them a sink clips off.
    static const QRegularExpression segRe(
        QStringLiteral("type: segment.*start=\\(guint64\\)(\\d+), stop=\\(guint64\\)(\\d+), "
                       "time=\\(guint64\\)(\\d+)"));
    static const QRegularExpression bufRe(
        QStringLiteral("last-message = chain.*pts: (\\d+):(\\d\\d):(\\d\\d)\\.(\\d{9}), duration: "
                       "(?:(\\d+):(\\d\\d):(\\d\\d)\\.(\\d{9})|none)"));
    // Takes the index of the hours group and reads four groups from there: 0:00:01.500000000
    // becomes 1500000000. A duration of "none" leaves its groups empty and gives -1.
    const auto ns = [](const QRegularExpressionMatch& m, int first) -> int64_t {
        if (m.captured(first).isEmpty())
            return -1;
        return ((m.captured(first).toLongLong() * 60 + m.captured(first + 1).toLongLong()) * 60 +
                m.captured(first + 2).toLongLong()) *
                   1000000000LL +
               m.captured(first + 3).toLongLong();
    };
    // All bits set is GStreamer's value for "no time", here a segment with an open end.
    constexpr uint64_t kNone = ~uint64_t(0);
    // Until a segment line is read, buffer times count as stream times unchanged.
    uint64_t start = 0, stop = kNone, time = 0;
    QList<Shown> out;
    qsizetype index = 0;
    const qsizetype frame = kProbe * kProbe;
    for (const QByteArray& bytes : o.out.split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        if (!line.contains(QLatin1String("identity")))
            continue;
        const QRegularExpressionMatch s = segRe.match(line);
        if (s.hasMatch()) {
            start = s.captured(1).toULongLong();
            stop = s.captured(2).toULongLong();
            time = s.captured(3).toULongLong();
            continue;
        }
        const QRegularExpressionMatch b = bufRe.match(line);
        if (!b.hasMatch())
            continue;
        // The index advances before the clipping tests, because a clipped buffer still has its
        // picture in the file; counting later would pair the following times with the wrong
        // pictures.
        const qsizetype at = index++ * frame;
        if (at + frame > pictures.size())
            break;
        const int64_t pts = ns(b, 1);
        const int64_t dur = ns(b, 5);
        // The stop time is exclusive. At the other end, with start 100000000, a buffer at 66666667
        // lasting 33333333 ns ends right at the start and is dropped, while one at 80000000 ends
        // at 113333333 and stays. Without a duration only the buffer's own time decides.
        if (stop != kNone && uint64_t(pts) >= stop)
            continue;
        // A frame that ends where the segment starts (within rounding) is not on screen.
        if (dur >= 0 ? uint64_t(pts + dur) <= start + 1000 : uint64_t(pts) < start)
            continue;
        // With segment start 2 s and time 5 s, a buffer at 2.5 s shows at 5.5 s. One that begins
        // before the segment but reaches into it is put at the segment's time, not earlier.
        const int64_t position = int64_t(time) + std::max<int64_t>(pts - int64_t(start), 0);
        out << Shown{
            double(position) / 1e9,
            readBarcode(reinterpret_cast<const unsigned char*>(pictures.constData()) + at)};
    }
    return out;
}

QList<PacketHash> ffmpegPacketHashes(const QString& path) {
    // Stream copy hashes the stored packets without decoding them, and filter_units drops types 7
    // and 8 first.
    const Output o = runProgram(QStringLiteral("ffmpeg"),
                                {"-hide_banner", "-loglevel", "error", "-nostdin", "-copyts", "-i",
                                 path, "-map", "0:v:0", "-c", "copy", "-bsf:v",
                                 "filter_units=remove_types=7|8", "-f", "framemd5", "-"});
    QList<PacketHash> out;
    if (o.code != 0)
        return out;
    static const QRegularExpression tbRe(QStringLiteral("^#tb 0: (\\d+)/(\\d+)$"));
    int64_t num = 0, den = 1;
    for (const QByteArray& raw : o.out.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (const QRegularExpressionMatch m = tbRe.match(line); m.hasMatch()) {
            num = m.captured(1).toLongLong();
            den = std::max<int64_t>(1, m.captured(2).toLongLong());
            continue;
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // stream, dts, pts, duration, size, hash, then any side data
        const QStringList f = line.split(',');
        // A packet line before the time base, or one with too few fields, voids the whole result
        // rather than giving wrong times.
        if (f.size() < 6 || num == 0)
            return {};
        out << PacketHash{double(f[2].trimmed().toLongLong()) * double(num) / double(den),
                          f[5].trimmed().toLatin1()};
    }
    return out;
}

// The header trace goes to stderr, so this parses the log; stdout is unused.
QList<QList<int>> ffmpegNalTypes(const QString& path) {
    const Output o =
        runProgram(QStringLiteral("ffmpeg"),
                   {"-hide_banner", "-loglevel", "trace", "-nostdin", "-i", path, "-map", "0:v:0",
                    "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
    QList<QList<int>> out;
    if (o.code != 0)
        return out;
    // Matches the bit string and takes the decimal after it: "nal_unit_type 00101 = 5" gives 5.
    static const QRegularExpression typeRe(QStringLiteral("\\bnal_unit_type\\s+[01]+ = (\\d+)$"));
    for (const QByteArray& raw : o.err.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith("[trace_headers"))
            continue;
        if (line.contains("] Packet:")) {
            // Opened even if no type follows, so list positions stay equal to packet positions.
            out.append(QList<int>());
            continue;
        }
        // Types logged before the first packet line belong to no packet and are skipped.
        if (const QRegularExpressionMatch m = typeRe.match(line); m.hasMatch() && !out.isEmpty())
            out.last().append(m.captured(1).toInt());
    }
    return out;
}

QList<Shown> mkvRemuxDecode(const QString& path) {
    const QString mkv = path + QStringLiteral(".remux.mkv");
    const Output o =
        runProgram(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin",
                                              "-y", "-i", path, "-map", "0", "-c", "copy", mkv});
    if (o.code != 0)
        return {};
    // ffmpeg's Matroska files store times in milliseconds, so 0.0333 s comes back as 0.033; a
    // comparison needs a tolerance that allows for this.
    QList<Shown> shown = ffmpegDecode(mkv);
    QFile::remove(mkv);
    return shown;
}

QString compareShown(const QList<Shown>& shown, const QList<int>& numbers,
                     const QList<double>& times, double tolerance) {
    // Lists pictures up to from + 8 as number@seconds. A negative start is clamped but still
    // shortens the list: from -2 it shows six.
    const auto list = [](const QList<Shown>& s, qsizetype from) {
        QStringList parts;
        for (qsizetype i = std::max<qsizetype>(0, from); i < s.size() && i < from + 8; ++i)
            parts << QStringLiteral("%1@%2").arg(s[i].number).arg(s[i].seconds, 0, 'f', 4);
        return parts.join(' ');
    };
    // Checks go in order per position: missing, wrong number, wrong time. The first hit ends the
    // comparison, since a dropped picture would make all later ones differ too.
    for (qsizetype k = 0; k < numbers.size(); ++k) {
        if (k >= shown.size())
            return QStringLiteral("%1 of %2 frames shown; frame %3 (slot %4 s) and later missing")
                .arg(shown.size())
                .arg(numbers.size())
                .arg(numbers[k])
                .arg(times.value(k), 0, 'f', 4);
        if (shown[k].number != numbers[k])
            return QStringLiteral(
                       "picture %1 shows frame %2, the timeline frame %3; from there: %4")
                .arg(k)
                .arg(shown[k].number)
                .arg(numbers[k])
                .arg(list(shown, k - 2));
        // A difference equal to the tolerance passes. If times is shorter than numbers, value(k)
        // yields 0 for the absent slots.
        if (std::abs(shown[k].seconds - times.value(k)) > tolerance)
            return QStringLiteral("frame %1 (picture %2) at %3 s, its slot %4 s; from there: %5")
                .arg(numbers[k])
                .arg(k)
                .arg(shown[k].seconds, 0, 'f', 6)
                .arg(times.value(k), 0, 'f', 6)
                .arg(list(shown, k - 2));
    }
    // Reached only when all expected frames matched, so what remains are surplus pictures at the
    // end.
    if (shown.size() > numbers.size())
        return QStringLiteral("%1 pictures for %2 frames; extra: %3")
            .arg(shown.size())
            .arg(numbers.size())
            .arg(list(shown, numbers.size()));
    return {};
}

} // namespace oracle
