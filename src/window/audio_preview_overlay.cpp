/*
 * Draws the waveforms of the clips around the playhead and labels the two ends of that time
 * window. Project signals lead to refresh, which rewrites the labels and schedules a repaint;
 * paintEvent then reads the playhead and clips afresh. The geometry is computed in
 * audioWindowLines without a painter or widget, and drawAudioWindow strokes what it returns. Times
 * go from the timeline to the source file and from there to indexes into the peak list.
 */
#include "window/audio_preview_overlay.h"

#include "model/project.h"
#include "timeline/timecode.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kPeakHeight = 0.42; // of the view's height, each side of the middle

// A peak as drawn: NaN and values outside 0 ... 1 cannot push a line off the canvas.
double drawnPeak(float peak) {
    return std::isfinite(peak) ? std::clamp(double(peak), 0.0, 1.0) : 0.0;
}

// truncate(fraction × count) kept inside 0 ... count before it becomes an integer.
qsizetype peakIndex(double fraction, qsizetype count) {
    const double at = fraction * double(count);
    if (!std::isfinite(at))
        return at > 0 ? count : 0;
    return qsizetype(std::clamp(std::trunc(at), 0.0, double(count)));
}

} // namespace

AudioPreviewView::AudioPreviewView(Project& project, QColor waveColor, QWidget* parent)
    : QWidget(parent), m_project(&project), m_waveColor(waveColor) {
    setObjectName(QStringLiteral("audioPreviewView"));
    // Clicks and the context menu reach the preview area below.
    setAttribute(Qt::WA_TransparentForMouseEvents);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.45f));
    auto makeLabel = [&](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        label->setFont(mono);
        label->setPalette(pal);
        return label;
    };
    m_startLabel = makeLabel("audioPreviewStart");
    m_endLabel = makeLabel("audioPreviewEnd");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 0, 14, 14);
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(m_startLabel);
    row->addStretch(1);
    row->addWidget(m_endLabel);
    column->addLayout(row);

    // Both signals lead to one slot: the playhead moves the window, while a clip change alters
    // what lies in it.
    for (auto signal : {&Project::playheadGlobalChanged, &Project::clipsChanged})
        connect(&project, signal, this, &AudioPreviewView::refresh);
    refresh();
}

AudioPreviewView::~AudioPreviewView() = default;

void AudioPreviewView::refresh() {
    // The pointer is guarded and turns null when the project is destroyed before this view.
    if (!m_project)
        return;
    const double p = m_project->playheadGlobal();
    // Just the label stops at 0; the painted window does not. With the playhead at 1 the labels
    // show 0 and 4 seconds while the canvas spans -2 to 4, which keeps the playhead in the middle.
    m_startLabel->setText(formatTimecode(std::max(p - kHalfWindowSeconds, 0.0)));
    m_endLabel->setText(formatTimecode(p + kHalfWindowSeconds));
    if (isVisible())
        update();
}

