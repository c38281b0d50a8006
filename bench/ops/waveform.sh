# waveform: our peak envelope of a 60-minute AAC file (720,000 values, as the clip bars ask),
# against a plain decode of the same track, `ffmpeg -i FILE -map 0:a:0 -f null -`.
# Goals: time at most 1.0x, peak memory at most 2x of the decode's.
file="$BENCH_DATA/waveform-60min.m4a"
if [ ! -f "$file" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
        -i "sine=frequency=220:sample_rate=48000:duration=3600" -f lavfi \
        -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:duration=3600" \
        -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -c:a aac -b:a 128k \
        "$file.part.m4a"
    mv "$file.part.m4a" "$file"
fi
cat "$file" >/dev/null
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")

# The median of three runs each, taking turns; the extraction's own time is read off our runs.
runs_ours=() runs_inside=() runs_theirs=()
for run in 1 2 3; do
    start=$(date +%s.%N)
    line=$("$QUEN_BENCH" waveform "$file" "$duration" 2>/dev/null)
    runs_ours+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
    runs_inside+=("$(echo "$line" | sed -n 's/.*seconds=\([0-9.e-]*\).*/\1/p')")
    runs_theirs+=("$(seconds_of ffmpeg -hide_banner -loglevel error -nostdin -i "$file" -map 0:a:0 \
        -f null -)")
done
echo "waveform: $line"
inside=$(printf '%s\n' "${runs_inside[@]}" | median_of)
ours=$(printf '%s\n' "${runs_ours[@]}" | median_of)
theirs=$(printf '%s\n' "${runs_theirs[@]}" | median_of)
bench_line waveform "$ours" "$theirs" s "ffmpeg -f null decode" "ratio<=1"
bench_line "waveform in-process" "$inside" "$theirs" s "ffmpeg -f null decode" "ratio<=1"
ours_kib=$(peak_kib "$QUEN_BENCH" waveform "$file" "$duration")
theirs_kib=$(peak_kib ffmpeg -hide_banner -loglevel error -nostdin -i "$file" -map 0:a:0 -f null -)
bench_line "waveform memory" "$((ours_kib / 1024))" "$((theirs_kib / 1024))" MiB \
    "ffmpeg -f null decode" "ratio<=2"
