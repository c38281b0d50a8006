#pragma once
// The edit tracker of one project window: the document's change hook calls markModified(),
// which the window shows as its modified mark. The Edit menu's undo and redo say, while they
// replay a step, that they are doing so. Main thread only.
#include "model/edit_tracker.h"

class WindowEditTracker : public EditTracker {
    Q_OBJECT
public:
    explicit WindowEditTracker(QObject* parent = nullptr) : EditTracker(parent) {}

    bool isUndoing() const override { return m_undoing; }
    bool isRedoing() const override { return m_redoing; }
    void markModified() override { emit modified(); }

    void setUndoing(bool value) { m_undoing = value; }
    void setRedoing(bool value) { m_redoing = value; }

signals:
    void modified();

private:
    bool m_undoing = false;
    bool m_redoing = false;
};
