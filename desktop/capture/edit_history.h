// The image editor's undo and redo: snapshots of the region and every annotation.
//
// Design note. A change the user can undo is bracketed: `take` before it keeps the state as it
// was (the pending snapshot) and clears the changed flag; the change marks itself `changed`;
// `record` after it pushes the pending snapshot only when something did change, drops the oldest
// beyond 100 steps and empties the redo side. Undo and redo swap the present state with the top
// of one side.
#pragma once

#include <QRectF>
#include <deque>
#include <optional>
#include <vector>

#include "desktop/capture/annotation.h"

namespace norvalet::desktop {

struct EditorSnapshot {
  QRectF selection;
  bool regionChosen = false;
  std::vector<Annotation> annotations;
  bool operator==(const EditorSnapshot&) const = default;
};

class EditHistory {
 public:
  static constexpr size_t kMaxSteps = 100;

  void take(const EditorSnapshot& present) {
    m_pending = present;
    m_changed = false;
  }
  void markChanged() { m_changed = true; }
  bool changed() const { return m_changed; }
  const EditorSnapshot& pending() const { return m_pending; }
  void record();

  // The state to show instead of present; nothing when that side is empty.
  std::optional<EditorSnapshot> undo(const EditorSnapshot& present);
  std::optional<EditorSnapshot> redo(const EditorSnapshot& present);

  bool canUndo() const { return !m_undo.empty(); }
  bool canRedo() const { return !m_redo.empty(); }
  size_t undoSteps() const { return m_undo.size(); }
  void clear();
  // Every kept snapshot, the pending one too, passed through change (a resize maps them).
  template <typename Change>
  void transform(Change change) {
    change(m_pending);
    for (EditorSnapshot& s : m_undo) change(s);
    for (EditorSnapshot& s : m_redo) change(s);
  }

 private:
  EditorSnapshot m_pending;
  bool m_changed = false;
  std::deque<EditorSnapshot> m_undo;
  std::vector<EditorSnapshot> m_redo;
};

}  // namespace norvalet::desktop
