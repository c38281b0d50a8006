/*
 * Sets up a thread pool with a given size and priority, and shares one such pool across the
 * program.
 */
#include "platform/work_pool.h"

BackgroundPool::BackgroundPool(int maxThreads, QThread::Priority priority) {
    m_pool.setThreadPriority(priority);
    if (maxThreads > 0)
        m_pool.setMaxThreadCount(maxThreads);
}

BackgroundPool::~BackgroundPool() {
    m_pool.clear();
    m_pool.waitForDone();
}

QThreadPool* workPool() {
    static BackgroundPool pool;
    return pool.get();
}
