#pragma once
// Opening sources for the composition reader and its audio tracks: local files only, bounded
// picture size, and an interrupt that a newer request can raise. Internal to src/av/.
// Thread-safety: the functions keep no state; each opened object belongs to its caller.
#include "av/ffmpeg_util.h"

#include <QString>

#include <functional>

namespace av::io {

// Asked often while a file is read; true stops the read as soon as FFmpeg looks at it.
using Interrupt = std::function<bool()>;

// Opens a local file for demuxing with only the file protocol allowed. `interrupt` may be
// null; when set it must outlive the returned context. Returns null when the file cannot be
// opened or its streams cannot be read.
FormatInputPtr openFormat(const QString& path, const Interrupt* interrupt);

// The first stream of `type` that carries media (cover art is not video); -1 when none.
int firstStream(AVFormatContext* fmt, AVMediaType type);

// A decoder for one stream with `threads` threads (0 picks a bounded default). Returns null
// when the codec is unknown or refuses the parameters.
CodecContextPtr openDecoder(AVFormatContext* fmt, int stream, int threads);

// The stream timestamp that stands for source time 0: the file's positive start time, so a
// file whose timestamps start late still counts from its first picture.
int64_t zeroPts(AVFormatContext* fmt, int stream);

// Where the stream's media ends, in seconds from zeroPts, and how far before that it may end
// without having run dry: a stream's own duration is exact to a frame (`frame` seconds); the
// file's duration covers its longest stream, so another may end a little before it. Infinity
// when neither is known.
struct DeclaredEnd {
    double seconds = 0;
    double slack = 0;
};
DeclaredEnd declaredEnd(AVFormatContext* fmt, int stream, double frame);

// The clockwise rotation, 0, 90, 180 or 270, that the stream's display matrix asks for.
int rotationDegrees(AVStream* stream);

// Largest picture a decoder may allocate.
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

} // namespace av::io
