#pragma once
// Background priority for threads that do work nobody waits for (filmstrips, waveforms): a
// thread's priority in Qt's terms means nothing to the Linux scheduler for ordinary threads,
// so busy workers would take the processors from the main thread as equals. Thread-safe.

// Lowers the calling thread to background priority for the rest of its life (on Linux a nice
// value of at least 10, which threads it starts inherit): when the processors are busy, the
// main thread and other interactive work run first. A thread cannot be raised again without
// privileges, so only threads that do nothing but background work call it. Failures leave
// the priority as it was.
void lowerCurrentThreadPriority();
