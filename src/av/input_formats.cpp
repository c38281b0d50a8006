/*
 * Accepts or refuses a demuxer by comparing its name with fixed lists.
 */
#include "av/input_formats.h"

#include "av/ffmpeg_util.h"

#include <string_view>

namespace av {

namespace {

// FFmpeg's demuxer names, whole (one demuxer serves the whole MP4/QuickTime family).
constexpr std::string_view kIsoMedia = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr std::string_view kMediaContainers[] = {
    kIsoMedia,
    "matroska,webm",
    "mpegts",
    "mpeg", // program streams, VOB
    "avi",
    "asf",
    "flv",
    "mxf",
    "dv",
    "wav",
    "w64",
    "aiff",
    "caf",
    "mp3",
    "flac",
    "ogg",
    "aac",
    "ac3",
    "eac3",
    "amr",
    "wv",
};

} // namespace

bool isMediaContainer(const AVInputFormat* format) {
    if (!format || !format->name)
        return false;
    // The whole string must match, commas included: "mov" alone would not equal the QuickTime
    // entry, so an FFmpeg build that names a demuxer differently needs the list updated.
    const std::string_view name(format->name);
    for (std::string_view allowed : kMediaContainers)
        if (name == allowed)
            return true;
    return false;
}

bool isIsoMedia(const AVInputFormat* format) {
    return format && format->name && std::string_view(format->name) == kIsoMedia;
}

} // namespace av
