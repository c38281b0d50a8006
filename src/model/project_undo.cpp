// The project's own undo history: whole clip lists on two stacks, at most kMaxHistory in all.
#include "model/project.h"

namespace {

// A gap selection that the restored clips no longer have is cleared: a later collapse must
// never act on a span that stopped being a gap.
bool listsGap(const Project& project, const Project::GapSelection& gap) {
    return project.gaps(gap.isAudioRow).contains(gap);
}

} // namespace

void Project::recordSnapshot(const QString& name) {
    ++m_historyGeneration;
    m_undoStack.append(UndoEntry{name, m_clips});
    // Recording empties the redo stack, so capping the undo stack caps both together.
    if (m_undoStack.size() > kMaxHistory)
        m_undoStack.removeFirst();
    emit undoStackChanged();
    if (!m_redoStack.isEmpty()) {
        m_redoStack.clear();
        emit redoStackChanged();
    }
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
    to.append(UndoEntry{entry.name, m_clips});
    emit(this->*toChanged)();
    setClips(entry.clips);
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
