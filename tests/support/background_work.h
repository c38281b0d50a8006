#pragma once
// Loads, compositions, exports and reversed renders run on pools of their own. A test waits
// for them to settle, and a test program before it ends, so that no worker logs into a test
// logger that is already gone.
#include "media/reversed_renderer.h"
#include "platform/work_pool.h"

#include <QThreadPool>

namespace support {

inline void waitForBackgroundWork(int msecs = 120000) {
    QThreadPool::globalInstance()->waitForDone(msecs);
    workPool()->waitForDone(msecs);
    ReversedRenderer::renderPool().waitForDone(msecs);
}

} // namespace support
