// The image editor's owner-drawn buttons, shared by the edit window's toolbar and the capture
// overlay's: a surface, a highlight for the current tool, colour or width, and an icon.
#pragma once

#include <QToolButton>

#include "desktop/capture/image_editor_model.h"

namespace norvalet::desktop {

// Button indexes beyond the 27 of the toolbar rows (a button's command id is its index + 100).
namespace editor_button {
inline constexpr int kPin = 273;
inline constexpr int kMinimize = 270;
inline constexpr int kMaximize = 271;
inline constexpr int kClose = 272;
inline constexpr int kMoreTools = 27;
}  // namespace editor_button

// A button's label (its tooltip and accessible name) in the job's mode.
QString editorButtonLabel(int index, EditorMode mode);

class EditorButton final : public QToolButton {
 public:
  EditorButton(int index, const ImageEditorModel& model, bool dark, bool panel, qreal s,
               QWidget* parent)
      : QToolButton(parent), m_index(index), m_model(model), m_dark(dark), m_panel(panel), m_s(s) {
    const QString label = editorButtonLabel(index, model.mode());
    setText(label);
    setToolTip(label.toHtmlEscaped());
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
  }
  int index() const { return m_index; }
  bool pinned = false;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void drawIcon(QPainter& p, const QColor& color) const;

  int m_index;
  const ImageEditorModel& m_model;
  bool m_dark;
  bool m_panel;
  qreal m_s;
};

}  // namespace norvalet::desktop
