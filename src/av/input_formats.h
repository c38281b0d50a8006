#pragma once
// The demuxers a file may be opened with: containers that hold camera, editing and audio
// media. FFmpeg also reads text (as ANSI art), subtitles, playlists, image sequences, single
// images and capture devices; none of them is media to edit (a text file would become a
// 0.2 s clip), so every open in the media layer refuses them. Included only by src/av/.
extern "C" {
struct AVInputFormat;
}

namespace av {

// True for the demuxers of movie and audio containers; false for everything else, also null.
bool isMediaContainer(const AVInputFormat* format);

// True for the QuickTime / MP4 family (ISO base media files): tracks with sample entries.
bool isIsoMedia(const AVInputFormat* format);

} // namespace av
