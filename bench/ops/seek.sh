# seek: the playhead dragged over a 10 s 1080p30 H.264 file with a keyframe every 2 s, paused,
# as the preview sees it (pictures at 800 x 450, the preview of a window of the default size):
# a seek every 16 ms, one frame apart, with no pause between them, 90 seeks forward from 1.37 s
# and 90 backward from 8.63 s, each crossing two keyframes. Per direction the median and the
# 90th percentile of the time from a seek to the first picture that answers it (or a later
# seek), against a fresh exact seek by the command, `ffmpeg -ss T -i FILE -frames:v 1 -f null -`,
# at every ninth of the same times, as its own -benchmark reports it (the time after its input
# is open). Goals: median under 40 ms and 90th percentile under 80 ms in both directions.
file="$BENCH_DATA/seek-1080p30.mp4"
if [ ! -f "$file" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
        -i "testsrc2=size=1920x1080:rate=30:duration=10" -c:v libx264 -preset veryfast \
        -threads "$(nproc)" -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p "$file.part.mp4"
    mv "$file.part.mp4" "$file"
fi
cat "$file" >/dev/null
frames=90
forward=1.37
backward=8.63

line=$("$QUEN_BENCH" seek --frames "$frames" --limit 800x450 "$file" "$forward" "$backward")
echo "$line" | sed 's/^/seek: /'
for direction in forward backward; do
    from=$forward
    step=1
    if [ "$direction" = backward ]; then
        from=$backward
        step=-1
    fi
    theirs=()
    for i in $(seq 1 9 "$frames"); do
        t=$(echo "$from + $step * $i / 30" | bc -l)
        theirs+=("$(ffmpeg_rtime_ms -ss "$t" -i "$file" -frames:v 1 -f null -)")
    done
    ours=$(echo "$line" | grep "direction=$direction ")
    median=$(echo "$ours" | sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p')
    p90=$(echo "$ours" | sed -n 's/.*p90_ms=\([0-9.]*\).*/\1/p')
    bench_line "seek $direction median" "$median" "$(printf '%s\n' "${theirs[@]}" | median_of)" ms \
        "ffmpeg -ss (own -benchmark)" "ours<40"
    bench_line "seek $direction p90" "$p90" "$(printf '%s\n' "${theirs[@]}" | p90_of)" ms \
        "ffmpeg -ss (own -benchmark)" "ours<80"
done
