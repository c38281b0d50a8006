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

# report OP OURS THEIRS LABEL: one line with both times and ours/theirs.
report() {
    local op="$1" ours="$2" theirs="$3" label="$4"
    local ratio
    ratio=$(echo "$ours / $theirs" | bc -l)
    printf '%-12s ours %8.3f s   %-28s %8.3f s   ratio %6.2f\n' "$op" "$ours" "$label" "$theirs" "$ratio"
}
