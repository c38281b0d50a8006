#pragma once
// RAII holders and small helpers for FFmpeg objects. Included only by src/av/.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include "av/ffmpeg_log.h"

#include <QString>
#include <cstdio>
#include <memory>

namespace av {

// No single FFmpeg allocation may exceed 1 GiB (FFmpeg allows almost 2 GiB): a few bytes of a
// hostile container can ask for that much in one block, e.g. a 4 KB fragmented MP4 whose track
// fragment declares billions of samples, which then costs seconds of clearing memory. The
// largest buffer real media needs, an 8192 x 8192 picture at 8 bytes a pixel, is half of this.
// Set once for the process by every file that includes this header, before any file is opened.
inline constexpr size_t kMaxAllocationBytes = size_t(1) << 30;
inline const bool kAllocationsCapped = [] {
    av_max_alloc(kMaxAllocationBytes);
    return true;
}();

// FFmpeg's messages: warnings and errors only, through Qt's message handler (ffmpeg_log.h).
// Installed by every file that includes this header, like the cap above.
inline const bool kLogForwarded = forwardFFmpegLog();

struct FormatInputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct FormatOutputDeleter {
    void operator()(AVFormatContext* c) const {
        // A context on an AVIOContext of the caller's (AVFMT_FLAG_CUSTOM_IO) leaves it alone.
        if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE) && !(c->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using FormatOutputPtr = std::unique_ptr<AVFormatContext, FormatOutputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

inline FramePtr makeFrame() {
    return FramePtr(av_frame_alloc());
}
inline PacketPtr makePacket() {
    return PacketPtr(av_packet_alloc());
}

// Where a seek callback of an AVIOContext of ours moves to (AVSEEK_SIZE is answered apart):
// `offset` as `whence` reads it, from the position `pos` or the length `size`. Negative: the
// seek cannot be made.
inline int64_t seekTarget(int64_t offset, int whence, int64_t pos, int64_t size) {
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += pos;
        break;
    case SEEK_END:
        offset += size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    return offset < 0 ? AVERROR(EINVAL) : offset;
}

inline QString errorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

} // namespace av
