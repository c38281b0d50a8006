#pragma once
// The pool that our own background work runs on (clip loads, compositions, frame grabs,
// exports). Qt's raster painting splits large fills and image conversions over the global
// thread pool and waits for them on the painting thread: work of ours queued there would
// hold up every paint of the window while it runs.
#include <QThread>
#include <QThreadPool>

// A pool of our own that lives until exit, made as a function's static. At exit, work not yet
// started is dropped (its results would have nowhere to go) and running work finishes.
class BackgroundPool {
public:
    // `maxThreads` at most at once; 0, one a core.
    explicit BackgroundPool(int maxThreads = 0,
                            QThread::Priority priority = QThread::InheritPriority);
    ~BackgroundPool();
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;
    QThreadPool* get() { return &m_pool; }

private:
    QThreadPool m_pool;
};

QThreadPool* workPool();
