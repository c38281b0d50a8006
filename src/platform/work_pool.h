#pragma once
// The pool that our own background work runs on (clip loads, compositions, frame grabs,
// exports). Qt's raster painting splits large fills and image conversions over the global
// thread pool and waits for them on the painting thread: work of ours queued there would
// hold up every paint of the window while it runs.
#include <QThreadPool>

QThreadPool* workPool();
