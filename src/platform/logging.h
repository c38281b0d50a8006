#pragma once
// The program's own diagnostics: the export and reverse categories
// ("org.quenlark.Quenlark.export", ".reverse") write their progress lines at info level, which
// a desktop program started from a terminal does not print. quietDiagnostics() turns info and
// debug of our categories off for the process; warnings and errors (a failed export or render,
// the plain "Quenlark: …" lines) still show. QT_LOGGING_RULES, read after these rules, turns
// them back on (e.g. "org.quenlark.Quenlark.export.info=true"). Main thread, before the first
// window; may come before the application object.
void quietDiagnostics();
