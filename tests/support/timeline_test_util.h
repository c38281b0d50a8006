#pragma once
// Small fixtures for the timeline's widget tests: clips made in memory, a timeline shown at a
// known width, and mouse gestures on its content.
#include "model/project.h"
#include "timeline/timeline.h"
#include "timeline/timeline_content.h"

#include <QScrollArea>
#include <QTest>

#include <memory>

namespace timeline_test {

inline Clip makeClip(const QString& name, double start, double in, double out, double full,
                     bool video = true, bool audio = false) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/media/") + name);
    c.displayName = name;
    c.hasVideo = video;
    c.hasAudio = audio;
    c.fullDurationSeconds = full;
    c.inSeconds = in;
    c.outSeconds = out;
    c.startOnTimeline = start;
    c.frameRate = video ? 30 : 0;
    return c;
}

// A timeline 836 points wide: the scroll view shows 800 points.
struct Fixture {
    std::shared_ptr<Project> project = std::make_shared<Project>();
    std::unique_ptr<Timeline> timeline;

    explicit Fixture(const QList<Clip>& clips, double zoom = 1) {
        project->setClips(clips);
        project->setZoomFactor(zoom);
        timeline = std::make_unique<Timeline>(project.get());
        timeline->resize(836, Timeline::kHeight);
        timeline->show();
        QVERIFY(QTest::qWaitForWindowExposed(timeline.get()));
    }
    TimelineContent* content() const { return timeline->content(); }
    const Clip& clip(int i) const { return project->clips().at(i); }

    // Press at `from`, move in `steps` equal steps to `to`, release there (content points).
    void drag(QPoint from, QPoint to, int steps = 1, bool release = true) {
        QTest::mousePress(content(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(content(), from + (to - from) * i / steps);
        if (release)
            QTest::mouseRelease(content(), Qt::LeftButton, Qt::NoModifier, to);
    }
    void click(QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(content(), Qt::LeftButton, mods, at);
    }
};

// Content y of the middle of the video row and of the audio row.
inline constexpr int kVideoY = 70;
inline constexpr int kAudioY = 135;

} // namespace timeline_test
