#pragma once
// Frame-numbered fixtures: every picture shows its own frame number N as two flat gray halves
// (left: N mod 16, right: N / 16, in steps of 13 levels), so a decoded picture says which
// source frame it is, whoever decoded it. The oracle is the ffmpeg command itself: the latest
// frame at or before a source time, picked by its select filter.
#include "support/fixtures.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>

namespace numbered {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// H.264 video of `seconds` at `fps`, a keyframe every `gop` frames, `bframes` reordered
// pictures; with `audioHz` > 0 a stereo AAC sine of that pitch. Empty path on failure.
inline QString makeVideo(const QTemporaryDir& dir, const QString& name, double seconds,
                         int fps = 30, int gop = 30, int bframes = 0, int audioHz = 0) {
    const QString path = dir.filePath(name);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4")
                         .arg(kWidth)
                         .arg(kHeight)
                         .arg(fps)
                         .arg(seconds)};
    if (audioHz > 0)
        args << QStringList{"-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2")
                                .arg(audioHz)
                                .arg(seconds)};
    args << QStringList{"-vf",
                        "format=yuv420p,geq=lum='if(lt(X,W/2),20+13*mod(N,16),"
                        "20+13*floor(N/16))':cb=128:cr=128",
                        "-c:v",
                        "libx264",
                        "-qp",
                        "10",
                        "-g",
                        QString::number(gop),
                        "-keyint_min",
                        QString::number(gop),
                        "-sc_threshold",
                        "0",
                        "-bf",
                        QString::number(bframes)};
    if (audioHz > 0)
        args << QStringList{"-c:a", "aac", "-ac", "2", "-b:a", "128k"};
    args << path;
    return fixtures::ffmpeg(args) ? path : QString();
}

// 16-bit PCM WAV sine of `seconds` at 48 kHz stereo.
inline QString makeTone(const QTemporaryDir& dir, const QString& name, double seconds, int hz) {
    const QString path = dir.filePath(name);
    const bool ok = fixtures::ffmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(hz).arg(seconds),
         "-ac", "2", "-c:a", "pcm_s16le", path});
    return ok ? path : QString();
}

inline int levelToDigit(int gray) {
    // RGB from limited-range luma: Y = 16 + gray * 219 / 255.
    const double y = 16.0 + gray * 219.0 / 255.0;
    const int digit = int(std::lround((y - 20.0) / 13.0));
    return std::abs((y - 20.0) - digit * 13.0) <= 4.0 ? digit : -1;
}

// The frame number a picture shows; -1 when it is not a numbered picture (black, garbage).
inline int frameNumber(const QImage& image) {
    if (image.isNull() || image.width() < 4 || image.height() < 2)
        return -1;
    const int y = image.height() / 2;
    const int low = levelToDigit(qGray(image.pixel(image.width() / 4, y)));
    const int high = levelToDigit(qGray(image.pixel(3 * image.width() / 4, y)));
    if (low < 0 || high < 0 || low > 15)
        return -1;
    return high * 16 + low;
}

// True when every pixel is black (a gap's canvas).
inline bool isBlack(const QImage& image) {
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (qGray(image.pixel(x, y)) > 8)
                return false;
    return true;
}

// The oracle: the frame the ffmpeg command shows at `sourceSeconds` (the last frame whose time
// is at or before it), read back the same way. -1 when ffmpeg decodes nothing.
inline int ffmpegFrameAt(const QString& path, double sourceSeconds) {
    // A hair later than the wanted time, so a frame that starts exactly there counts as at.
    const QString t = QString::number(sourceSeconds + 1e-6, 'f', 9);
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                   "-vf", QStringLiteral("select='lte(t\\,%1)'").arg(t), "-fps_mode", "passthrough",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const int frameBytes = kWidth * kHeight * 3;
    if (raw.size() < frameBytes)
        return -1;
    const uchar* last = reinterpret_cast<const uchar*>(raw.constData()) + raw.size() - frameBytes;
    QImage image(last, kWidth, kHeight, kWidth * 3, QImage::Format_RGB888);
    return frameNumber(image.copy());
}

// The oracle for many times at once: every frame the ffmpeg command decodes, in presentation
// order, as its time in seconds and the number it shows. Empty when ffmpeg decodes nothing.
struct DecodedFrame {
    double seconds = 0;
    int number = -1;
};
inline QList<DecodedFrame> ffmpegFrames(const QString& path) {
    const QStringList times =
        QString::fromUtf8(
            fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "frame=best_effort_timestamp_time", "-of", "csv=p=0", path}))
            .split('\n', Qt::SkipEmptyParts);
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                   "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const int frameBytes = kWidth * kHeight * 3;
    QList<DecodedFrame> frames;
    for (qsizetype i = 0; i < times.size() && (i + 1) * frameBytes <= raw.size(); ++i) {
        const auto* bits = reinterpret_cast<const uchar*>(raw.constData()) + i * frameBytes;
        const QImage image(bits, kWidth, kHeight, kWidth * 3, QImage::Format_RGB888);
        frames << DecodedFrame{times[i].trimmed().toDouble(), frameNumber(image.copy())};
    }
    return frames;
}

// The number shown at `sourceSeconds` by those frames: the latest one at or before it (the first
// one before them all).
inline int frameAt(const QList<DecodedFrame>& frames, double sourceSeconds) {
    int number = frames.isEmpty() ? -1 : frames.first().number;
    for (const DecodedFrame& f : frames)
        if (f.seconds <= sourceSeconds + 1e-6)
            number = f.number;
    return number;
}

} // namespace numbered
