/*
 * Makes its own panels the current ones and hooks their dialogs, so that each is answered from the
 * fields of this object. The destructor removes both, because the hook holds this.
 */
#include "support/scripted_panels.h"

#include <QFileDialog>
#include <QMessageBox>

ScriptedPanels::ScriptedPanels() {
    Panels::setCurrent(&panels);
    QtPanels::setDialogHook([this](QDialog* d) {
        if (auto* fd = qobject_cast<QFileDialog*>(d)) {
            // Read before selectFile() below replaces the proposal.
            proposedNames << fd->selectedFiles().value(0).section(u'/', -1);
            if (cancelSave) {
                QMetaObject::invokeMethod(fd, "reject");
                return;
            }
            fd->selectFile(destination);
            // accept() is protected in QFileDialog, hence the call by name.
            QMetaObject::invokeMethod(fd, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(d)) {
            alerts << box->text() + QStringLiteral(": ") + box->informativeText();
            box->accept();
        }
    });
}

ScriptedPanels::~ScriptedPanels() {
    QtPanels::setDialogHook({});
    Panels::setCurrent(nullptr);
}
