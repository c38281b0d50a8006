# reverse: our reversed copy of 20 s of a 1080p30 H.264 file, against
# `ffmpeg -ss A -t 20 -i FILE -an -vf reverse -c:v libx264` on the same range: time and peak
# memory of both. Goals: time at most 1.0x, peak memory at most 0.3x of the command's.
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
theirs_cmd() {
    ffmpeg -hide_banner -loglevel error -nostdin -y -ss "$from" -t 20 -i "$file" -an \
        -vf reverse -c:v libx264 "$out"
}

line=$("$QUEN_BENCH" reverse "$file" "$from" "$to" 2>/dev/null)
echo "reverse: $line"
ours=$(seconds_of "$QUEN_BENCH" reverse "$file" "$from" "$to")
theirs=$(seconds_of theirs_cmd)
bench_line reverse "$ours" "$theirs" s "ffmpeg -vf reverse" "ratio<=1"
ours_kib=$(peak_kib "$QUEN_BENCH" reverse "$file" "$from" "$to")
theirs_kib=$(peak_kib ffmpeg -hide_banner -loglevel error -nostdin -y -ss "$from" -t 20 \
    -i "$file" -an -vf reverse -c:v libx264 "$out")
bench_line "reverse memory" "$((ours_kib / 1024))" "$((theirs_kib / 1024))" MiB "ffmpeg -vf reverse" \
    "ratio<=0.3"
rm -f "$out"
