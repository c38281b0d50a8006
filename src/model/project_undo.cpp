// The project's own undo history: whole clip lists on two stacks, at most kMaxHistory in all.
#include "model/project.h"

#include <utility>

namespace {

// A gap selection that the restored clips no longer have is cleared: a later collapse must
// never act on a span that stopped being a gap.
bool listsGap(const Project& project, const Project::GapSelection& gap) {
    return project.gaps(gap.isAudioRow).contains(gap);
}

} // namespace

void Project::recordSnapshot(const QString& name) {
    ++m_historyGeneration;
    m_undoStack.append(UndoEntry{name, m_clips, m_historyGeneration});
    // Recording empties the redo stack, so capping the undo stack caps both together.
    if (m_undoStack.size() > kMaxHistory)
        m_undoStack.removeFirst();
    emit undoStackChanged();
    if (!m_redoStack.isEmpty()) {
        // Steps that can never be redone: a tail still loading for one of them lands nowhere.
        for (const UndoEntry& e : std::as_const(m_redoStack))
            m_deferredSteps.remove(e.step);
        m_redoStack.clear();
        emit redoStackChanged();
    }
}

quint64 Project::recordDeferredSnapshot(const QString& name) {
    recordSnapshot(name);
    m_deferredSteps.insert(m_historyGeneration);
    return m_historyGeneration;
}

void Project::landDeferredStep(quint64 step, const std::function<bool(QList<Clip>&)>& apply) {
    if (!m_deferredSteps.contains(step))
        return;
    const bool shown = apply && landDeferredPart(step, apply);
    m_deferredSteps.remove(step);
    if (shown)
        incrementCompositionToken();
}

bool Project::landDeferredPart(quint64 step, const std::function<bool(QList<Clip>&)>& apply) {
    if (!m_deferredSteps.contains(step))
        return false;
    auto find = [step](const QList<UndoEntry>& stack) {
        for (qsizetype i = 0; i < stack.size(); ++i)
            if (stack.at(i).step == step)
                return i;
        return qsizetype(-1);
    };
    // An undo entry holds the list before its step, a redo entry the list after it; the redo
    // stack's last entry is the next step to redo. Neither stack holding the step means the cap
    // dropped it: every list still held comes after it.
    const qsizetype u = find(m_undoStack);
    const qsizetype r = u < 0 ? find(m_redoStack) : -1;
    const bool done = r < 0;
    bool undoChanged = false;
    bool redoChanged = false;
    for (qsizetype i = u < 0 ? (done ? 0 : m_undoStack.size()) : u + 1; i < m_undoStack.size(); ++i)
        undoChanged = apply(m_undoStack[i].clips) || undoChanged;
    for (qsizetype i = 0; i < m_redoStack.size() && (done || i <= r); ++i)
        redoChanged = apply(m_redoStack[i].clips) || redoChanged;
    if (undoChanged)
        emit undoStackChanged();
    if (redoChanged)
        emit redoStackChanged();
    if (!done)
        return false;
    QList<Clip> next = m_clips;
    if (!apply(next))
        return false;
    setClips(next);
    return true;
}

void Project::undo() {
    moveHistoryEntry(m_undoStack, &Project::undoStackChanged, m_redoStack,
                     &Project::redoStackChanged);
}

void Project::redo() {
    moveHistoryEntry(m_redoStack, &Project::redoStackChanged, m_undoStack,
                     &Project::undoStackChanged);
}

void Project::moveHistoryEntry(QList<UndoEntry>& from, void (Project::*fromChanged)(),
                               QList<UndoEntry>& to, void (Project::*toChanged)()) {
    if (from.isEmpty())
        return;
    ++m_historyGeneration;
    UndoEntry entry = from.takeLast();
    emit(this->*fromChanged)();
    // Undo and redo only move one entry between the stacks, so no cap is needed here.
    to.append(UndoEntry{entry.name, m_clips, entry.step});
    emit(this->*toChanged)();
    setClips(entry.clips);
    for (auto it = m_enrichWhenShown.begin(); it != m_enrichWhenShown.end();) {
        if (indexOfClip(*it) < 0) {
            ++it;
            continue;
        }
        enrichAssetsAsync(*it);
        it = m_enrichWhenShown.erase(it);
    }
    if (m_selectedGap && !listsGap(*this, *m_selectedGap))
        setSelectedGap(std::nullopt);
    incrementCompositionToken();
    clampPlayhead();
}

std::optional<QString> Project::undoActionName() const {
    if (m_undoStack.isEmpty())
        return std::nullopt;
    return m_undoStack.last().name;
}

std::optional<QString> Project::redoActionName() const {
    if (m_redoStack.isEmpty())
        return std::nullopt;
    return m_redoStack.last().name;
}
