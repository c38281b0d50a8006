# open: a 200-clip project opened and hydrated (every clip probed with its thumbnail) by our
# document, against the same work done with the commands: one ffprobe and one thumbnail-sized
# `ffmpeg -ss 0.1 -frames:v 1` per clip. Goal: under 3 s.
dir="$BENCH_DATA/open"
count=200
open_clips "$dir" "$count"
project="$dir/project.quen"
project_of "$count" "$dir"/clip*.mp4 >"$project"
files=("$dir"/clip*.mp4)
cat "${files[@]}" >/dev/null # both sides read from the page cache

commands_each() {
    local f
    for f in "$@"; do
        ffprobe -v error -show_format -show_streams "$f" >/dev/null || return 1
        ffmpeg -hide_banner -loglevel error -nostdin -ss 0.1 -i "$f" -frames:v 1 \
            -vf "scale=240:140:force_original_aspect_ratio=decrease" -f null - || return 1
    done
}
line=$("$QUEN_BENCH" open "$project")
echo "open: $line"
ours=$(echo "$line" | sed -n 's/.*seconds=\([0-9.e-]*\).*/\1/p')
theirs=$(seconds_of commands_each "${files[@]}")
bench_line open "$ours" "$theirs" s "ffprobe+ffmpeg thumb x$count" "ours<3"
