#include "av/ffmpeg_log.h"

extern "C" {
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

void forward(void* object, int level, const char* format, va_list args) {
    if ((level & 0xff) > AV_LOG_WARNING)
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
