/*
 * Makes media files, measurements and small disks for tests by running outside commands. The
 * helpers that use ffmpeg, ffprobe, mount or umount all go through run(), which turns a command
 * that hangs, crashes or cannot start into exit code -1. The makers return a path, or an empty
 * string on failure, while the readers parse the command's standard output and return an empty
 * result when there is none. Nothing is kept between calls except the mount that a SmallDisk owns.
 */
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <cstdlib>

namespace fixtures {

// Output is returned even when the command exits with an error, so a caller that cares must pass
// exitCode. Standard error is kept apart because standard output may be raw pixels or JSON, which
// a stray message would corrupt.
QByteArray run(const QString& program, const QStringList& args, int* exitCode) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    // Waits up to five minutes. A program that could not be started also lands here, and the kill
    // then does nothing. The second wait lets a killed process end before the QProcess is
    // destroyed.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0 && !err.isEmpty())
        qWarning("%s: %s", qPrintable(program), err.constData());
    return p.readAllStandardOutput();
}

bool ffmpeg(const QStringList& args) {
    int code = 0;
    run(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args,
        &code);
    return code == 0;
}

// Empty or invalid output parses to a null document, so a failed probe gives an empty object.
QJsonObject probe(const QString& path) {
    const QByteArray out = run(QStringLiteral("ffprobe"),
                               {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    return QJsonDocument::fromJson(out).object();
}

// A framemd5 line holds stream, dts, pts, duration, size and hash. The line "0, 0, 0, 512, 1234,
// abc" becomes "1234:abc", so packets with the same bytes match even if their times were shifted.
QStringList packetHashes(const QString& path, const QString& stream, bool ignoreEdits) {
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin"};
    // This is an input option, so it has to come before -i.
    if (ignoreEdits)
        args << "-ignore_editlist"
             << "1";
    args << "-i" << path << "-map" << ("0:" + stream) << "-c"
         << "copy"
         << "-f"
         << "framemd5"
         << "-";
    const QByteArray out = run("ffmpeg", args);
    QStringList hashes;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split(',');
        if (parts.size() >= 6)
            hashes << QString::fromLatin1(parts[4].trimmed() + ":" + parts[5].trimmed());
    }
    return hashes;
}

// There is no "-c copy" here, so the hashes are of decoded pictures: two files with different
// packets still match when they decode to the same pixels.
QStringList videoFrameHashes(const QString& path) {
    const QByteArray out = run(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin",
                                                          "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
    QStringList hashes;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split(',');
        if (!parts.isEmpty())
            hashes << QString::fromLatin1(parts.last().trimmed());
    }
    return hashes;
}

// Passthrough writes each decoded frame once; a constant output rate could repeat or drop frames
// and shift the indexes that callers rely on.
QList<QImage> decodeFrames(const QString& path, QSize size, bool autorotate) {
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin"};
    if (!autorotate)
        args << "-noautorotate";
    args << QStringList{
        "-i",
        path,
        "-map",
        "0:v:0",
        "-fps_mode",
        "passthrough",
        "-vf",
        QStringLiteral("scale=%1:%2:flags=bilinear").arg(size.width()).arg(size.height()),
        "-f",
        "rawvideo",
        "-pix_fmt",
        "rgb24",
        "-"};
    const QByteArray raw = run(QStringLiteral("ffmpeg"), args);
    const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 3;
    QList<QImage> frames;
    // An incomplete frame at the end is dropped: at 4x2 a frame is 24 bytes, so 50 bytes give two
    // frames. The test for frameBytes > 0 stops an empty size from looping forever. The row length
    // is passed because QImage would otherwise assume rows padded to four bytes, and copy() is
    // needed because the image only borrows the buffer of raw.
    for (qsizetype at = 0; frameBytes > 0 && at + frameBytes <= raw.size(); at += frameBytes)
        frames << QImage(reinterpret_cast<const uchar*>(raw.constData() + at), size.width(),
                         size.height(), size.width() * 3, QImage::Format_RGB888)
                      .copy();
    return frames;
}

// Two null images also give 255, the largest possible difference. For a 2x1 picture with one
// channel off by 12, the result is 12 / 6 = 2.
double meanDiff(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return 255;
    // With one common format the bytes line up as R, G, B whatever the inputs were. Rows are read
    // by scan line since they may end in padding, which is not compared.
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

// On a tie the earliest frame wins. Frames of another size all score 255, which is still below the
// starting value, so the answer is then 0 and not -1.
int closestFrame(const QList<QImage>& frames, const QImage& image) {
    int best = -1;
    double bestDiff = 1e9;
    for (int i = 0; i < frames.size(); ++i) {
        const double diff = meanDiff(frames[i], image);
        if (diff < bestDiff) {
            bestDiff = diff;
            best = i;
        }
    }
    return best;
}

QString makeVideo(const QTemporaryDir& dir, const QString& name, double seconds, int width, int height,
                  int fps, int gop, bool withAudio) {
    const QString path = dir.filePath(name);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4").arg(width).arg(height).arg(fps).arg(seconds)};
    if (withAudio)
        args << QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)};
    // Equal -g and -keyint_min with scene-cut detection off put keyframes exactly every gop
    // frames: 2 seconds at 30 fps with gop 30 has them at frames 0 and 30. Without B-frames,
    // storage order is also display order.
    args << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", QString::number(gop),
                        "-keyint_min", QString::number(gop), "-sc_threshold", "0", "-bf", "0"};
    if (withAudio)
        args << QStringList{"-c:a", "aac", "-b:a", "128k", "-shortest"};
    args << path;
    return ffmpeg(args) ? path : QString();
}

