#pragma once
// Shows a file selected in the desktop's file manager: the freedesktop FileManager1 D-Bus
// service when the session has one, else the folder opened with QDesktopServices.
// Main thread; returns at once (the D-Bus call is asynchronous). Only local files.
#include <QUrl>

void revealInFileManager(const QUrl& file);
