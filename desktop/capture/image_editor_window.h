// The image editor's frameless window for an edit job: the toolbar across the top, the colour
// panel under it, the image fitted below, the note field, and the three ways out (copy, save,
// done). It turns the model's answers into pixels and the user's input into the model's calls.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "desktop/capture/editor_button.h"
#include "desktop/capture/editor_output.h"
#include "desktop/capture/image_editor_model.h"
#include "desktop/capture/mark_composite.h"

class QClipboard;
class QPainter;
class QToolButton;

namespace norvalet::desktop {

// The save dialog and the error box, behind one seam so tests answer them.
class EditorDialogs {
 public:
  virtual ~EditorDialogs() = default;
  // The chosen path, or empty when the user cancelled.
  virtual QString chooseSavePath(QWidget* parent, const QString& suggestedName) = 0;
  virtual void showError(QWidget* parent, const QString& text) = 0;
};

// QFileDialog and QMessageBox.
class DesktopEditorDialogs final : public EditorDialogs {
 public:
  QString chooseSavePath(QWidget* parent, const QString& suggestedName) override;
  void showError(QWidget* parent, const QString& text) override;
};

// The text note's transparent field at a point of the model (device pixels, ratio per logical
// pixel), typing into the model's note; the caller filters its keys.
QLineEdit* openNoteField(QWidget* parent, ImageEditorModel& model, QPointF at, qreal ratio);

// The chosen region's green frame with its eight handles, and the picked mark's dashed outline.
void drawRegionFrame(QPainter& p, const QRectF& region);
void drawPickedOutline(QPainter& p, const ImageEditorModel& model);

// Opens the note field when the model's note opened and removes it when it closed; the
// owner filters the field's keys. True when the field went (the owner takes the focus back).
bool syncNoteField(QWidget* owner, QPointer<QLineEdit>& note, ImageEditorModel& model, qreal ratio);

// The keys of the note field and of the toolbar buttons, as the editor's windows share them: a
// note's Enter and Escape outside an input method's composition go to noteKey, every key but
// Space and Tab on a button to buttonKey. Nothing when the event is not one of these.
std::optional<bool> filterEditorKeys(QObject* watched, QEvent* event, QLineEdit* note,
                                     const std::function<void(int key)>& noteKey,
                                     const std::function<void(QKeyEvent* key)>& buttonKey);

// Save (the dialog; the job stays), or copy and done (the clipboard's image formats): nothing
// while the job stays open, else the answer (the PNG of done, nothing for copy). A failure is
// shown in the error box and keeps the job.
std::optional<std::optional<QByteArray>> deliverEditorImage(QWidget* parent, const QImage& image,
                                                            EditorRequest how,
                                                            QClipboard& clipboard,
                                                            EditorDialogs& dialogs);

// The edit toolbar's buttons, left to right.
const std::vector<int>& editToolbarIndexes();
// The x of the toolbar's button at `order` (an index of editToolbarIndexes) for a client width.
QRect editToolbarButtonRect(int order, int clientWidth, qreal s);

class ImageEditorWindow final : public QWidget {
  Q_OBJECT

 public:
  // model is the host's (colour and width stay from job to job); it is started on source here.
  ImageEditorWindow(ImageEditorModel& model, QImage source, bool dark, QClipboard& clipboard,
                    EditorDialogs& dialogs, QWidget* parent = nullptr);
  ~ImageEditorWindow() override;

  // The final image as it would be output now.
  std::optional<QImage> renderOutput();
  QToolButton* button(int index) const;
  QWidget* colorPanel() const { return m_panel; }
  QLineEdit* noteField() const { return m_note; }
  const ImageFit& fit() const { return m_fit; }
  qreal scale() const { return m_s; }

 signals:
  // Once: the PNG of done, or nothing (copy, cancel, close).
  void finished(std::optional<QByteArray> png);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void closeEvent(QCloseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void buildToolbar();
  void relayout();
  void sync();
  void run(EditorRequest request);
  void runCommand(int index);
  void showMoreTools();
  void exportImage(EditorRequest how);
  void finish(std::optional<QByteArray> png);
  void rebuildCanvas();

  ImageEditorModel& m_model;
  QImage m_source;
  bool m_dark;
  QClipboard& m_clipboard;
  EditorDialogs& m_dialogs;
  qreal m_s = 1;
  ImageFit m_fit;
  QImage m_canvas;
  MarkComposite m_composite;
  QImage m_frame;  // the frame being painted, its buffer kept between frames
  QWidget* m_toolbar = nullptr;
  QWidget* m_panel = nullptr;
  std::vector<QToolButton*> m_buttons;  // in editToolbarIndexes order
  std::vector<QToolButton*> m_panelButtons;
  QPointer<QLineEdit> m_note;
  bool m_finished = false;
};

}  // namespace norvalet::desktop
