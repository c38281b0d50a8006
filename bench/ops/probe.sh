# probe: our probe with its thumbnail of 50 1080p H.264 files in one process, against one
# `ffprobe -show_format -show_streams` process per file. Goal: no slower than the commands.
dir="$BENCH_DATA/probe"
count=50
if [ ! -f "$dir/complete" ]; then
    mkdir -p "$dir"
    for i in $(seq -w 1 "$count"); do
        ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
            -i "testsrc2=size=1920x1080:rate=30:duration=2" -c:v libx264 -preset ultrafast \
            -threads "$(nproc)" -pix_fmt yuv420p -g 30 "$dir/clip$i.mp4"
    done
    touch "$dir/complete"
fi
files=("$dir"/clip*.mp4)
cat "${files[@]}" >/dev/null # both sides read from the page cache

ffprobe_each() {
    local f
    for f in "$@"; do
        ffprobe -v error -show_format -show_streams "$f" >/dev/null || return 1
    done
}
"$QUEN_BENCH" probe "${files[@]}" | sed 's/^/probe: /'
ours=$(seconds_of "$QUEN_BENCH" probe "${files[@]}")
theirs=$(seconds_of ffprobe_each "${files[@]}")
bench_line probe "$ours" "$theirs" s "ffprobe per file x${#files[@]}" "ratio<=1"
