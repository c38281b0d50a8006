# filmstrip: our 24-frame filmstrip of a 10-minute 1080p H.264 file (keyframe every 2 s),
# against 24 separate `ffmpeg -ss T -i FILE -frames:v 1 -f null -` runs at the same times.
# Goals: the whole process at most 0.06x of the commands, the strip itself under 0.35 s.
file="$BENCH_DATA/filmstrip-10min.mp4"
if [ ! -f "$file" ]; then
    # A 10-second low-detail piece repeated 60 times: quick to make, still a real GOP structure.
    piece="$BENCH_DATA/filmstrip-piece.mp4"
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
        -i "testsrc2=size=480x270:rate=30:duration=10,scale=1920:1080:flags=neighbor" \
        -c:v libx264 -preset ultrafast -crf 28 -threads "$(nproc)" -g 60 -keyint_min 60 \
        -sc_threshold 0 -pix_fmt yuv420p "$piece"
    ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop 59 -i "$piece" -c copy \
        "$file.part.mp4"
    mv "$file.part.mp4" "$file"
    rm -f "$piece"
fi
cat "$file" >/dev/null

duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
ffmpeg_each() {
    local i t
    for i in $(seq 0 23); do
        t=$(echo "$duration * ($i + 0.5) / 24" | bc -l)
        ffmpeg -hide_banner -loglevel error -nostdin -ss "$t" -i "$file" -frames:v 1 -f null - ||
            return 1
    done
}
# A single run moves by a tenth here: the median of three each, taking turns. The strip's own
# time is read off our runs.
runs_ours=() runs_inside=() runs_theirs=()
for run in 1 2 3; do
    start=$(date +%s.%N)
    line=$("$QUEN_BENCH" filmstrip "$file")
    runs_ours+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
    runs_inside+=("$(echo "$line" | sed -n 's/.*seconds=\([0-9.e-]*\).*/\1/p')")
    runs_theirs+=("$(seconds_of ffmpeg_each)")
done
echo "filmstrip: $line"
inside=$(printf '%s\n' "${runs_inside[@]}" | median_of)
ours=$(printf '%s\n' "${runs_ours[@]}" | median_of)
theirs=$(printf '%s\n' "${runs_theirs[@]}" | median_of)
bench_line filmstrip "$ours" "$theirs" s "ffmpeg -ss per frame x24" "ratio<=0.06"
bench_line "filmstrip in-process" "$inside" "$theirs" s "ffmpeg -ss per frame x24" "ours<0.35"
