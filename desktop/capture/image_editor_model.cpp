/*
 * Turns presses, moves, keys and toolbar commands into changes of one shared state: the tool, the
 * region, the marks, the picked mark and an open note. A job begins with startEdit or
 * startCapture. A press stores a snapshot and chooses what the drag does, moves rework the state
 * from that snapshot, and the release records the undo step. What the model can't do itself, such
 * as copying or saving, goes back to the window as a request, and `dirty` tells it to rebuild its
 * picture.
 */
#include "desktop/capture/image_editor_model.h"

#include <QLineF>
#include <Qt>
#include <algorithm>
#include <cmath>

namespace norvalet::desktop {

namespace {

// How near to a region edge, on either side, a press must be to grab it.
constexpr qreal kEdge = 7;

// The right and bottom edges don't count, so a point on the border between two adjoining windows
// belongs to one of them. QRectF::contains would accept both.
bool insideHalfOpen(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.y() >= r.top() && p.x() < r.right() && p.y() < r.bottom();
}

// Maps a point from the old image rectangle to the new one.
struct Remap {
  // `from` must have a width and height above zero, since both are divisors; refit checks this
  // before mapping.
  QRectF from, to;
  // From x 10, width 200 to x 0, width 400, a point at 60 lands at (60 - 10) * 400 / 200 = 100.
  QPointF operator()(QPointF p) const {
    return {(p.x() - from.x()) * to.width() / from.width() + to.x(),
            (p.y() - from.y()) * to.height() / from.height() + to.y()};
  }
  QRectF rect(const QRectF& r) const {
    // An empty region has no place to follow, so it stays as it is.
    if (r.width() <= 0 || r.height() <= 0) return r;
    return QRectF((*this)(r.topLeft()), (*this)(r.bottomRight())).normalized();
  }
  void mark(Annotation& a) const {
    a.start = (*this)(a.start);
    a.end = (*this)(a.end);
    for (QPointF& p : a.points) p = (*this)(p);
    // One factor taken from the widths serves the stroke and the size, which assumes the image
    // keeps its proportions, as fitImage does.
    const qreal factor = to.width() / from.width();
    a.width = float(a.width * factor);
    a.sizeFactor = float(a.sizeFactor * factor);
  }
};

}  // namespace

// Item 304 becomes command 104, a tool, and items 318 to 326 become 118 to 126, the colours and
// widths. 0 is free to mean none because the command ids start at 100.
int moreToolsCommand(int itemId) {
  if (itemId == 300) return editor_command::kFirstTool + kToolSelect;
  if (itemId >= 304 && itemId <= 310) return editor_command::kFirstTool + itemId - 300;
  if (itemId == 313) return editor_command::kRedo;
  if (itemId == 314) return editor_command::kCopy;
  if (itemId >= 318 && itemId <= 326) return itemId - 200;
  return 0;
}

void ImageEditorModel::startEdit(const QRectF& imageRect, const QSizeF& client) {
  m_mode = EditorMode::Edit;
  m_tool = kToolSelect;
  m_annotations.clear();
  m_picked = -1;
  m_bounds = imageRect;
  m_client = client;
  // The selection starts as the whole image, yet with m_regionChosen false it doesn't count as a
  // crop until the user makes one. Colour and width carry over from the job before.
  m_selection = imageRect;
  m_regionChosen = false;
  m_dragging = false;
  m_note.reset();
  m_history.clear();
  dirty = true;
}

void ImageEditorModel::startCapture(const QSizeF& canvas, std::vector<QRectF> windows) {
  m_mode = EditorMode::Capture;
  m_tool = kToolRegion;
  m_annotations.clear();
  m_picked = -1;
  m_bounds = QRectF(QPointF(0, 0), canvas);
  m_client = canvas;
  // With no region yet, the first press starts one whatever the tool.
  m_selection = QRectF();
  m_regionChosen = false;
  m_dragging = false;
  m_note.reset();
  m_history.clear();
  m_windows = std::move(windows);
  m_hover = QRectF();
  dirty = true;
}

bool ImageEditorModel::hoverAt(QPointF p) {
  if (m_mode != EditorMode::Capture || m_dragging) return false;
  if (m_selection.width() >= 2 && m_selection.height() >= 2) return false;
  QRectF found;
  // The list runs from the top of the stack down, so the first hit is the window the user sees.
  for (const QRectF& window : m_windows) {
    if (insideHalfOpen(window, p)) {
      found = window;
      break;
    }
  }
  if (found == m_hover) return false;
  m_hover = found;
  return true;
}

void ImageEditorModel::refit(const QRectF& imageRect, const QSizeF& client) {
  // The note's point is not mapped below, so the note must become a mark while the old coordinates
  // still hold.
  commitNote();
  const Remap remap{m_bounds, imageRect};
  m_client = client;
  if (m_bounds.width() > 0 && m_bounds.height() > 0 && m_bounds != imageRect) {
    // The press and the last point move too, so a drag under way goes on from the right place.
    m_press = remap(m_press);
    m_last = remap(m_last);
    m_selection = remap.rect(m_selection);
    for (Annotation& a : m_annotations) remap.mark(a);
    // The stored snapshots are mapped as well; otherwise an undo after a resize would bring marks
    // back at their old positions.
    m_history.transform([&remap](EditorSnapshot& s) {
      s.selection = remap.rect(s.selection);
      for (Annotation& a : s.annotations) remap.mark(a);
    });
  }
  m_bounds = imageRect;
  dirty = true;
}

// The minimum sizes match those of captureOutput and editOutput, so a region that exists here is
// big enough for them.
bool ImageEditorModel::regionExists() const {
  const qreal minimum = m_mode == EditorMode::Capture ? 2 : 0.01;
  return m_selection.width() >= minimum && m_selection.height() >= minimum &&
         (m_mode == EditorMode::Capture || m_regionChosen);
}

// Leaves m_picked alone, though it may no longer fit the restored list. Callers must reset it.
void ImageEditorModel::restore(const EditorSnapshot& snapshot) {
  m_selection = snapshot.selection;
  m_regionChosen = snapshot.regionChosen;
  m_annotations = snapshot.annotations;
}

void ImageEditorModel::takeSnapshot() {
  m_history.take(present());
  m_regionChosenAtPress = m_regionChosen;
}

// Adds a bit for each edge within reach, so a corner gives two. For a region from (100, 100) to
// (200, 180), the point (103, 98) is near left and top: 1 + 4 = 5.
int ImageEditorModel::edgeBits(QPointF p) const {
  if (!regionExists()) return 0;
  const QRectF& s = m_selection;
  int bits = 0;
  if (p.y() >= s.top() - kEdge && p.y() <= s.bottom() + kEdge) {
    if (std::abs(p.x() - s.left()) < kEdge) bits |= 1;
    if (std::abs(p.x() - s.right()) < kEdge) bits |= 2;
  }
  if (p.x() >= s.left() - kEdge && p.x() <= s.right() + kEdge) {
    if (std::abs(p.y() - s.top()) < kEdge) bits |= 4;
    if (std::abs(p.y() - s.bottom()) < kEdge) bits |= 8;
  }
  return bits;
}

QPointF ImageEditorModel::clampToBounds(QPointF p) const {
  return {std::clamp(p.x(), m_bounds.left(), m_bounds.right()),
          std::clamp(p.y(), m_bounds.top(), m_bounds.bottom())};
}

EditorRequest ImageEditorModel::pointerDown(QPointF p) {
  // Committing records its own undo step, so it must come before this press takes a snapshot.
  commitNote();
  if (m_mode == EditorMode::Edit && !insideHalfOpen(m_bounds, p)) return EditorRequest::None;
  m_press = p;
  m_last = p;
  const int bits = edgeBits(p);
  takeSnapshot();
  const bool outside = !m_selection.contains(p);
  // When capturing without a region, any tool starts one. Otherwise it takes the region tool, and
  // a press outside and off the edges if a region already stands.
  const bool newRegion =
      m_mode == EditorMode::Capture
          ? (!regionExists() || (m_tool == kToolRegion && outside && bits == 0))
          : (m_tool == kToolRegion && (!m_regionChosen || (outside && bits == 0)));
  if (newRegion) {
    m_tool = kToolRegion;
    m_selection = QRectF(p, QSizeF(0, 0));
    m_regionChosen = true;
    // Marks in a capture belong to their region and go with it. When editing, the region is just a
    // crop and the marks stay.
    if (m_mode == EditorMode::Capture) m_annotations.clear();
    m_picked = -1;
    m_dragKind = kDragNewRegion;
  } else if (bits != 0) {
    // Edges come before the tools, so a pen press close to the region's edge resizes it.
    m_dragKind = bits;
  } else {
    m_dragKind = 0;
    if (m_tool == kToolSelect) {
      m_picked = -1;
      // Later marks lie on top, so the search runs backwards to find the uppermost one.
      for (int i = int(m_annotations.size()) - 1; i >= 0; --i) {
        if (hitTest(m_annotations[size_t(i)], p)) {
          m_picked = i;
          // The toolbar takes on the picked mark's colour and width, and changing one of them
          // later keeps the other.
          m_color = m_annotations[size_t(i)].color;
          m_width = m_annotations[size_t(i)].width;
          break;
        }
      }
    } else if (m_tool > kToolSelect) {
      const QRectF& area = m_mode == EditorMode::Capture ? m_selection : m_bounds;
      // Returns before m_dragging is set, so the moves and the release that follow do nothing.
      if (!area.contains(p)) return EditorRequest::None;
      Annotation mark;
      // The cast relies on the drawing tools having the same numbers as the kinds of mark.
      mark.kind = AnnotationKind(m_tool);
      mark.start = mark.end = p;
      mark.points = {p};
      mark.color = m_color;
      mark.width = m_width;
      // No mark is stored yet; commitNote makes it from the typed text.
      if (m_tool == kToolNote) {
        m_note = p;
        m_noteText.clear();
        return EditorRequest::None;
      }
      if (mark.kind == AnnotationKind::NumberDisc) {
        mark.text = QString::number(nextDiscNumber(m_annotations));
        // Width 4 gives a radius of 20; width 2 would give 10 and is raised to 16.
        const qreal r = std::max(qreal(m_width) * 5, 16.0);
        mark.start = p - QPointF(r, r);
        mark.end = p + QPointF(r, r);
        m_annotations.push_back(mark);
        m_picked = int(m_annotations.size()) - 1;
        m_history.markChanged();
        // A disc is finished at the press, so its step is recorded here and no drag begins.
        recordUndoStep();
        dirty = true;
        return EditorRequest::None;
      }
      m_annotations.push_back(mark);
      m_picked = int(m_annotations.size()) - 1;
    }
  }
  m_dragging = true;
  dirty = true;
  return EditorRequest::None;
}

void ImageEditorModel::pointerMove(QPointF pointer, bool shift) {
  if (!m_dragging) return;
  // Kept unclamped, so pointerUp measures how far the pointer really went.
  m_last = pointer;
  QPointF p = clampToBounds(pointer);
  // The region as it was at the press. Working from it on every move keeps small errors from
  // adding up.
  const QRectF& before = m_history.pending().selection;
  if (m_dragKind == kDragNewRegion) {
    m_selection = QRectF(m_press, p).normalized();
    m_regionChosen = true;
  } else if (m_dragKind != 0) {
    qreal l = before.left(), t = before.top(), r = before.right(), b = before.bottom();
    // The dragged edge stops 2 short of the opposite one: in a region from 100 to 200, pulling the
    // left edge to 230 leaves it at 198.
    if (m_dragKind & 1) l = std::min(p.x(), r - 2);
    if (m_dragKind & 2) r = std::max(p.x(), l + 2);
    if (m_dragKind & 4) t = std::min(p.y(), b - 2);
    if (m_dragKind & 8) b = std::max(p.y(), t + 2);
    m_selection = QRectF(l, t, r - l, b - t);
  } else if (m_tool == kToolRegion) {
    const QPointF d = p - m_press;
    m_selection = before.translated(d);
    // The inner maximum keeps the upper limit from falling below the lower one, which std::clamp
    // doesn't allow, when the region is larger than the bounds.
    m_selection.moveLeft(std::clamp(m_selection.x(), m_bounds.left(),
                                    std::max(m_bounds.left(), m_bounds.right() - before.width())));
    m_selection.moveTop(std::clamp(m_selection.y(), m_bounds.top(),
                                   std::max(m_bounds.top(), m_bounds.bottom() - before.height())));
  } else if (m_picked >= 0) {
    Annotation& mark = m_annotations[size_t(m_picked)];
    if (m_tool == kToolSelect) {
      // Put back as it was at the press, then shifted by the whole distance. Shifting the current
      // mark would count earlier moves again.
      mark = m_history.pending().annotations[size_t(m_picked)];
      const QPointF d = p - m_press;
      mark.offset(d.x(), d.y());
    } else {
      const QPointF end = shift ? shiftConstrained(mark.kind, mark.start, p) : p;
      mark.end = end;
      // Points closer than 1 to the last one are skipped, which keeps a slow stroke from piling up
      // points.
      if (mark.kind == AnnotationKind::Pen && QLineF(mark.points.back(), p).length() >= 1) {
        mark.points.push_back(p);
      }
    }
    dirty = true;
  }
  m_history.markChanged();
}

void ImageEditorModel::pointerUp() {
  if (!m_dragging) return;
  if (m_picked >= 0 && m_tool >= 2) {
    const Annotation& mark = m_annotations[size_t(m_picked)];
    // A mark under 2 long is taken for a stray click and removed. Pen strokes are exempt, since
    // they may end near their start.
    if (mark.kind != AnnotationKind::Pen && QLineF(mark.start, mark.end).length() < 2) {
      m_annotations = m_history.pending().annotations;
      m_picked = -1;
      m_history.take(m_history.pending());
    } else {
      m_history.markChanged();
    }
  }
  // A click with the region tool takes the window under the pointer, else the whole canvas (in
  // edit mode there is no window to snap to: the whole image).
  if (m_dragKind == kDragNewRegion && QLineF(m_press, m_last).length() < 3) {
    // A window can reach beyond the canvas, so it is cut to the bounds; if nothing is left, the
    // whole canvas is taken.
    const QRectF window = m_mode == EditorMode::Capture && m_hover.width() > 0
                              ? m_hover.intersected(m_bounds)
                              : QRectF();
    m_selection = window.width() > 0 ? window : m_bounds;
    m_regionChosen = true;
    m_history.markChanged();
  }
  m_dragging = false;
  recordUndoStep();
  dirty = true;
}

// The first right press drops the region, and one without a region cancels the job.
EditorRequest ImageEditorModel::rightPress() {
  if (m_selection.width() <= 0) return EditorRequest::Cancel;
  commitNote();
  takeSnapshot();
  m_selection = QRectF();
  m_regionChosen = false;
  if (m_mode == EditorMode::Capture) m_annotations.clear();
  m_picked = -1;
  m_history.markChanged();
  recordUndoStep();
  dirty = true;
  return EditorRequest::None;
}

void ImageEditorModel::moveBy(qreal dx, qreal dy) {
  takeSnapshot();
  if (m_tool == kToolSelect && m_picked >= 0) {
    m_annotations[size_t(m_picked)].offset(dx, dy);
    m_history.markChanged();
  } else if (m_tool == kToolRegion && m_selection.width() > 0) {
    // When editing, the arrow keys may push the crop past the image up to the client area;
    // editOutput clips it to the image.
    const qreal w = m_mode == EditorMode::Edit ? m_client.width() : m_bounds.width();
    const qreal h = m_mode == EditorMode::Edit ? m_client.height() : m_bounds.height();
    m_selection.moveLeft(
        std::clamp(m_selection.x() + dx, 0.0, std::max(0.0, w - m_selection.width())));
    m_selection.moveTop(
        std::clamp(m_selection.y() + dy, 0.0, std::max(0.0, h - m_selection.height())));
    m_history.markChanged();
  }
  recordUndoStep();
  dirty = true;
}

EditorRequest ImageEditorModel::key(int qtKey, bool ctrl, bool shift) {
  // An open note takes all keys, so typing a letter doesn't switch tools. The text itself arrives
  // through setNoteText.
  if (m_note) {
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) commitNote();
    if (qtKey == Qt::Key_Escape) discardNote();
    return EditorRequest::None;
  }
  if (qtKey == Qt::Key_Escape) {
    if (!m_dragging) return EditorRequest::Cancel;
    m_dragging = false;
    // Escape during a drag returns to the state at the press and records no step.
    restore(m_history.pending());
    m_regionChosen = m_regionChosenAtPress;
    m_picked = -1;
    dirty = true;
    return EditorRequest::None;
  }
  // Undo or delete in mid-drag could change the list under the index the drag is using.
  if (m_dragging) return EditorRequest::None;
  if (ctrl) {
    if (qtKey == Qt::Key_C) return EditorRequest::Copy;
    if (qtKey == Qt::Key_S) return EditorRequest::Save;
    if (qtKey == Qt::Key_Y || (qtKey == Qt::Key_Z && shift)) redo();
    if (qtKey == Qt::Key_Z && !shift) undo();
    return EditorRequest::None;
  }
  switch (qtKey) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      if (m_picked >= 0) {
        takeSnapshot();
        m_annotations.erase(m_annotations.begin() + m_picked);
        m_picked = -1;
        m_history.markChanged();
        recordUndoStep();
        dirty = true;
      }
      return EditorRequest::None;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return EditorRequest::Done;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const qreal step = shift ? 10 : 1;
      const qreal dx = qtKey == Qt::Key_Left ? -step : qtKey == Qt::Key_Right ? step : 0;
      const qreal dy = qtKey == Qt::Key_Up ? -step : qtKey == Qt::Key_Down ? step : 0;
      moveBy(dx, dy);
      return EditorRequest::None;
    }
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
      // Steps by 1 between 1 and 32, so at 1 the left bracket has no effect.
      applyColorOrWidth(
          std::nullopt,
          std::clamp(m_width + (qtKey == Qt::Key_BracketLeft ? -1.0f : 1.0f), 1.0f, 32.0f));
      return EditorRequest::None;
    default:
      break;
  }
  // The position is the tool number, so the order must follow the tool buttons.
  static constexpr int kToolKeys[] = {Qt::Key_C, Qt::Key_V, Qt::Key_R, Qt::Key_O,
                                      Qt::Key_L, Qt::Key_A, Qt::Key_P, Qt::Key_H,
                                      Qt::Key_N, Qt::Key_M, Qt::Key_B, Qt::Key_T};
  for (int tool = 0; tool < int(std::size(kToolKeys)); ++tool) {
    if (kToolKeys[tool] == qtKey) setTool(tool);
  }
  return EditorRequest::None;
}

