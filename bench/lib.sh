# Shared helpers for bench/ops/*.sh (sourced).

# seconds_of CMD...: runs CMD and prints its wall time in seconds (output discarded).
seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# peak_kib CMD...: runs CMD and prints its peak resident memory in KiB.
peak_kib() {
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

# open_clips DIR COUNT: COUNT short 1080p H.264 clips with AAC sound in DIR (made once), named
# clipNNN.mp4, for the benchmarks that open projects.
open_clips() {
    local dir="$1" count="$2" i
    [ -f "$dir/complete-$count" ] && return 0
    mkdir -p "$dir"
    for i in $(seq -w 1 "$count"); do
        [ -f "$dir/clip$i.mp4" ] && continue
        ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
            -i "testsrc2=size=1920x1080:rate=30:duration=2" -f lavfi \
            -i "sine=frequency=440:sample_rate=48000:duration=2" -c:v libx264 -preset ultrafast \
            -threads "$(nproc)" -pix_fmt yuv420p -g 30 -c:a aac -shortest "$dir/clip$i.part.mp4" &&
            mv "$dir/clip$i.part.mp4" "$dir/clip$i.mp4"
    done
    touch "$dir/complete-$count"
}

# project_of COUNT FILE...: a project file on stdout with COUNT clips laid end to end, each
# 1.5 s of one of the files in turn.
project_of() {
    local count="$1" i start=0 sep="" f
    shift
    local files=("$@")
    printf '{"version":1,"playheadGlobal":0,"zoomFactor":1,"clips":['
    for i in $(seq 0 $((count - 1))); do
        f=${files[$((i % ${#files[@]}))]}
        printf '%s{"id":"%s","url":"file://%s","inSeconds":0.25,"outSeconds":1.75,"startOnTimeline":%s}' \
            "$sep" "$(cat /proc/sys/kernel/random/uuid)" "${f// /%20}" "$start"
        start=$(echo "$start + 1.5" | bc -l)
        sep=","
    done
    printf ']}'
}

# stale_project_of COUNT FOLDER: a project file on stdout with COUNT clips whose media are gone
# from FOLDER ("gone-N.mp4"), each with a bookmark of ours that names that path and an inode
# no file of the folder has, so that opening it looks for a renamed file in the folder.
stale_project_of() {
    local count="$1" folder="$2" i start=0 sep="" path mark
    printf '{"version":1,"playheadGlobal":0,"zoomFactor":1,"clips":['
    for i in $(seq 0 $((count - 1))); do
        path="$folder/gone-$i.mp4"
        # magic, version 1, device 0, inode 1, the path's length (32 bits, big-endian), the path
        mark=$({
            printf 'QUENBMRK\x00\x00\x00\x01'
            printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01'
            local n=${#path}
            # shellcheck disable=SC2059 # the format is the four length bytes as octal escapes
            printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((n >> 24 & 255)) $((n >> 16 & 255)) \
                $((n >> 8 & 255)) $((n & 255)))"
            printf '%s' "$path"
        } | base64 -w0)
        printf '%s{"id":"%s","url":"file://%s","bookmark":"%s","inSeconds":0.25,"outSeconds":1.75,"startOnTimeline":%s}' \
            "$sep" "$(cat /proc/sys/kernel/random/uuid)" "${path// /%20}" "$mark" "$start"
        start=$(echo "$start + 1.5" | bc -l)
        sep=","
    done
    printf ']}'
}

# ffmpeg_rtime_ms ARGS...: runs `ffmpeg -benchmark ARGS` and prints the real time of its own
# work in milliseconds, as ffmpeg measures it (after it has opened and positioned its input),
# so that the command's start-up does not count.
ffmpeg_rtime_ms() {
    ffmpeg -hide_banner -nostdin -benchmark "$@" 2>&1 >/dev/null |
        sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -n 1 | awk '{ printf "%.3f\n", $1 * 1000 }'
}

# median_of / p90_of: of the numbers on standard input, one a line (nearest rank for p90).
median_of() {
    sort -g | awk '{a[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print a[(NR+1)/2];
        else print (a[NR/2] + a[NR/2+1]) / 2}'
}
p90_of() {
    sort -g | awk '{a[NR]=$1} END {if (NR == 0) {print 0; exit} i = int(NR * 0.9 + 0.999999);
        if (i < 1) i = 1; if (i > NR) i = NR; print a[i]}'
}

# bench_line NAME OURS REF UNIT REF_LABEL GOAL: the one line every figure is printed as: ours,
# the reference with what it is, their ratio, the goal and whether it is met. GOAL is
# "ratio<=X", "ratio<X", "ours<=X" or "ours<X" (X in UNIT for ours).
bench_line() {
    local name="$1" ours="$2" ref="$3" unit="$4" label="$5" goal="$6"
    local ratio subject op limit verdict
    ratio=$(awk -v o="$ours" -v r="$ref" 'BEGIN { if (r + 0 == 0) print "inf"; else printf "%.4f\n", o / r }')
    subject=${goal%%[<]*}
    op=$(echo "$goal" | sed -n 's/^[a-z]*\(<=\|<\).*/\1/p')
    limit=${goal#"$subject$op"}
    verdict=MISS
    if [ -n "$op" ] && [ -n "$limit" ]; then
        local value="$ours"
        [ "$subject" = ratio ] && value="$ratio"
        if awk -v v="$value" -v l="$limit" -v op="$op" \
            'BEGIN { if (v == "inf") exit 1; exit !(op == "<" ? v + 0 < l + 0 : v + 0 <= l + 0) }'; then
            verdict=PASS
        fi
    fi
    local shown_goal="$subject $op $limit"
    [ "$subject" = ours ] && shown_goal="$op $limit $unit"
    [ "$subject" = ratio ] && shown_goal="ratio $op $limit"
    printf '%-22s ours %10.3f %-3s  %-34s %10.3f %-3s  ratio %7.3f  goal %-14s %s\n' \
        "$name" "$ours" "$unit" "$label" "$ref" "$unit" "$ratio" "$shown_goal" "$verdict"
}

# cpu_seconds_of CMD...: runs CMD and prints the processor time it used (user + system, its
# children included) in seconds.
cpu_seconds_of() {
    /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.3f\n", $1 + $2 }'
}
