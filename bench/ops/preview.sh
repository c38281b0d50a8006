# preview: real-time playback of three 10 s 1080p30 H.264 clips (keyframe every 2 s, AAC
# sound) as one 30 s composition, headless: pictures shown and dropped (goal: at most 1 %).
# Then the median time from a paused seek to its picture on screen, against
# `ffmpeg -ss T -i FILE -frames:v 1 -f null -` at the same source times, as its own -benchmark
# reports the time after its input is open (goal: no slower). Then a second of playing that
# starts 0 to 200 ms after a paused seek: pictures dropped in it (goal: none).
files=()
for i in 1 2 3; do
    file="$BENCH_DATA/preview-1080p30-$i.mp4"
    if [ ! -f "$file" ]; then
        ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
            -i "testsrc2=size=1920x1080:rate=30:duration=10,hue=h=$((i * 100))" \
            -f lavfi -i "sine=frequency=$((300 + i * 100)):sample_rate=48000:duration=10" \
            -c:v libx264 -preset veryfast -threads "$(nproc)" -g 60 -keyint_min 60 \
            -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$file.part.mp4"
        mv "$file.part.mp4" "$file"
    fi
    cat "$file" >/dev/null
    files+=("$file")
done

# Composition times, none on a keyframe; clip k covers [10k, 10k + 10).
seeks=(1.37 3.9 5.63 7.1 9.45 11.2 12.95 14.4 16.77 18.3 19.6 21.05 23.9 25.5 27.31 29.2)
line=$("$QUEN_BENCH" preview --seeks "$(IFS=,; echo "${seeks[*]}")" "${files[@]}")
echo "preview: $line"

theirs=()
for t in "${seeks[@]}"; do
    k=$(echo "$t / 10" | bc)
    local_t=$(echo "$t - $k * 10" | bc -l)
    theirs+=("$(ffmpeg_rtime_ms -ss "$local_t" -i "${files[$k]}" -frames:v 1 -f null -)")
done
median=$(printf '%s\n' "${theirs[@]}" | median_of)
ours=$(echo "$line" | sed -n 's/.*seek_median_ms=\([0-9.]*\).*/\1/p')
dropped=$(echo "$line" | sed -n 's/.*dropped_pct=\([0-9.]*\).*/\1/p')
bench_line "preview dropped" "$dropped" 1 "%" "budget of dropped pictures" "ours<=1"
bench_line "preview paused seek" "$ours" "$median" ms "ffmpeg -ss (own -benchmark) median" "ratio<=1"
after=$(echo "$line" | sed -n 's/.*after_seek_dropped=\([0-9]*\).*/\1/p')
bench_line "preview after seek" "${after:-0}" 0 pics "dropped in a second after a seek" "ours<=0"

# The same second after a seek at 1080p60 and 4K30 (one 10 s file each, keyframe every 2 s).
for format in 1920x1080:60 3840x2160:30; do
    size=${format%%:*}
    rate=${format##*:}
    file="$BENCH_DATA/preview-${size}-${rate}.mp4"
    if [ ! -f "$file" ]; then
        ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
            -i "testsrc2=size=$size:rate=$rate:duration=10" \
            -f lavfi -i "sine=frequency=500:sample_rate=48000:duration=10" \
            -c:v libx264 -preset veryfast -threads "$(nproc)" -g $((rate * 2)) \
            -keyint_min $((rate * 2)) -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k \
            -shortest "$file.part.mp4"
        mv "$file.part.mp4" "$file"
    fi
    cat "$file" >/dev/null
    line=$("$QUEN_BENCH" preview --seeks 1.37,3.9,5.63,7.1,2.45,4.4,6.77,8.3 "$file")
    echo "preview ${size}p$rate: $line"
    after=$(echo "$line" | sed -n 's/.*after_seek_dropped=\([0-9]*\).*/\1/p')
    bench_line "preview ${size##*x}p$rate after seek" "${after:-0}" 0 pics \
        "dropped in a second after a seek" "ours<=0"
done
