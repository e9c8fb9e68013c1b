// The capture job's window: a frameless, top-most overlay over every screen showing the frozen
// canvas, dimmed outside the region; the region is chosen by a drag or a click on a window,
// marked with the editor's tools from the floating toolbar, and ended by done, copy, cancel or a
// change of the screens.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "desktop/capture/image_editor_model.h"
#include "desktop/capture/mark_composite.h"
#include "desktop/capture/screen_grab.h"

class QClipboard;
class QToolButton;

namespace norvalet::desktop {

class EditorDialogs;

// The floating toolbar's place (logical, in the overlay) for a region (logical, in the overlay)
// on the monitor holding its centre (logical, in the overlay).
QRect captureToolbarRect(const QRectF& region, const QRect& monitor);
// A button's place in the floating toolbar of button size m (index as editorButtonLabel).
QRect captureToolbarButtonRect(int index, int m);
// The hint over the region: its size and the keys, or how to begin.
QString captureHint(const QRectF& shown);

class CaptureOverlay final : public QWidget {
  Q_OBJECT

 public:
  // windows: as snappableWindows gives them (device pixels of the X server).
  CaptureOverlay(ImageEditorModel& model, ScreenGrab grab, const std::vector<QRect>& windows,
                 bool dark, QClipboard& clipboard, EditorDialogs& dialogs,
                 QWidget* parent = nullptr);
  ~CaptureOverlay() override;

  // The region's pixels with every mark, as done would answer them.
  std::optional<QImage> renderOutput();
  QWidget* toolbar() const { return m_toolbar; }
  QToolButton* button(int index) const;
  QLineEdit* noteField() const { return m_note; }
  const ImageEditorModel& model() const { return m_model; }
  // Ends the job as failed: the screens changed under it.
  void screensChanged();

 signals:
  // Once: the PNG of done, or nothing (copy, cancel), or an error text.
  void finished(std::optional<QByteArray> png, QString error);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void closeEvent(QCloseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QPointF toCanvas(QPointF logical) const { return logical * m_grab.ratio; }
  void buildToolbar();
  void layoutToolbar();
  void sync();
  void run(EditorRequest request);
  void runCommand(int index);
  const QImage& composite();
  void finish(std::optional<QByteArray> png, QString error = {});

  ImageEditorModel& m_model;
  ScreenGrab m_grab;
  bool m_dark;
  QClipboard& m_clipboard;
  EditorDialogs& m_dialogs;
  MarkComposite m_composite;
  QImage m_frame;  // the frame being painted, its buffer kept between frames
  QWidget* m_toolbar = nullptr;
  std::vector<QToolButton*> m_buttons;
  QPointer<QLineEdit> m_note;
  bool m_finished = false;
};

}  // namespace norvalet::desktop
