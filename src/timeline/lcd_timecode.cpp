/*
 * Formats playhead time and frame numbers for display, clamping the values before integer
 * conversion, and splits the finished text by brightness.
 */
#include "timeline/lcd_timecode.h"

#include <cmath>

QString formatLCDTimecode(double seconds) {
    double t = (std::isfinite(seconds) && seconds >= 0) ? seconds : 0.0;
    t = std::min(t, kMaxLCDSeconds); // below 2^63: the truncation below is defined
    // 75.5 s gives 1 whole minute and a rest of 15.5, shown as "01:15.50"; the width of five
    // includes the decimal point.
    const qint64 minutes = qint64(t) / 60;
    const double rest = t - 60.0 * double(minutes);
    return QString::asprintf("%02lld:%05.2f", static_cast<long long>(minutes), rest);
}

qint64 lcdFrameNumber(double seconds, double framesPerSecond) {
    const double product = seconds * framesPerSecond;
    if (!std::isfinite(product) || product <= 0)
        return 0;
    // std::round rounds halves away from zero; the bound keeps the conversion defined.
    return qint64(std::round(std::min(product, double(kMaxLCDFrame))));
}

QString formatLCDFrame(qint64 frame) {
    return QString::asprintf("%06lldf", static_cast<long long>(frame));
}

// "00:01.50" splits into "00:0" and "1.50". The full stop ends the dim part too, so "00:00.00"
// gives "00:00" and ".00".
std::pair<QString, QString> lcdDimSplit(const QString& text) {
    if (text.isEmpty())
        return {};
    qsizetype at = 0;
    while (at < text.size() && (text[at] == u'0' || text[at] == u':'))
        ++at;
    if (at == text.size())
        at = text.size() - 1;
    return {text.left(at), text.mid(at)};
}
