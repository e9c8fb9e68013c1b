/*
 * Moves snapshots between two stacks, with the caller's present state going onto one side as the
 * other side's top comes off.
 */
#include "desktop/capture/edit_history.h"

namespace norvalet::desktop {

void EditHistory::record() {
  if (m_changed) {
    m_undo.push_back(m_pending);
    // The 101st step pushes out the oldest.
    if (m_undo.size() > kMaxSteps) m_undo.pop_front();
    m_redo.clear();
  }
  m_changed = false;
}

std::optional<EditorSnapshot> EditHistory::undo(const EditorSnapshot& present) {
  // Returns before the push, so a refused undo adds nothing to redo.
  if (m_undo.empty()) return std::nullopt;
  m_redo.push_back(present);
  EditorSnapshot restored = std::move(m_undo.back());
  m_undo.pop_back();
  return restored;
}

std::optional<EditorSnapshot> EditHistory::redo(const EditorSnapshot& present) {
  if (m_redo.empty()) return std::nullopt;
  m_undo.push_back(present);
  EditorSnapshot restored = std::move(m_redo.back());
  m_redo.pop_back();
  return restored;
}

void EditHistory::clear() {
  m_undo.clear();
  m_redo.clear();
  m_changed = false;
}

}  // namespace norvalet::desktop
