# timeline: one clip bar dragged across a 500-clip and a 2000-clip timeline with every layer
# drawn, offscreen; the median time of one repaint of the timeline content per pointer event.
# There is no ffmpeg counterpart: the reference is the 16.7 ms budget of one frame at 60 frames
# per second, and the goal half of it, 8 ms, so that painting leaves the frame room for the rest.
"$QUEN_BENCH" timeline | while read -r line; do
    echo "timeline: $line"
    zoom=$(echo "$line" | sed -n 's/.*zoom=\([0-9.]*\).*/\1/p')
    clips=$(echo "$line" | sed -n 's/.*clips=\([0-9]*\).*/\1/p')
    median=$(echo "$line" | sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p')
    bench_line "timeline ${clips} z$zoom" "$median" 16.7 ms "60 fps frame budget" "ours<=8"
done
