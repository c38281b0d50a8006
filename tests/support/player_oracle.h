#pragma once
// Players as oracles: fixtures whose every picture carries its frame number as a barcode, and
// readers that say which frames a player shows and when.
//
// The barcode is a 4×4 grid of black and white blocks over the whole picture: blocks 0..11
// (row by row) are the bits of the frame number, 12..15 a check of it. Big flat blocks survive
// chroma subsampling, lossy coding and any picture size; a picture that is not one of ours
// (black, garbage, a blend of two frames) fails the check and reads as -1.
//
// The readers run the players' own programs (ffmpeg, gst-launch-1.0), never our code.
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace oracle {

enum class Codec { h264, hevc };

struct SourceOptions {
    Codec codec = Codec::h264;
    QSize size = QSize(320, 240);
    int fpsNum = 30;
    int fpsDen = 1;
    int frames = 120;
    int gop = 30;         // frames from one keyframe to the next
    int bframes = 3;      // 0: no reordering
    bool bpyramid = true; // B-frames used as references
    bool openGop = false; // H.264: I-frames that are not IDRs; HEVC: CRA pictures
    bool audio = false;   // a stereo AAC sine alongside
    QString preset = QStringLiteral("medium"); // x264 / x265 preset
    QString encoderParams;                     // more x264 / x265 parameters, "key=value:key=value"
};

// Makes the fixture at `path` with the ffmpeg command; false (with a warning) on failure.
bool makeSource(const QString& path, const SourceOptions& options);

// The frame number a 16×16 grayscale picture shows (the whole picture scaled down), or -1.
int readBarcode(const unsigned char* gray16x16);

// One picture a player put on screen: its presentation time and the number it shows.
struct Shown {
    double seconds = 0;
    int number = -1;
};

// ffmpeg's default decode: every frame ffmpeg's reader hands out (its edit-list handling,
// discarded frames dropped), with the time the reader gives it. Empty when nothing decodes.
QList<Shown> ffmpegDecode(const QString& path);

// The number ffmpeg shows when asked to start at `seconds` (`-ss T -i F -frames:v 1`), or -1.
int ffmpegSeek(const QString& path, double seconds);

// GStreamer 1.x (qtdemux, decodebin): every frame its pipeline shows, at its stream time (the
// buffer's time in its segment), frames clipped off by a segment left out. Empty when
// gst-launch-1.0 is missing or fails.
QList<Shown> gstreamerDecode(const QString& path);

// The file remuxed as upload tools do (`ffmpeg -i F -c copy F.mkv`), then decoded by ffmpeg.
QList<Shown> mkvRemuxDecode(const QString& path);

// One stored video packet: its presentation time as ffmpeg's reader gives it, and the MD5 of
// its bytes with any SPS and PPS NAL units taken out (ffmpeg's filter_units), so that a packet
// copied with parameter sets put in front of it hashes as the packet it was copied from.
struct PacketHash {
    double seconds = 0;
    QByteArray md5;
};

// H.264: every video packet of the file in decode order, hashed so. Empty on failure.
QList<PacketHash> ffmpegPacketHashes(const QString& path);

// H.264: the NAL unit types of every video packet of the file in decode order, as ffmpeg's
// trace_headers reads them. Empty on failure.
QList<QList<int>> ffmpegNalTypes(const QString& path);

// Whether the program can be run here.
bool haveProgram(const QString& program);

// "" when `shown` is exactly `numbers`, once each, in order, the k-th within `tolerance`
// seconds of `times[k]`; otherwise a short account of the first difference.
QString compareShown(const QList<Shown>& shown, const QList<int>& numbers,
                     const QList<double>& times, double tolerance);

} // namespace oracle
