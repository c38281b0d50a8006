#pragma once
// A project window on a new document, shown offscreen, for tests that drive the real window.
#include "model/project.h"
#include "model/quen_document.h"
#include "window/content_view.h"
#include "window/project_window.h"

#include <QTest>
#include <QUrl>

struct ShownWindow {
    QuenDocument doc;
    Project& project = *doc.project();
    ProjectWindow window{project};

    ShownWindow() { window.show(); }
    ContentView* view() const { return window.contentView(); }
    bool exposed() { return QTest::qWaitForWindowExposed(&window); }
    // Drops one media file on the window; true once it is the project's only clip and the
    // preview has a player on it.
    bool dropAndWait(const QString& path) {
        view()->handleDrop({QUrl::fromLocalFile(path)});
        return QTest::qWaitFor([&] { return project.clips().size() == 1; }, 20000) &&
               QTest::qWaitFor([&] { return view()->livePreviewPlayer() != nullptr; }, 20000);
    }
};
