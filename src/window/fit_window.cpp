/*
 * Works out a window frame that shows the video at its own size, or as near as the screen and the
 * minimum size allow, and takes the window there. Two pure steps do the arithmetic, first the
 * content size and then the frame's place. The last function collects their input from the live
 * widgets, converts the result for resize() and move() and applies it at once or through one
 * animation that is kept and reused.
 */
#include "window/fit_window.h"

#include "model/project.h"

#include "platform/reduce_motion.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

QSizeF fittedContentSize(const FitWindowInput& in) {
    // A visible area of 1920 × 1040, chrome of 0 × 40 and a footer of 200 leave 1920 × 800 for the
    // picture. A 3840 × 2160 video first becomes 1920 × 1080, then about 1422 × 800, and the
    // content about 1422 × 1000.
    const double maxW = std::max(0.0, in.visible.width() - in.chrome.width());
    const double maxH = std::max(0.0, in.visible.height() - in.chrome.height() - in.footer);
    const double minH = std::max(0.0, in.minimumContent.height() - in.footer);
    const double a = in.video.width() / in.video.height();
    double w = in.video.width();
    double h = in.video.height();
    if (w > maxW) {
        w = maxW;
        h = maxW / a;
    }
    if (h > maxH) {
        w = a * maxH;
        h = maxH;
    }
    // A low picture is enlarged to the minimum height, but the screen width has the last word:
    // with minH 562 and maxW 1920, a 1000 × 100 video grows to 5620 × 562 and then drops to 1920 ×
    // 192.
    if (h < minH) {
        w = minH * a;
        h = minH;
        if (w > maxW) {
            w = maxW;
            h = maxW / a;
        }
    }
    // The content may end up wider than the picture: a portrait picture 450 wide still gets the
    // default minimum of 640.
    return {std::max(w, in.minimumContent.width()), in.footer + h};
}

QRectF fittedFrame(const FitWindowInput& in) {
    const QSizeF content = fittedContentSize(in);
    const double W = content.width() + in.chrome.width();
    const double H = content.height() + in.chrome.height();
    double x = in.frame.left();
    double y = in.frame.top();
    const QRectF& vis = in.visible;
    // Right and bottom edges first, then left and top, so that a frame larger than the screen
    // keeps its title bar on it.
    if (x + W > vis.right())
        x = vis.right() - W;
    if (x < vis.left())
        x = vis.left();
    if (y + H > vis.bottom())
        y = vis.bottom() - H;
    if (y < vis.top())
        y = vis.top();
    return {x, y, W, H};
}

void fitWindowToVideo(QWidget* window, QWidget* content, const Project& project) {
    const std::optional<QSizeF> video = project.naturalSizeAtPlayhead();
    if (!video || !window || !content || !window->isVisible())
        return;
    // Written as a negated > 0 test so that a NaN is turned away too; the fitting divides by the
    // video's height.
    if (!(video->width() > 0 && video->height() > 0) || !std::isfinite(video->width()) ||
        !std::isfinite(video->height()))
        return;
    FitWindowInput in;
    in.video = *video;
    in.footer = project.footerHeight();
    if (!std::isfinite(in.footer) || in.footer < 0)
        in.footer = 0;
    const QRect frame = window->frameGeometry();
    in.frame = frame;
    in.chrome = QSizeF(frame.width() - content->width(), frame.height() - content->height());
    in.minimumContent = content->minimumSize();
    const QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    in.visible = screen ? QRectF(screen->availableGeometry()) : QRectF();
    const QRectF target = fittedFrame(in);
    // resize() takes the size inside the window manager's frame, move() the frame's corner.
    const QSize decoration = frame.size() - window->size();
    // Both rectangles pair the frame's corner with the size inside the frame, the form place()
    // applies.
    const QRect from(frame.topLeft(), window->size());
    const QRect to(QPoint(int(std::lround(target.x())), int(std::lround(target.y()))),
                   QSize(int(std::lround(target.width())) - decoration.width(),
                         int(std::lround(target.height())) - decoration.height()));
    const auto place = [window](const QRect& r) {
        window->resize(r.size());
        window->move(r.topLeft());
    };
    // One resize at a time: a new request starts from wherever the running one stands.
    auto* animation = window->findChild<QVariantAnimation*>(QLatin1String(kFitAnimationName),
                                                            Qt::FindDirectChildrenOnly);
    // Stopped before either path below, or its next tick would undo a direct placement. Stopping
    // midway emits no finished(), so the old target is not applied.
    if (animation)
        animation->stop();
    if (reduceMotionEnabled() || from == to) {
        place(to);
        return;
    }
    if (!animation) {
        animation = new QVariantAnimation(window);
        animation->setObjectName(QLatin1String(kFitAnimationName));
        animation->setDuration(kFitAnimationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                         [place, animation](const QVariant& value) {
                             // Setting the start and end values of a stopped, reused animation can
                             // also emit valueChanged; the window must not move for those.
                             if (animation->state() == QAbstractAnimation::Running)
                                 place(value.toRect());
                         });
    }
    animation->setStartValue(from);
    animation->setEndValue(to);
    // The last step lands exactly on the fitted frame, whatever the timer's last tick was.
    QObject::disconnect(animation, &QVariantAnimation::finished, nullptr, nullptr);
    QObject::connect(animation, &QVariantAnimation::finished, window, [place, to] { place(to); });
    animation->start();
}