// The sine source is mono and -ac spreads it, so with two channels both carry the same signal.
QString makeAudio(const QTemporaryDir& dir, const QString& name, double seconds, int sampleRate, int channels) {
    const QString path = dir.filePath(name);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(sampleRate).arg(seconds),
                     "-ac", QString::number(channels)};
    if (name.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        args << QStringList{"-c:a", "pcm_s16le"};
    else
        args << QStringList{"-c:a", "aac", "-b:a", "128k"};
    args << path;
    return ffmpeg(args) ? path : QString();
}

QString sourcePath(const QString& relative) {
    return QStringLiteral(QUEN_SOURCE_DIR "/") + relative;
}

// A failure does not end the loop, so each medium's path is still written, either to a file or to
// an empty string. Every path pointer must therefore be valid.
bool makeMedia(const QTemporaryDir& dir, const QList<Medium>& media) {
    bool made = dir.isValid();
    for (const Medium& m : media) {
        const bool video = m.name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive) ||
                           m.name.endsWith(QLatin1String(".mov"), Qt::CaseInsensitive);
        *m.path = video ? makeVideo(dir, m.name, m.seconds, m.size.width(), m.size.height(), 30, 30,
                                    m.withAudio)
                        : makeAudio(dir, m.name, m.seconds);
        made = made && !m.path->isEmpty();
    }
    return made;
}

// The maps assume exactly one input before these arguments: 0 is the audio and 1 the still.
QStringList coverArtArgs() {
    return {"-f",
            "lavfi",
            "-i",
            "testsrc2=size=64x64:duration=0.04",
            "-map",
            "0",
            "-map",
            "1",
            "-frames:v",
            "1",
            "-disposition:v",
            "attached_pic"};
}

// An existing file is truncated. A subfolder in the name must already exist, since opening a file
// does not create folders. The file is closed on return, so its bytes are flushed before the
// caller uses the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return path;
}

SmallDisk::SmallDisk(const QString& folder, const QString& size) : m_folder(folder) {
    int code = 0;
    run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder}, &code);
    m_mounted = code == 0;
}

// Declare the object after the temporary folder it mounts on, so that it is destroyed first and
// the folder is unmounted before it is removed.
SmallDisk::~SmallDisk() {
    if (m_mounted)
        run(QStringLiteral("umount"), {m_folder});
}

} // namespace fixtures
