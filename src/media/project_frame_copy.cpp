// The copy of the composed frame at the playhead as an image on the system clipboard.
#include "media/composition_builder.h"
#include "media/frame_grab.h"
#include "model/project.h"

#include <QClipboard>
#include <QGuiApplication>

void Project::copyCurrentFrame() {
    if (!videoAtPlayhead())
        return;
    std::optional<CompositionBuilder::VideoSettings> settings;
    if (const std::optional<QSizeF> size = largestVideoSize()) {
        CompositionBuilder::VideoSettings s;
        s.smallClipMode = m_smallClipMode;
        s.largestSize = *size; // the crop insets stay 0: the copied frame is uncropped
        settings = s;
    }
    // The grab works on copies and holds no project; the result goes to the clipboard on the
    // main thread, and only when there is a picture.
    FrameGrab::renderFrameImageAsync(m_clips, settings, m_playheadGlobal)
        .then(qApp, [](std::optional<QImage> image) {
            if (!image)
                return;
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setImage(*image);
        });
}
