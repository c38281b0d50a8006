#pragma once
// The timing rule of a clip's filmstrip, kept apart from the decoding so that it can be
// checked without long media. Pure functions; safe on any thread.
#include <QList>

namespace filmstrip {

// Frames in the strip of a media of `fullDurationSeconds`: the duration over 1.5 s,
// truncated, raised to 3 and lowered to 24. 0 for a duration that is not finite.
int frameCount(double fullDurationSeconds);

// The middle of each of frameCount equal slices, in seconds; empty for a duration that is
// not finite.
QList<double> frameTimes(double fullDurationSeconds);

// Generators a strip of `frames` frames runs side by side when it is the only strip being
// made: at most one per frame, and at most half the cores beside the caller's own.
int generatorCount(int frames);

} // namespace filmstrip
