#pragma once
// Media fixtures made at test time with the ffmpeg command, and the ffprobe/ffmpeg
// commands as an oracle that does not share our code.
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace fixtures {

// Runs `ffmpeg -hide_banner -loglevel error -y ARGS`; fails the current test on error.
// Returns false (after QFAIL-style reporting by the caller) when the command fails.
bool ffmpeg(const QStringList& args);

// Runs a command and returns its standard output; exitCode receives the status.
QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr);

// `ffprobe -show_format -show_streams -of json` of a file, parsed.
QJsonObject probe(const QString& path);

// The stored packets of one stream (`stream` as ffmpeg maps it: "v:0", "a:0") as the command
// copies them, one "size:md5" each in storage order; `ignoreEdits` reads every stored packet,
// shown or not.
QStringList packetHashes(const QString& path, const QString& stream, bool ignoreEdits = true);

// One line per decoded video frame: `ffmpeg -i FILE -map 0:v:0 -f framemd5 -`, hashes only.
QStringList videoFrameHashes(const QString& path);

// Every decoded frame of the first video stream as RGB, scaled by ffmpeg to `size`. With
// autorotate ffmpeg turns the picture by the display matrix first, so `size` is the turned size.
QList<QImage> decodeFrames(const QString& path, QSize size, bool autorotate = true);

// Mean absolute difference per channel, 0..255; 255 when the sizes differ.
double meanDiff(const QImage& a, const QImage& b);

// The index of the frame most like `image`; -1 for no frames.
int closestFrame(const QList<QImage>& frames, const QImage& image);

// H.264 video of `seconds` at `fps` with a keyframe every `gop` frames, testsrc2 pattern
// with the frame number burnt in (drawtext is not assumed: the pattern itself changes each frame).
// `container` picks the extension (mp4, mov). With audio, a 440 Hz AAC sine.
QString makeVideo(const QTemporaryDir& dir, const QString& name, double seconds, int width = 320,
                  int height = 240, int fps = 30, int gop = 30, bool withAudio = false);

// AAC (m4a) or PCM (wav) sine of `seconds`, by the extension of `name`.
QString makeAudio(const QTemporaryDir& dir, const QString& name, double seconds,
                  int sampleRate = 48000, int channels = 2);

// One file for makeMedia: a video by an .mp4 or .mov name (makeVideo, 30 fps, a keyframe every
// second, a 440 Hz sine with `withAudio`), any other name a sine of that format (makeAudio).
struct Medium {
    QString* path; // receives the file's path; empty when it could not be made
    QString name;
    double seconds;
    bool withAudio = false;
    QSize size = QSize(320, 240);
};

// Makes every medium in the folder; false when the folder or any file could not be made.
bool makeMedia(const QTemporaryDir& dir, const QList<Medium>& media);

// ffmpeg arguments that follow an audio input: a 64x64 still as its cover art (an attached
// picture, which is not a video track).
QStringList coverArtArgs();

// Writes raw bytes to a file in the folder and returns its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// A path inside the source tree (fuzz corpora and regression inputs), wherever the build
// folder is and however the compiler was handed the file names.
QString sourcePath(const QString& relative);

// A small RAM file system mounted on an existing empty folder for the object's life, for
// tests of a full disk. Mounting needs root: check mounted() and skip without it.
class SmallDisk {
public:
    SmallDisk(const QString& folder, const QString& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace fixtures
