#pragma once
// The text forms of a time in seconds used by the timeline: the short form of the ruler, the
// trim readout and the audio preview window, and the readout form of the playhead's
// accessibility value. Pure; callable from any thread.
#include <QString>

// "0.00s" style below a minute, "m:ss.ss" from a minute up; minutes are never carried into
// hours. A negative time, NaN and an infinite time count as 0. The decimal separator is
// always a full stop, whatever the user's locale.
QString formatTimecode(double seconds);

// "mm:ss.ss" ("%02d:%05.2f" of whole minutes and the rest), minutes never carried into hours.
// A negative time, NaN and an infinite time count as 0; always a full stop.
QString formatLCDTimecode(double seconds);
