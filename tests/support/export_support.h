#pragma once
// Running an export session to its end in a test.
#include "av/export_session.h"

#include <QtGlobal>

namespace support {

// Exports synchronously; false, with the session's error in the log, when it did not complete.
inline bool runExport(av::ExportSession& s) {
    s.exportSynchronously();
    if (s.status() != av::ExportStatus::completed)
        qWarning("export failed: %s", qPrintable(s.error().value_or(QStringLiteral("?"))));
    return s.status() == av::ExportStatus::completed;
}

} // namespace support
