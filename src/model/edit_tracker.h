#pragma once
// The per-window edit tracker: the window's stand-in for a platform undo manager. The project's
// own history does the real undo work; the tracker only marks the window's document modified and
// says whether the window is replaying an undo or redo at the moment (the change hook then leaves
// the mark alone). Main thread only.
//
// It derives from QObject so that Project can hold it weakly (QPointer): once the window's
// tracker is destroyed, Project::systemUndoManager() reads null. No Q_OBJECT here on purpose:
// the interface needs no meta-object of its own, and implementations may add one.
#include <QObject>

class EditTracker : public QObject {
public:
    explicit EditTracker(QObject* parent = nullptr) : QObject(parent) {}
    ~EditTracker() override = default;

    // True while the window is undoing, respectively redoing.
    virtual bool isUndoing() const = 0;
    virtual bool isRedoing() const = 0;

    // Marks the window's document edited (what registering an empty undo action does on a
    // platform undo manager). Never fails.
    virtual void markModified() = 0;
};
