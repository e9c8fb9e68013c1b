// What the image editor does with the pointer, the keys and the toolbar's commands: its tools,
// the region (the crop rectangle when editing an image), the marks, the text note and undo.
// It draws nothing and owns no window: the editor window turns its answers into pixels.
//
// Design note.
// States: idle, dragging (one of: new region 16, resize by edge bits 1 left 2 right 4 top 8
// bottom, or 0 = move the region, move the picked mark or draw it), and a text note open or not.
// Invariants: every change the user can undo is bracketed by EditHistory::take before and
// EditHistory::record after; a drag ends at the release or at Escape; a note open at a press,
// a tool, colour or width change, an undo, a redo, an output or a resize is committed first.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "desktop/capture/annotation.h"
#include "desktop/capture/edit_history.h"

namespace norvalet::desktop {

enum class EditorMode { Capture, Edit };

// What the window must do after a handler, besides repainting.
enum class EditorRequest { None, Cancel, Copy, Save, Done, MoreTools };

inline constexpr int kToolRegion = 0;
inline constexpr int kToolSelect = 1;
inline constexpr int kToolNote = 11;
inline constexpr int kDragNewRegion = 16;

struct EditorColor {
  const char* label;
  quint32 argb;
};
inline constexpr EditorColor kEditorColors[] = {
    {"红色", 0xFFF04141}, {"黄色", 0xFFFFD21E}, {"绿色", 0xFF1EBE5A},
    {"蓝色", 0xFF1E78F5}, {"白色", 0xFFFFFFFF}, {"黑色", 0xFF000000},
};
inline constexpr float kEditorWidths[] = {2, 4, 8};

// Toolbar command ids: 100 + tool, then the buttons below, then colours 118.. and widths 124..
namespace editor_command {
inline constexpr int kFirstTool = 100;
inline constexpr int kUndo = 112;
inline constexpr int kRedo = 113;
inline constexpr int kCopy = 114;
inline constexpr int kSave = 115;
inline constexpr int kDone = 116;
inline constexpr int kCancel = 117;
inline constexpr int kFirstColor = 118;
inline constexpr int kFirstWidth = 124;
inline constexpr int kMoreTools = 127;
}  // namespace editor_command

// The more-tools menu's item ids (its items' own numbering) to a toolbar command, or 0 for none.
int moreToolsCommand(int itemId);

class ImageEditorModel {
 public:
  // The text note's size for a text at a pixel size; the window measures with its font.
  using TextMeasure = std::function<QSizeF(const QString& text, qreal pixelSize)>;

  // Edit mode: a job over an image shown in imageRect (also the area presses may reach).
  void startEdit(const QRectF& imageRect, const QSizeF& client);
  // Capture mode: a job over a frozen canvas of that size, with the windows a click may take
  // (canvas coordinates, top of the stack first).
  void startCapture(const QSizeF& canvas, std::vector<QRectF> windows);
  // The pointer moved with no button held: the window under it becomes the hover rectangle
  // while no region exists. True when the hover rectangle changed.
  bool hoverAt(QPointF p);
  const QRectF& hover() const { return m_hover; }
  // A resize: every stored coordinate follows the image from its old place to the new one.
  void refit(const QRectF& imageRect, const QSizeF& client);

  EditorRequest pointerDown(QPointF p);
  void pointerMove(QPointF p, bool shift);
  void pointerUp();
  EditorRequest rightPress();
  EditorRequest key(int qtKey, bool ctrl, bool shift);
  EditorRequest command(int id);

  void setTool(int tool);
  void undo();
  void redo();

  // The open note: its text as typed, its commit (Enter, or any of the moments above) and its
  // discard (Escape).
  bool noteOpen() const { return m_note.has_value(); }
  QPointF notePoint() const { return m_note.value_or(QPointF()); }
  // The note field's pixel width: to the image's right edge, at most 360.
  qreal noteFieldWidth() const;
  static qreal noteFontPixels(float width);
  void setNoteText(const QString& text) { m_noteText = text; }
  void commitNote();
  void discardNote();
  TextMeasure measureText;

  int tool() const { return m_tool; }
  quint32 color() const { return m_color; }
  float width() const { return m_width; }
  const std::vector<Annotation>& annotations() const { return m_annotations; }
  int picked() const { return m_picked; }
  const QRectF& selection() const { return m_selection; }
  bool regionChosen() const { return m_regionChosen; }
  bool regionExists() const;
  bool dragging() const { return m_dragging; }
  bool drawingRegion() const { return m_dragging && m_dragKind == kDragNewRegion; }
  bool canUndo() const { return m_history.canUndo(); }
  bool canRedo() const { return m_history.canRedo(); }
  const QRectF& imageRect() const { return m_bounds; }
  EditorMode mode() const { return m_mode; }

  // Set by every change of a mark; the window rebuilds its composite and clears it.
  bool dirty = true;

 private:
  EditorSnapshot present() const { return {m_selection, m_regionChosen, m_annotations}; }
  void restore(const EditorSnapshot& snapshot);
  // Undo's or redo's answer made the present state; nothing for an empty side.
  void show(const std::optional<EditorSnapshot>& snapshot);
  void takeSnapshot();
  void recordUndoStep() { m_history.record(); }
  int edgeBits(QPointF p) const;
  QPointF clampToBounds(QPointF p) const;
  void moveBy(qreal dx, qreal dy);
  void applyColorOrWidth(std::optional<quint32> color, std::optional<float> width);

  EditorMode m_mode = EditorMode::Edit;
  int m_tool = kToolSelect;
  quint32 m_color = 0xFFF04141;
  float m_width = 4;
  std::vector<Annotation> m_annotations;
  int m_picked = -1;
  QRectF m_selection;
  bool m_regionChosen = false;
  bool m_regionChosenAtPress = false;
  QRectF m_bounds;
  QSizeF m_client;
  bool m_dragging = false;
  int m_dragKind = 0;
  QPointF m_press;
  QPointF m_last;
  EditHistory m_history;
  std::optional<QPointF> m_note;
  QString m_noteText;
  std::vector<QRectF> m_windows;
  QRectF m_hover;
};

}  // namespace norvalet::desktop
