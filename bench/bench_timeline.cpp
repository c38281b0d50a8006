// timeline: drags one clip bar across a timeline (offscreen) and reports the time each repaint
// of the timeline content takes, median and 95th percentile, at zoom 1 (every bar in view) and
// zoom 4 (wider bars with their filmstrips and waveforms). 500 clips that overlap a little, as
// real edits do, and 2000 clips with a gap after every other one. Every layer is drawn: the
// slider row with its progress, the ruler, a selected gap bar with its "Collapse" button, the
// bars, the playhead and landing lines; the playhead thumb moves with each step.
#include "bench.h"

#include "model/project.h"
#include "timeline/timeline.h"
#include "timeline/timeline_content.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kFrames = 240;

QList<Clip> makeClips(int count, bool gaps) {
    // Shared images like the ones enrichment stores: 12 filmstrip frames of 160 x 90 and one
    // waveform of the whole file.
    QList<ImageRef> strip;
    for (int i = 0; i < 12; ++i) {
        QImage frame(160, 90, QImage::Format_RGB32);
        frame.fill(QColor::fromHsv(i * 30, 160, 200));
        strip << std::make_shared<const QImage>(std::move(frame));
    }
    QImage wave(1200, 48, QImage::Format_ARGB32_Premultiplied);
    wave.fill(QColor(80, 160, 255, 180));
    const ImageRef waveform = std::make_shared<const QImage>(std::move(wave));
    QList<Clip> clips;
    double start = 0;
    for (int i = 0; i < count; ++i) {
        Clip c;
        c.id = QUuid::createUuid();
        c.url = QUrl::fromLocalFile(QStringLiteral("/bench/clip%1.mov").arg(i));
        c.hasVideo = i % 4 != 3;
        c.hasAudio = i % 4 != 0;
        c.fullDurationSeconds = 20;
        c.inSeconds = 1 + i % 3;
        c.outSeconds = c.inSeconds + 4 + i % 5;
        c.startOnTimeline = start;
        c.frameRate = 30;
        c.filmstrip = strip;
        c.waveform = waveform;
        // Some overlap, as real edits have; or a gap after every other clip.
        const double length = c.outSeconds - c.inSeconds;
        start += gaps ? (i % 2 == 0 ? length : length + 1.5) : length * 0.8;
        clips << c;
    }
    return clips;
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures dragAcross(int count, bool gaps, double zoom) {
    auto project = std::make_shared<Project>();
    project->setClips(makeClips(count, gaps));
    project->setZoomFactor(zoom);
    Timeline timeline(project.get());
    timeline.resize(1236, Timeline::kHeight); // 1200 points of visible timeline
    timeline.show();
    QCoreApplication::processEvents();
    TimelineContent* content = timeline.content();
    // The video bar nearest the middle of the visible part, pressed at its middle.
    const TimelineItem* bar = nullptr;
    for (const TimelineItem& it : content->layout().items()) {
        if (it.kind == TimelineItem::Kind::clip && !it.audioRow &&
            (!bar || std::abs(it.rect.center().x() - 600) < std::abs(bar->rect.center().x() - 600)))
            bar = &it;
    }
    if (!bar)
        return {};
    const QPointF from(bar->xOffset + bar->width / 2, 70);
    // A selected gap in view, when there are gaps; chosen once the drag has picked its clip up
    // (the pickup selects the clip, which would clear the gap).
    const auto selectGapInView = [&] {
        for (const TimelineItem& it : content->layout().items()) {
            if (it.kind == TimelineItem::Kind::gap && it.rect.left() > 100 &&
                it.rect.right() < 1100) {
                content->tapGap(it);
                return;
            }
        }
    };
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, content->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(content, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    QList<double> ms;
    for (int i = 1; i <= kFrames; ++i) {
        // Back and forth across the visible width.
        const double x = from.x() + 560 * std::sin(i * 0.05);
        send(QEvent::MouseMove, QPointF(x, 70), Qt::LeftButton);
        if (i == 1)
            selectGapInView();
        project->setPlayheadGlobal(content->scale().secondsAt(x)); // slider progress and thumb
        QElapsedTimer t;
        t.start();
        content->repaint();
        ms << t.nsecsElapsed() / 1e6;
    }
    send(QEvent::MouseButtonRelease, from, Qt::NoButton);
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min<qsizetype>(ms.size() - 1, ms.size() * 95 / 100)]};
}

int benchTimeline(const QStringList&) {
    QTextStream out(stdout);
    for (const auto& [count, gaps] : {std::pair{500, false}, std::pair{2000, true}}) {
        for (double zoom : {1.0, 4.0}) {
            const Figures f = dragAcross(count, gaps, zoom);
            out << "zoom=" << zoom << " clips=" << count << (gaps ? " gaps=yes" : " gaps=no")
                << " frames=" << kFrames << " median_ms=" << QString::number(f.median, 'f', 3)
                << " p95_ms=" << QString::number(f.p95, 'f', 3) << '\n';
        }
    }
    return 0;
}

} // namespace

QUEN_BENCH("timeline", benchTimeline);
