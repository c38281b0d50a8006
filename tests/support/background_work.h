#pragma once
// Loads, enrichment and reversed renders run on pools of their own. A test program waits for
// them before it ends, so that no worker logs into a test logger that is already gone.
#include "media/reversed_renderer.h"

#include <QThreadPool>

namespace support {

inline void waitForBackgroundWork(int msecs = 120000) {
    QThreadPool::globalInstance()->waitForDone(msecs);
    ReversedRenderer::renderPool().waitForDone(msecs);
}

} // namespace support
