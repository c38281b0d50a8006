# responsive: a 2000-clip project (the 200 clips of the open benchmark, ten times over) opened
# into a window of the default size, offscreen, and left to hydrate and to enrich (2000
# filmstrips and waveforms arriving), while a timer on the main thread records the longest gap
# between its ticks. There is no command to compare with: the reference is the goal itself.
# Goal: the main thread never blocks more than 50 ms, and the process stays within 0.8 GiB.
dir="$BENCH_DATA/open"
open_clips "$dir" 200
project="$BENCH_DATA/responsive-2000.quen"
[ -f "$project" ] || project_of 2000 "$dir"/clip*.mp4 >"$project"
cat "$dir"/clip*.mp4 >/dev/null
line=$("$QUEN_BENCH" responsive "$project" 2>/dev/null)
echo "responsive: $line"
gap=$(echo "$line" | sed -n 's/.*longest_gap_ms=\([0-9.]*\).*/\1/p')
bench_line "responsive 2000 clips" "${gap:-0}" 50 ms "longest main-thread block allowed" "ours<=50"
# The main thread's own processor time between two ticks: the same figure without the time it
# waited for a processor, which a loaded machine adds to every gap.
busy=$(echo "$line" | sed -n 's/.*busiest_ms=\([0-9.]*\).*/\1/p')
bench_line "responsive busiest" "${busy:-0}" 50 ms "main-thread work between ticks" "ours<=50"
# Resident memory of the whole process once every strip and waveform is in, and its peak.
rss=$(echo "$line" | sed -n 's/.* rss_mib=\([0-9.]*\).*/\1/p')
peak=$(echo "$line" | sed -n 's/.*peak_rss_mib=\([0-9.]*\).*/\1/p')
bench_line "responsive memory" "${rss:-0}" 819.2 MiB "0.8 GiB" "ours<=819.2"
bench_line "responsive peak memory" "${peak:-0}" 819.2 MiB "0.8 GiB" "ours<=819.2"

# The same window opening a 2000-clip project whose media are gone, each clip with a stale
# bookmark into one folder of 3,000 other files: every clip becomes a missing placeholder after
# its bookmark was looked up in that folder. The longest gap must stay under 50 ms here too.
stale="$BENCH_DATA/stale-bookmarks"
if [ ! -f "$stale/complete-3000" ]; then
    mkdir -p "$stale/media"
    for i in $(seq -w 1 3000); do : >"$stale/media/take$i.mp4"; done
    touch "$stale/complete-3000"
fi
project="$BENCH_DATA/responsive-stale-2000.quen"
[ -f "$project" ] || stale_project_of 2000 "$stale/media" >"$project"
line=$("$QUEN_BENCH" responsive "$project" 2>/dev/null)
echo "responsive stale bookmarks: $line"
gap=$(echo "$line" | sed -n 's/.*longest_gap_ms=\([0-9.]*\).*/\1/p')
bench_line "responsive stale 2000" "${gap:-0}" 50 ms "longest main-thread block allowed" "ours<=50"
busy=$(echo "$line" | sed -n 's/.*busiest_ms=\([0-9.]*\).*/\1/p')
bench_line "responsive stale busy" "${busy:-0}" 50 ms "main-thread work between ticks" "ours<=50"
