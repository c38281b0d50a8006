# open: a 200-clip project opened and hydrated (every clip probed with its thumbnail) by our
# document, against the same work done with the commands: one ffprobe and one thumbnail-sized
# `ffmpeg -ss 0.1 -frames:v 1` per clip. Goal: under 3 s.
dir="$BENCH_DATA/open"
count=200
if [ ! -f "$dir/complete" ]; then
    mkdir -p "$dir"
    for i in $(seq -w 1 "$count"); do
        ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
            -i "testsrc2=size=1920x1080:rate=30:duration=2" -f lavfi \
            -i "sine=frequency=440:sample_rate=48000:duration=2" -c:v libx264 -preset ultrafast \
            -threads "$(nproc)" -pix_fmt yuv420p -g 30 -c:a aac -shortest "$dir/clip$i.mp4"
    done
    touch "$dir/complete"
fi
project="$dir/project.quen"
{
    printf '{"version":1,"playheadGlobal":0,"zoomFactor":1,"clips":['
    start=0
    sep=""
    for f in "$dir"/clip*.mp4; do
        id=$(cat /proc/sys/kernel/random/uuid)
        printf '%s{"id":"%s","url":"file://%s","inSeconds":0.25,"outSeconds":1.75,"startOnTimeline":%s}' \
            "$sep" "$id" "${f// /%20}" "$start"
        start=$(echo "$start + 1.5" | bc -l)
        sep=","
    done
    printf ']}'
} >"$project"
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
report open "$ours" "$theirs" "ffprobe+ffmpeg thumb x$count"
