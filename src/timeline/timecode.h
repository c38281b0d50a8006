#pragma once
// The short text form of a time used by the ruler, the trim readout and the audio preview
// window. Pure; callable from any thread.
#include <QString>

// "0.00s" style below a minute, "m:ss.ss" from a minute up; minutes are never carried into
// hours. A negative time, NaN and an infinite time count as 0. The decimal separator is
// always a full stop, whatever the user's locale.
QString formatTimecode(double seconds);
