#include "timeline/timecode.h"

#include <cmath>

QString formatTimecode(double seconds) {
    // Infinity has no sensible text here; treat it like the other out-of-range inputs.
    const double s = (std::isfinite(seconds) && seconds >= 0) ? seconds : 0.0;
    if (s >= 60) {
        // Whole minutes stay a double so that no time can overflow an integer conversion.
        const double minutes = std::floor(s / 60);
        const double rest = s - 60 * minutes;
        return QString::asprintf("%.0f:%05.2f", minutes, rest);
    }
    return QString::asprintf("%.2fs", s);
}