void ImageEditorModel::applyColorOrWidth(std::optional<quint32> color, std::optional<float> width) {
  commitNote();
  takeSnapshot();
  if (color) m_color = *color;
  if (width) m_width = *width;
  if (m_tool == kToolSelect && m_picked >= 0) {
    Annotation& mark = m_annotations[size_t(m_picked)];
    // Writing both values is harmless when one was given, because m_color and m_width already
    // match the picked mark.
    mark.color = m_color;
    mark.width = m_width;
    m_history.markChanged();
    recordUndoStep();
  }
  dirty = true;
}

EditorRequest ImageEditorModel::command(int id) {
  using namespace editor_command;
  if (id >= kFirstTool && id < kFirstTool + 12) {
    setTool(id - kFirstTool);
  } else if (id == kUndo) {
    undo();
  } else if (id == kRedo) {
    redo();
  } else if (id == kCopy) {
    return EditorRequest::Copy;
  } else if (id == kSave) {
    return EditorRequest::Save;
  } else if (id == kDone) {
    return EditorRequest::Done;
  } else if (id == kCancel) {
    return EditorRequest::Cancel;
  } else if (id >= kFirstColor && id < kFirstColor + 6) {
    // Id 120 is entry 2. The range check above must stay in step with the number of colours.
    applyColorOrWidth(kEditorColors[id - kFirstColor].argb, std::nullopt);
  } else if (id >= kFirstWidth && id < kFirstWidth + 3) {
    applyColorOrWidth(std::nullopt, kEditorWidths[id - kFirstWidth]);
  } else if (id == kMoreTools) {
    return EditorRequest::MoreTools;
  }
  return EditorRequest::None;
}

