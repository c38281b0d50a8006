# timeline: one clip bar dragged across a 500-clip and a 2000-clip timeline with every layer
# drawn, offscreen; the median time of one repaint of the timeline content per pointer event.
# There is no ffmpeg counterpart, so the figure is set against the 16.7 ms budget of one frame
# at 60 frames per second.
"$QUEN_BENCH" timeline | while read -r line; do
    echo "timeline: $line"
    zoom=$(echo "$line" | sed -n 's/.*zoom=\([0-9.]*\).*/\1/p')
    clips=$(echo "$line" | sed -n 's/.*clips=\([0-9]*\).*/\1/p')
    median=$(echo "$line" | sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p')
    ratio=$(echo "$median / 16.7" | bc -l)
    printf '%-12s ours %8.3f ms   %-28s %8.3f ms   ratio %6.2f\n' "timeline" "$median" \
        "60 fps budget (${clips} clips z$zoom)" 16.7 "$ratio"
done
