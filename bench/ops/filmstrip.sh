# filmstrip: our 24-frame filmstrip of a 10-minute 1080p30 H.264 file of real-footage weight
# (14 Mb/s, high detail that changes in every frame, B-frames, keyframe every 2 s), against the
# same 24 `ffmpeg -ss T -i FILE -frames:v 1 -f null -` commands at the same times, run as many
# at a time as our strip runs generators (xargs -P N).
# Goals: the whole process at most 0.35x of the commands, the strip itself under 0.35 s.
file="$BENCH_DATA/filmstrip-10min-14M.mp4"
if [ ! -f "$file" ]; then
    # Moving test pattern under fresh grain in every frame: a decoder works on it as on camera
    # footage at that rate, which a flat low-rate picture would hide. Made once, in a few minutes.
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
        -i "testsrc2=size=1920x1080:rate=30:duration=600" -vf "noise=alls=20:allf=t" \
        -c:v libx264 -preset veryfast -b:v 14M -maxrate 14M -bufsize 28M -g 60 -keyint_min 60 \
        -sc_threshold 0 -pix_fmt yuv420p -threads "$(nproc)" "$file.part.mp4"
    mv "$file.part.mp4" "$file"
fi
cat "$file" >/dev/null

duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
times=()
for i in $(seq 0 23); do
    times+=("$(echo "$duration * ($i + 0.5) / 24" | bc -l)")
done
# Our strip says how many generators it runs; the commands get the same parallelism.
generators=$("$QUEN_BENCH" filmstrip "$file" | sed -n 's/.*generators=\([0-9]*\).*/\1/p')
[ -n "$generators" ] || generators=1
ffmpeg_each() {
    printf '%s\n' "${times[@]}" | xargs -P "$generators" -I T \
        ffmpeg -hide_banner -loglevel error -nostdin -ss T -i "$file" -frames:v 1 -f null -
}
# A single run moves by a tenth here: the median of five each, taking turns. The strip's own
# time is read off our runs.
runs_ours=() runs_inside=() runs_theirs=()
for run in 1 2 3 4 5; do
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
label="ffmpeg -ss x24, $generators at a time"
bench_line filmstrip "$ours" "$theirs" s "$label" "ratio<=0.35"
bench_line "filmstrip in-process" "$inside" "$theirs" s "$label" "ours<0.35"
