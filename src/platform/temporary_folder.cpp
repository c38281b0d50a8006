/*
 * Returns the temporary folder, replacing an empty answer with a fixed path.
 */
#include "platform/temporary_folder.h"

#include <QDir>

QString temporaryFolder() {
    const QString folder = QDir::tempPath();
    return folder.isEmpty() ? QStringLiteral("/tmp") : folder;
}