void ImageEditorModel::setTool(int tool) {
  commitNote();
  m_tool = std::clamp(tool, 0, 11);
  m_picked = -1;
  dirty = true;
}

void ImageEditorModel::undo() {
  // An open note becomes a step of its own first, and this undo then takes it back.
  commitNote();
  show(m_history.undo(present()));
}

void ImageEditorModel::redo() {
  commitNote();
  show(m_history.redo(present()));
}

void ImageEditorModel::show(const std::optional<EditorSnapshot>& snapshot) {
  if (!snapshot) return;
  restore(*snapshot);
  m_picked = -1;
  dirty = true;
}

// Width 4 gives 24 pixels; width 2 would give 12 and is raised to 20.
qreal ImageEditorModel::noteFontPixels(float width) { return std::max(qreal(width) * 6, 20.0); }

qreal ImageEditorModel::noteFieldWidth() const {
  const qreal right = m_mode == EditorMode::Edit ? m_bounds.right() : m_selection.right();
  // With the right edge at 500, a note at 400 gets 100 and one at 100 gets 360. The minimum of 1
  // covers a note at or past the edge.
  return std::max(1.0, std::min(right - notePoint().x(), 360.0));
}

void ImageEditorModel::commitNote() {
  if (!m_note) return;
  const QPointF at = *m_note;
  const QString text = m_noteText;
  m_note.reset();
  m_noteText.clear();
  dirty = true;
  // An empty note closes without leaving a mark or an undo step.
  if (text.isEmpty()) return;
  takeSnapshot();
  // Without a measuring function the size is not valid, so the window should set one before notes
  // are committed.
  const QSizeF size = measureText ? measureText(text, noteFontPixels(m_width)) : QSizeF();
  Annotation note;
  note.kind = AnnotationKind::Note;
  note.start = at;
  note.end = at + QPointF(size.width() + 8, size.height() + 8);
  note.color = m_color;
  note.width = m_width;
  note.text = text;
  m_annotations.push_back(note);
  m_picked = int(m_annotations.size()) - 1;
  m_history.markChanged();
  recordUndoStep();
}

void ImageEditorModel::discardNote() {
  m_note.reset();
  m_noteText.clear();
  dirty = true;
}

}  // namespace norvalet::desktop
