#pragma once
// The transport display's texts: the playhead time as "%02d:%05.2f" (minutes never carried
// into hours, so 3600 s reads 60:00.00), the frame number as "%06df", and the split of such a
// text into its dimmed leading zeros and its bright rest. The playhead thumb's accessibility
// value uses the same time text. Pure; callable from any thread. Every text is built without
// the user's locale: the decimal separator is always a full stop.
#include <QString>

#include <utility>

// A negative time, NaN and an infinite time count as 0. Finite times beyond kMaxLCDSeconds
// read as kMaxLCDSeconds, so the minutes always fit a 64-bit integer.
QString formatLCDTimecode(double seconds);

// The frame under the playhead: seconds × frames per second rounded half away from zero, at
// least 0. A product that is NaN or infinite gives 0; a finite one beyond kMaxLCDFrame gives
// kMaxLCDFrame.
qint64 lcdFrameNumber(double seconds, double framesPerSecond);

// "%06df" of the frame number (at least six digits, then the letter f).
QString formatLCDFrame(qint64 frame);

// (dim, bright): dim runs from the start up to the first character that is neither '0' nor ':';
// when every character is one of those, the last one is bright all the same. An empty text
// gives two empty parts.
std::pair<QString, QString> lcdDimSplit(const QString& text);

inline constexpr double kMaxLCDSeconds = 9.0e18;
inline constexpr qint64 kMaxLCDFrame = 9'000'000'000'000'000'000LL;
