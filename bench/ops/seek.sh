# seek: the playhead moved over a 10-minute 1080p30 H.264 file with a keyframe every 2 s, paused,
# as the preview sees it (pictures at 800 x 450, the preview of a window of the default size).
#
# Drags at 1, 4, 15 and 60 frames per 16 ms tick, forward from 137.37 s and backward from
# 463.63 s: 9 runs of 10 seeks each, every run ending with the pointer stopped until its exact
# picture shows. Per drag: the 90th percentile and the median of the intervals between pictures
# while the pointer moves (goals 66 ms and 50 ms), the pictures that lay ahead of the pointer
# when they showed (goal none), and the 90th percentile of the time from a stop to its exact
# picture (goal 100 ms). The reference is a fresh exact seek by the command at the same thread
# count as our decoder, `ffmpeg -threads N -ss T -i FILE -frames:v 1 -f null -`, at the stops,
# as its own -benchmark reports it (the time after its input is open).
#
# Clicks: 16 seeks at shuffled times, each a quarter second after the one before is answered,
# against the same command at the same times: median at most 0.4x, 90th percentile 0.6x.
file="$BENCH_DATA/seek-10min-1080p30.mp4"
if [ ! -f "$file" ]; then
    # A 10-second piece repeated 60 times: quick to make, still a real GOP structure.
    piece="$BENCH_DATA/seek-piece.mp4"
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
        -i "testsrc2=size=1920x1080:rate=30:duration=10" -c:v libx264 -preset veryfast \
        -threads "$(nproc)" -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p "$piece"
    ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop 59 -i "$piece" -c copy \
        "$file.part.mp4"
    mv "$file.part.mp4" "$file"
    rm -f "$piece"
fi
cat "$file" >/dev/null
threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8
ticks=10
stops=9
forward=137.37
backward=463.63

# ffmpeg_seek_ms T: one fresh exact seek by the command at our thread count.
ffmpeg_seek_ms() {
    ffmpeg_rtime_ms -threads "$threads" -ss "$1" -i "$file" -frames:v 1 -f null -
}

for speed in 1 4 15 60; do
    for direction in forward backward; do
        from=$forward
        sign=1
        if [ "$direction" = backward ]; then
            from=$backward
            sign=-1
        fi
        step=$(echo "$sign * $speed / 30" | bc -l)
        line=$("$QUEN_BENCH" seek drag --ticks "$ticks" --stops "$stops" --limit 800x450 \
            "$file" "$from" "$step")
        echo "seek drag $speed $direction: $line"
        theirs=()
        for run in $(seq 1 "$stops"); do
            theirs+=("$(ffmpeg_seek_ms "$(echo "$from + $step * $ticks * $run" | bc -l)")")
        done
        ref_median=$(printf '%s\n' "${theirs[@]}" | median_of)
        ref_p90=$(printf '%s\n' "${theirs[@]}" | p90_of)
        field() { echo "$line" | sed -n "s/.* $1=\([0-9.]*\).*/\1/p"; }
        name="drag $speed ${direction:0:3}"
        bench_line "$name gap p90" "$(field interval_p90_ms)" "$ref_median" ms \
            "ffmpeg -ss at the stops, median" "ours<=66"
        bench_line "$name gap median" "$(field interval_median_ms)" "$ref_median" ms \
            "ffmpeg -ss at the stops, median" "ours<=50"
        bench_line "$name ahead" "$(field wrong_side)" 0 pics \
            "none may lie ahead of the pointer" "ours<=0"
        bench_line "$name stop p90" "$(field stop_p90_ms)" "$ref_p90" ms \
            "ffmpeg -ss at the stops, p90" "ours<=100"
    done
done

# Shuffled clicks over the file, none on a keyframe.
clicks=$(awk 'BEGIN { srand(27); for (i = 0; i < 16; i++) printf "%s%.2f", (i ? "," : ""),
    20 + rand() * 560 }')
line=$("$QUEN_BENCH" seek clicks --limit 800x450 "$file" "$clicks")
echo "seek clicks: $line"
theirs=()
for t in ${clicks//,/ }; do
    theirs+=("$(ffmpeg_seek_ms "$t")")
done
bench_line "seek clicks median" "$(echo "$line" | sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p')" \
    "$(printf '%s\n' "${theirs[@]}" | median_of)" ms "ffmpeg -ss median, same threads" "ratio<=0.4"
bench_line "seek clicks p90" "$(echo "$line" | sed -n 's/.*p90_ms=\([0-9.]*\).*/\1/p')" \
    "$(printf '%s\n' "${theirs[@]}" | p90_of)" ms "ffmpeg -ss p90, same threads" "ratio<=0.6"
