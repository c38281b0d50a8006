#pragma once
// Shared by the export session's two paths. Included only by src/av/export_session*.cpp.
#include "av/export_session.h"
#include "av/ffmpeg_util.h"
#include "platform/error.h"

#include <QList>
#include <QString>

namespace av::detail {

// Thrown when a passthrough cannot be exact; the session fails with its text.
class NotExact : public QuenError {
public:
    using QuenError::QuenError;
};

// Opens a local media file for reading (file protocol only). Throws QuenError with the
// user-facing text when it cannot be opened. Read through `io` when given, which must outlive
// the result.
FormatInputPtr openSource(const QString& path, AVIOContext* io = nullptr);

// The first stream of the type (cover art is not video), or -1.
int firstStream(AVFormatContext* ctx, MediaType type);

// The muxer name for the file type ("mp4", "mov", "ipod", "wav", "mp3").
const char* muxerName(FileType type);
bool isAudioOnly(FileType type);

// Text for an FFmpeg failure while writing or reading.
QString writeFailure(const QString& path, int err);
QString readFailure(const QString& path, int err);

// What one stream of a finished file must show: the timeline's duration within a tolerance,
// and for video the number of frames shown.
struct Expect {
    MediaType type;
    int64_t durationTicks;
    int64_t shownFrames; // video only
    int64_t toleranceTicks;
};

// Opens the finished file as a reader would and compares each stream, in order, with what the
// timeline shows. Throws QuenError with the user-facing text when it does not match.
void verifyMovie(const QString& path, const QList<Expect>& expect);

void runPassthrough(ExportSession& session);
void runReencode(ExportSession& session);

} // namespace av::detail
