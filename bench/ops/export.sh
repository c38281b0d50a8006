# export: the kinds of export against the ffmpeg command on the same generated clips.
# - passthrough of ten 1080p clips (about 300 MB), each cut on keyframes (a pure copy), against `cat` of
#   exactly the bytes our output holds to the same file system, and `ffmpeg -f concat -c copy`
#   of the same trims (with the index in front, as ours writes it), `sync` inside every timing,
#   each the median of five runs. Ours is the export's own time in the process (the editor is
#   running when an export starts); the whole process is printed beside.
#   Goals: at most 1.3x the cat and 1.0x the concat; the frames each shows are printed beside.
# - smart cut: the same ten clips with 2 s GOPs, each cut inside a GOP at both ends (the frames
#   from each in point to the next IDR picture and after the last clean boundary before each
#   out point are encoded again), against our full re-encode of the same timeline in the same
#   run. Goal: at most 0.15x; the frames it shows are printed beside.
# - a 60 s 1080p30 re-encode (libx264 medium, CRF 18, high, AAC 256k) against ffmpeg with the
#   same settings and trim. Goals: at most 1.0x in processor time (median of five runs), and
#   in wall time with the machine loaded (one busy process a core beside each, median of
#   five); the idle wall times are printed too.
# - a WAV export of 10 min of AAC against `ffmpeg -c:a pcm_s16le`. Goal: at most 1.1x.
dir="$BENCH_DATA/export"
mkdir -p "$dir"
threads=$(nproc)
clip="$dir/clip-1080p.mp4"
if [ ! -f "$clip" ]; then
    # 20 s at about 12 Mb/s, keyframe every 2 s, B-frames, AAC: about 30 MB.
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=20" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -c:v libx264 -preset ultrafast \
        -b:v 12M -maxrate 12M -bufsize 24M -g 60 -keyint_min 60 -sc_threshold 0 -bf 2 -pix_fmt yuv420p \
        -threads "$threads" -c:a aac -b:a 192k -shortest "$clip.part.mp4"
    mv "$clip.part.mp4" "$clip"
