# reverse: our reversed copy of 20 s of a 1080p30 H.264 file, against
# `ffmpeg -ss A -t 20 -i FILE -an -vf reverse -c:v libx264` on the same range with the encoder
# settings our writer uses (preset faster, the source's average bit rate, as many encoder
# threads), so that both encode the same way and the rest is what the reversal costs: wall
# time, processor time (user + system) and peak resident memory of both whole processes, each
# the median of three runs, taking turns.
# Goals: processor time at most 1.0x, peak memory at most 0.3x; wall time at most 1.0x.
file="$BENCH_DATA/reverse-1080p30.mp4"
if [ ! -f "$file" ]; then
    # 40 s with moving detail and sound; the encoder's own default GOP, as files from it have.
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
        -i "testsrc2=size=1920x1080:rate=30:duration=40" -f lavfi \
        -i "sine=frequency=440:sample_rate=48000:duration=40" -c:v libx264 -preset veryfast \
        -threads "$(nproc)" -pix_fmt yuv420p -b:v 8M -c:a aac -shortest "$file.part.mp4"
    mv "$file.part.mp4" "$file"
fi
cat "$file" >/dev/null
from=10
to=30
out="$BENCH_DATA/reverse-ffmpeg.mp4"
# What our writer is given (src/media/reversed_renderer.cpp, src/av/asset_writer.cpp): the
# "faster" preset at the video stream's bit rate, min(cores, 8) encoder threads.
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$file")
threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8
settings="-preset faster -b:v $rate -threads $threads"
theirs_cmd=(ffmpeg -hide_banner -loglevel error -nostdin -y -ss "$from" -t 20 -i "$file" -an
    -vf reverse -c:v libx264 -preset faster -b:v "$rate" -threads "$threads" "$out")

# measured CMD...: "wall user+system peak_KiB" of one run of CMD.
measured() {
    /usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null | tail -n 1 |
        awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }'
}
line=$("$QUEN_BENCH" reverse "$file" "$from" "$to" 2>/dev/null)
echo "reverse: $line"
ours=() theirs=()
for run in 1 2 3; do
    ours+=("$(measured "$QUEN_BENCH" reverse "$file" "$from" "$to")")
    theirs+=("$(measured "${theirs_cmd[@]}")")
done
field() { # field N RUN...: the median of field N of the runs
    local n="$1"
    shift
    printf '%s\n' "$@" | awk -v n="$n" '{ print $n }' | median_of
}
label="ffmpeg -vf reverse $settings"
bench_line "reverse cpu" "$(field 2 "${ours[@]}")" "$(field 2 "${theirs[@]}")" s "$label" "ratio<=1"
bench_line "reverse memory" "$(($(field 3 "${ours[@]}") / 1024))" \
    "$(($(field 3 "${theirs[@]}") / 1024))" MiB "$label" "ratio<=0.3"
bench_line reverse "$(field 1 "${ours[@]}")" "$(field 1 "${theirs[@]}")" s "$label" "ratio<=1"
rm -f "$out"
