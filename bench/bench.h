#pragma once
// quen-bench: each operation registers itself by name; `quen-bench OP ARGS...` runs it.
// An operation prints its own figures on stdout and returns the process exit code.
#include <QStringList>

using BenchFn = int (*)(const QStringList& args);

bool registerBench(const char* name, BenchFn fn);

#define QUEN_BENCH(name, fn) static const bool quen_bench_registered_##fn = registerBench(name, fn)
