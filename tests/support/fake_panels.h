#pragma once
// Panels that answer from a script and remember what they were asked, in place of the Qt
// panels (see scripted_panels.h for driving those).
#include "model/panels.h"

#include <QPair>

namespace support {

class FakePanels : public Panels {
public:
    // The open panels' answers, one taken per panel; none left: cancelled.
    QList<QList<QUrl>> openAnswers;
    QList<OpenPanelRequest> openRequests;
    // Every save panel's answer; none: cancelled.
    std::optional<QUrl> save;
    QList<SavePanelRequest> saveRequests;
    QList<QPair<QString, QString>> alerts;

    QList<QUrl> runOpenPanel(const OpenPanelRequest& request) override {
        openRequests << request;
        return openAnswers.isEmpty() ? QList<QUrl>{} : openAnswers.takeFirst();
    }
    std::optional<QUrl> runSavePanel(const SavePanelRequest& request) override {
        saveRequests << request;
        return save;
    }
    void runAlert(const QString& message, const QString& informative) override {
        alerts << qMakePair(message, informative);
    }
};

} // namespace support
