#pragma once
// The folder for our temporary files (export and reversed-render outputs, the single-instance
// socket when there is no runtime folder).
#include <QString>

// The user's temporary folder (TMPDIR), or /tmp when TMPDIR names a folder that does not exist:
// Qt then reports an empty path, and a file named below it would land in the working folder.
QString temporaryFolder();