QList<AudioPreviewView::ClipLines> AudioPreviewView::audioWindowLines(const QList<Clip>& clips,
                                                                      const QSizeF& size,
                                                                      double wStart, double wEnd) {
    QList<ClipLines> result;
    const double W = size.width(), H = size.height();
    const double span = wEnd - wStart;
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (!std::isfinite(wStart) || !std::isfinite(span) || !(span > 0) || !std::isfinite(W) ||
        !std::isfinite(H) || !(W > 0) || !(H > 0))
        return result;
    for (const Clip& clip : clips) {
        if (!clip.hasAudio || clip.streamMask == StreamMask::videoOnly || !clip.waveformPeaks)
            continue;
        const QList<float>& peaks = *clip.waveformPeaks;
        const qsizetype count = peaks.size();
        // A rate that is not above 0 counts as 1, which keeps the division below defined.
        const double r = clip.rateMultiplier > 0 ? clip.rateMultiplier : 1.0;
        const double start = clip.startOnTimeline;
        // Source length divided by rate gives timeline length: 8 source seconds at rate 2 take up
        // 4. An out point before the in point counts as length 0, and the clip is then skipped.
        const double end = start + std::max(clip.outSeconds - clip.inSeconds, 0.0) / r;
        const double visStart = std::max(wStart, start);
        const double visEnd = std::min(end, wEnd);
        if (!(visStart < visEnd)) // also refuses NaN
            continue;
        const double full = clip.fullDurationSeconds;
        if (!(full > 0) || !std::isfinite(full))
            continue;
        // Back from timeline to source time: a clip starting at 20 with in point 10 and rate 2 is
        // at source second 12 when the timeline is at 21.
        const double srcStart = clip.inSeconds + (visStart - start) * r;
        const double srcEnd = clip.inSeconds + (visEnd - start) * r;
        // The peaks are taken as spread evenly over the full duration and not just the trimmed
        // part. With 600 peaks for 60 seconds, second 12 is index 120.
        const qsizetype lo = peakIndex(srcStart / full, count);
        const qsizetype hi = peakIndex(srcEnd / full, count);
        const qsizetype n = hi - lo;
        if (n < 1)
            continue;
        const double x0 = W * (visStart - wStart) / span;
        const double pw = W * (visEnd - visStart) / span; // within 0 ... W
        // About one column per point of visible width, and at least one, so a sliver of a clip
        // still draws and the divisions below have no zero divisor.
        const qsizetype columns = std::max<qsizetype>(qsizetype(std::round(std::min(pw, W))), 1);
        const qsizetype bucket = std::max<qsizetype>(n / columns, 1);
        ClipLines out;
        out.lineWidth = std::max(pw / double(columns), 1.0);
        for (qsizetype c = 0; c < columns; ++c) {
            const qsizetype first = lo + c * bucket;
            const qsizetype last = std::min(first + bucket, hi);
            if (first >= last)
                break; // every later column starts further on
            // The bucket's loudest peak is taken, not its mean, so that a short spike stays
            // visible.
            double peak = 0;
            for (qsizetype i = first; i < last; ++i)
                peak = std::max(peak, drawnPeak(peaks[i]));
            const double x = x0 + double(c) + 0.5;
            // Mirrored about the middle: height 100 and peak 0.5 give 21 on each side, a line from
            // 29 to 71.
            const double a = H * kPeakHeight * peak;
            out.lines.append(QLineF(x, H * 0.5 - a, x, H * 0.5 + a));
        }
        result.append(std::move(out));
    }
    return result;
}

void AudioPreviewView::drawAudioWindow(QPainter& painter, const QSizeF& size,
                                       const QList<Clip>& clips, const QColor& waveColor,
                                       double windowStart, double windowEnd) {
    for (const ClipLines& clip : audioWindowLines(clips, size, windowStart, windowEnd)) {
        QPainterPath path;
        for (const QLineF& line : clip.lines) {
            path.moveTo(line.p1());
            path.lineTo(line.p2());
        }
        // One stroke for the whole path, so neighbouring lines that overlap do not build up a
        // translucent colour. Flat caps add no length beyond the peak.
        painter.strokePath(path, QPen(waveColor, clip.lineWidth, Qt::SolidLine, Qt::FlatCap));
    }
}

void AudioPreviewView::paintEvent(QPaintEvent*) {
    if (!m_project)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Read once, so that both ends of the window belong to the same playhead.
    const double playhead = m_project->playheadGlobal();
    const QSizeF canvas(size());
    drawAudioWindow(p, canvas, m_project->clips(), m_waveColor, playhead - kHalfWindowSeconds,
                    playhead + kHalfWindowSeconds);
    // The playhead mark, 2 points wide, centred.
    p.fillRect(QRectF(canvas.width() * 0.5 - 1, 0, 2, canvas.height()),
               palette().color(QPalette::Active, QPalette::Highlight));
}
