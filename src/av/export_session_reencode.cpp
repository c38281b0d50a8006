#include "av/export_session_internal.h"
#include "platform/localization.h"

namespace av::detail {

void runReencode(ExportSession&) {
    throw QuenError(L("Re-encoding is not available."));
}

} // namespace av::detail
