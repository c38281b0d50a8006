#pragma once
// Where FFmpeg's own messages go. A desktop program prints only warnings and errors: libx264's
// statistics after every encode, the encoders' and muxers' progress notes and the like are
// info-level chatter and are dropped; warnings and errors reach Qt's message handler as
// qWarning lines (so a test's handler sees them too), one per line with FFmpeg's
// "[name @ address]" prefix. Included only by src/av/.

namespace av {

// Installs the forwarding for the process. Idempotent and safe from any thread; every file that
// includes ffmpeg_util.h calls it once at start-up, before any file is opened.
bool forwardFFmpegLog();

} // namespace av