fi
# The same with a keyframe every second, for the pure copy.
gop1="$dir/clip-1080p-gop1s.mp4"
if [ ! -f "$gop1" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=20" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -c:v libx264 -preset ultrafast \
        -b:v 12M -maxrate 12M -bufsize 24M -g 30 -keyint_min 30 -sc_threshold 0 -bf 2 -pix_fmt yuv420p \
        -threads "$threads" -c:a aac -b:a 192k -shortest "$gop1.part.mp4"
    mv "$gop1.part.mp4" "$gop1"
fi
long="$dir/long-1080p.mp4"
if [ ! -f "$long" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=70" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=70" -c:v libx264 -preset ultrafast -crf 20 \
        -g 60 -pix_fmt yuv420p -threads "$threads" -c:a aac -b:a 192k -shortest "$long.part.mp4"
    mv "$long.part.mp4" "$long"
fi
tone="$dir/tone-10min.m4a"
if [ ! -f "$tone" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=600" \
        -ac 2 -c:a aac -b:a 192k "$tone.part.m4a"
    mv "$tone.part.m4a" "$tone"
fi
pieces=() cut_pieces=()
list="$dir/concat.txt"
: >"$list"
for i in $(seq 0 9); do
    f="$dir/clip-$i.mp4"
    [ -f "$f" ] || cp "$clip" "$f"
    cut_pieces+=("$f:1.5:18.5")
    g="$dir/clip-gop1s-$i.mp4"
    [ -f "$g" ] || cp "$gop1" "$g"
    pieces+=("$g:1:18")
    printf "file '%s'\ninpoint 1\noutpoint 18\n" "$g" >>"$list"
done
cat "$dir"/clip-*.mp4 "$long" "$tone" >/dev/null # warm the page cache for every contender
out="$dir/out"
mkdir -p "$out"

# Each timing ends with `sync`, and starts with nothing else waiting to be written: what a copy
# costs includes getting its bytes to the disk.
synced() { sync; seconds_of sh -c '"$@" && sync' sh "$@"; }
shown_frames() {
    ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
        -of csv=p=0 "$1"
}
# The disk's pace varies from one sync to the next: each figure is the median of five runs, the
# contenders taking turns, every run writing a new file.
# Ours is timed inside the process, from the start of the export to the end of its sync: in
# the editor the program is already running when an export starts. The whole process, start-up
# included, is printed beside.
in_process_seconds() { sed -n 's/.* seconds=\([0-9.]*\).*/\1/p'; }
runs_ours=() runs_whole=() runs_cat=() runs_concat=()
for run in 1 2 3 4 5; do
    rm -f "$out"/ours.mp4 "$out"/cat.mp4 "$out"/concat.mp4
    sync
    start=$(date +%s.%N)
    line=$("$QUEN_BENCH" export passthrough --sync "$out/ours.mp4" "${pieces[@]}")
    runs_whole+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
    runs_ours+=("$(echo "$line" | in_process_seconds)")
    # The reference writes exactly the bytes our output holds, to the same file system.
    runs_cat+=("$(synced sh -c 'cat "$1" >"$2"' sh "$out/ours.mp4" "$out/cat.mp4")")
    runs_concat+=("$(synced ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 \
        -i "$list" -c copy -movflags +faststart "$out/concat.mp4")")
done
ours=$(printf '%s\n' "${runs_ours[@]}" | median_of)
whole=$(printf '%s\n' "${runs_whole[@]}" | median_of)
theirs_cat=$(printf '%s\n' "${runs_cat[@]}" | median_of)
theirs_concat=$(printf '%s\n' "${runs_concat[@]}" | median_of)
echo "passthrough: $("$QUEN_BENCH" export passthrough "$out/ours.mp4" "${pieces[@]}")"
bench_line passthrough "$ours" "$theirs_cat" s "cat of the output's bytes, synced" "ratio<=1.3"
bench_line passthrough "$ours" "$theirs_concat" s "ffmpeg -f concat -c copy, synced" "ratio<=1"
printf '%-22s whole process, start-up included: ours %.3f s, %.3f x the cat, %.3f x the concat\n' \
    passthrough "$whole" "$(echo "$whole / $theirs_cat" | bc -l)" "$(echo "$whole / $theirs_concat" | bc -l)"
# The timeline shows 17 s of each clip at 30 frames a second.
printf '%-22s frames shown: ours %d, concat copy %d, timeline %d\n' passthrough \
    "$(shown_frames "$out/ours.mp4")" "$(shown_frames "$out/concat.mp4")" $((10 * 17 * 30))

# Smart cut against the full re-encode of the same timeline: ours the median of three, the
# re-encode (over a minute) once, both timed inside the process and synced.
runs_cut=()
for run in 1 2 3; do
    rm -f "$out"/cut.mp4
    sync
    runs_cut+=("$("$QUEN_BENCH" export passthrough --sync "$out/cut.mp4" "${cut_pieces[@]}" | in_process_seconds)")
done
cut=$(printf '%s\n' "${runs_cut[@]}" | median_of)
sync
full=$("$QUEN_BENCH" export reencode --sync "$out/full.mp4" "${cut_pieces[@]}" | in_process_seconds)
bench_line "smart cut" "$cut" "$full" s "our full re-encode, synced" "ratio<=0.15"
printf '%-22s frames shown: ours %d, full re-encode %d, timeline %d; bytes: ours %d, full %d\n' \
    "smart cut" "$(shown_frames "$out/cut.mp4")" "$(shown_frames "$out/full.mp4")" \
    $((10 * 17 * 30)) "$(stat -c %s "$out/cut.mp4")" "$(stat -c %s "$out/full.mp4")"

ours_reencode=("$QUEN_BENCH" export reencode "$out/ours-reencode.mp4" "$long:5:65")
ffmpeg_reencode=(ffmpeg -hide_banner -loglevel error -nostdin -y -ss 5 -i "$long" -t 60 -c:v libx264
    -preset medium -crf 18 -profile:v high -pix_fmt yuv420p -threads "$threads" -c:a aac -b:a 256k
    -ar 48000 -ac 2 -movflags +faststart "$out/ffmpeg-reencode.mp4")
# Processor time varies by a few per cent from run to run (the encoder's threads meet
# differently, and other guests of the host take their share of the caches): the median of five
# runs each. The first run after a pause pays for memory that this virtual machine handed back
# to its host (clearing the pages costs four times as long), so one untimed run goes first and
# the contenders take turns at going first.
# Ten seconds take as much memory as the sixty: the encoder's frames and look-ahead.
ffmpeg -hide_banner -loglevel error -nostdin -y -ss 5 -i "$long" -t 10 -c:v libx264 -preset medium \
    -crf 18 -threads "$threads" -c:a aac "$out/warm-up.mp4" || true
# take_turns RUNS MEASURE: runs MEASURE on our command and on ffmpeg's RUNS times each, the
# two taking turns at going first, into turns_ours and turns_theirs.
take_turns() {
    local runs="$1" measure="$2" run
    turns_ours=() turns_theirs=()
    for run in $(seq "$runs"); do
        if [ $((run % 2)) -eq 1 ]; then
            turns_ours+=("$("$measure" "${ours_reencode[@]}")")
            turns_theirs+=("$("$measure" "${ffmpeg_reencode[@]}")")
        else
            turns_theirs+=("$("$measure" "${ffmpeg_reencode[@]}")")
            turns_ours+=("$("$measure" "${ours_reencode[@]}")")
        fi
    done
}
take_turns 5 cpu_seconds_of
ours=$(printf '%s\n' "${turns_ours[@]}" | median_of)
theirs=$(printf '%s\n' "${turns_theirs[@]}" | median_of)
bench_line "re-encode CPU" "$ours" "$theirs" s "ffmpeg libx264 medium crf 18" "ratio<=1"
printf '%-22s processor seconds of each run: ours %s; ffmpeg %s\n' re-encode "${turns_ours[*]}" \
    "${turns_theirs[*]}"
# Wall time with the machine loaded: one busy process per core runs beside each contender.
loaded_seconds_of() {
    local pids=() i
    for i in $(seq "$threads"); do
        (while :; do :; done) >/dev/null 2>&1 &
        pids+=($!)
    done
    seconds_of "$@"
    kill "${pids[@]}" 2>/dev/null
    wait "${pids[@]}" 2>/dev/null || true
}
# A loaded run moves by far more: the same command took 29 to 37 s here in one sitting. The
# median of five each.
take_turns 5 loaded_seconds_of
ours=$(printf '%s\n' "${turns_ours[@]}" | median_of)
theirs=$(printf '%s\n' "${turns_theirs[@]}" | median_of)
bench_line "re-encode, loaded" "$ours" "$theirs" s "ffmpeg, one busy process a core" "ratio<=1"
printf '%-22s loaded seconds of each run: ours %s; ffmpeg %s\n' re-encode \
    "$(printf '%.3f ' "${turns_ours[@]}")" "$(printf '%.3f ' "${turns_theirs[@]}")"
# On an idle machine, for the record: the wall-time goal is the loaded one above.
ours=$(seconds_of "${ours_reencode[@]}")
theirs=$(seconds_of "${ffmpeg_reencode[@]}")
printf '%-22s idle machine: ours %.3f s, ffmpeg %.3f s, ratio %.3f\n' re-encode "$ours" "$theirs" \
    "$(echo "$ours / $theirs" | bc -l)"

ours=$(seconds_of "$QUEN_BENCH" export reencode "$out/ours.wav" "$tone:5:595")
theirs=$(seconds_of ffmpeg -hide_banner -loglevel error -nostdin -y -ss 5 -i "$tone" -t 590 -c:a pcm_s16le \
    -ar 48000 -ac 2 "$out/ffmpeg.wav")
bench_line wav "$ours" "$theirs" s "ffmpeg -c:a pcm_s16le" "ratio<=1.1"
rm -rf "$out"
