// Keeps the program linking until the reversed renderer's request lands; it asks for nothing.
//
// The definition is weak and sits alone in its file on purpose: the linker then takes the
// renderer's real definition from the library whenever that exists. A weak definition inside a
// file that is linked for other reasons would hide the real one. Delete this file once the real
// request is in.
#include "model/project.h"

__attribute__((weak)) void Project::renderReversedAsync(const QUuid&) {}
