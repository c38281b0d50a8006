#pragma once
// The open and save panels and the alert that the model asks for. The model never links widgets:
// the window layer installs an implementation on file dialogs and message boxes, and tests
// install a scripted one. Main thread only; every call is modal and returns when the user is done.
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct OpenPanelRequest {
    QString title;   // empty: the panel's own title
    QString message; // empty: no message
    // Allowed file types in order of preference, as freedesktop MIME type names; a name ending
    // in "/*" stands for every type of that kind ("video/*").
    QStringList mimeTypes;
    bool allowsMultipleSelection = false;
    bool canChooseDirectories = false;
};

struct SavePanelRequest {
    QStringList mimeTypes;
    QString suggestedName; // the name field's text, extension included
};

class Panels {
public:
    virtual ~Panels() = default;

    // The chosen files in the panel's order; empty when the user cancels.
    virtual QList<QUrl> runOpenPanel(const OpenPanelRequest& request) = 0;
    // The chosen destination; none when the user cancels.
    virtual std::optional<QUrl> runSavePanel(const SavePanelRequest& request) = 0;
    // A warning with one OK button.
    virtual void runAlert(const QString& messageText, const QString& informativeText) = 0;

    // The installed panels. Without any, every panel is cancelled and alerts show nothing, which
    // is what a program without windows should do.
    static Panels& current() {
        Panels* p = slot();
        return p ? *p : none();
    }
    // Installs panels (not owned; uninstall before destroying them); nullptr restores the default.
    static void setCurrent(Panels* panels) { slot() = panels; }

private:
    class None;
    static Panels*& slot() {
        static Panels* installed = nullptr;
        return installed;
    }
    static Panels& none();
};

class Panels::None final : public Panels {
public:
    QList<QUrl> runOpenPanel(const OpenPanelRequest&) override { return {}; }
    std::optional<QUrl> runSavePanel(const SavePanelRequest&) override { return std::nullopt; }
    void runAlert(const QString&, const QString&) override {}
};

inline Panels& Panels::none() {
    static None instance;
    return instance;
}
