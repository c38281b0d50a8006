#pragma once
// "Fit Window to Video": the window as large as the video at the playhead at one point per
// pixel, with the footer card below it, inside the screen's usable area and never below the
// window's minimum content size. The top-left corner stays where it is; a frame that cannot
// fit keeps its top-left corner on the screen, so its title bar stays reachable.
// Main thread only.
#include <QRectF>
#include <QSizeF>

class Project;
class QWidget;

struct FitWindowInput {
    QSizeF video;         // pixels, used as points; both sides above 0
    double footer = 0;    // measured height of the footer card
    QSizeF chrome;        // frame size minus content size (title bar, menu bar, borders)
    QRectF frame;         // the window's frame now, y growing downwards
    QRectF visible;       // the usable area of the window's screen
    QSizeF minimumContent{640, 762};
};

// The content size the window gets (width, footer + picture height). Pure.
QSizeF fittedContentSize(const FitWindowInput& in);
// The new frame: the fitted content plus the chrome, placed as described above. Pure.
QRectF fittedFrame(const FitWindowInput& in);

// Resizes and moves `window` (whose central content is `content`) for the project's video at
// the playhead, animated (kFitAnimationMs, eased in and out; at once with reduced motion).
// Does nothing without a video size or with a window that is not shown.
void fitWindowToVideo(QWidget* window, QWidget* content, const Project& project);

// The running resize is the window's child of this name.
inline constexpr const char* kFitAnimationName = "fitWindowAnimation";
inline constexpr int kFitAnimationMs = 250;
