#include "av/ffmpeg_log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QtGlobal>

#include <cstdarg>
#include <mutex>

namespace av {

namespace {

// A message arrives in pieces (a prefix, then the rest of the line, on the same thread); the
// pieces of one thread are joined until its line ends.
thread_local QByteArray t_pending;
thread_local int t_printPrefix = 1;
// The context whose interrupted work this thread keeps quiet about, if any.
thread_local AVFormatContext* t_reading = nullptr;

bool interruptRaised(AVFormatContext* fmt) {
    const AVIOInterruptCB& cb = fmt->interrupt_callback;
    return cb.callback && cb.callback(cb.opaque) != 0;
}

void forward(void* object, int level, const char* format, va_list args) {
    if ((level & 0xff) > AV_LOG_WARNING)
        return;
    if (t_reading && interruptRaised(t_reading))
        return;
    char line[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(object, level, format, copy, line, int(sizeof line), &t_printPrefix);
    va_end(copy);
    t_pending += line;
    if (!t_pending.endsWith('\n'))
        return;
    t_pending.chop(1);
    if (!t_pending.trimmed().isEmpty())
        qWarning("%s", t_pending.constData());
    t_pending.clear();
}

} // namespace

QuietWhenInterrupted::QuietWhenInterrupted(AVFormatContext* fmt) : m_previous(t_reading) {
    t_reading = fmt;
}

QuietWhenInterrupted::~QuietWhenInterrupted() {
    t_reading = m_previous;
}

int readInterruptible(AVFormatContext* fmt, AVPacket* pkt) {
    const QuietWhenInterrupted quiet(fmt);
    int err = av_read_frame(fmt, pkt);
    AVIOContext* pb = fmt->pb;
    // The I/O context keeps the error of an interrupted read and gives it again at the end of
    // the file, where the reader would take an end for an interrupt (and never drain the
    // decoder).
    if (err == AVERROR_EXIT && pb && pb->error == AVERROR_EXIT && !interruptRaised(fmt)) {
        pb->error = 0;
        pb->eof_reached = 0;
        err = av_read_frame(fmt, pkt);
    }
    const bool cutShort = err >= 0 && (pkt->flags & AV_PKT_FLAG_CORRUPT);
    if ((err == AVERROR_EXIT || cutShort) && interruptRaised(fmt)) {
        if (pb) {
            pb->error = 0;
            pb->eof_reached = 0;
        }
        av_packet_unref(pkt);
        return AVERROR_EXIT;
    }
    return err;
}

bool forwardFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Below warning, av_log returns before formatting anything.
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(forward);
    });
    return true;
}

} // namespace av
