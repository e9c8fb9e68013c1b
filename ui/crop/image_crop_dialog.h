// The full-window dialog in which a picked picture is framed for the avatar (a 512 by 512 PNG)
// or the moments cover (9 : 16, at most 2048 on the longer side): dragged, pinched or wheeled,
// always covering the frame, and rendered into "crop.png" in a fresh private folder.
//
// Design note. States: loading -> ready (zoom 1, centred) or failed (an error line, only
// "取消" does anything); ready -> saving (buttons and gestures inert, closing refused) -> closed
// with the path, or ready again with "图片处理失败，请重试。". The offset is kept in source
// pixels, so a resize keeps the framing; it is clamped for the present frame on every use.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPointF>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace norvalet::ui {

class CropPreview;

class ImageCropDialog : public QDialog {
 public:
  static constexpr int kDecodeBound = 4096;

  ImageCropDialog(const QString& path, bool cover, QWidget* parent = nullptr);
  ~ImageCropDialog() override;

  // The PNG encoder; tests put a failing one in.
  using Encoder = std::function<QByteArray(const QImage&)>;
  void setEncoder(Encoder encoder) { m_encode = std::move(encoder); }

  // The answer once accepted.
  const std::optional<QString>& croppedPath() const { return m_result; }
  const QImage& picture() const { return m_picture; }
  QString errorText() const;
  bool saving() const { return m_saving; }
  double zoom() const { return m_zoom; }
  QPointF offset() const { return m_offset; }
  QSizeF frame() const;
  // Zooms about a point of the preview, as a pinch or the wheel does.
  void transform(QPointF focal, QPointF previous, double requested);
  void reset();
  void save();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class CropPreview;
  void load(const QString& path);
  QPointF position() const;
  QCoro::Task<void> runSave();
  void sync();

  bool m_cover;
  QImage m_picture;
  bool m_loading = true;
  bool m_saving = false;
  std::optional<QString> m_error;
  double m_zoom = 1;
  QPointF m_offset;
  std::optional<QString> m_result;
  Encoder m_encode;
  CropPreview* m_preview;
  QLabel* m_errorLine;
  QAbstractButton* m_cancel;
  QAbstractButton* m_reset = nullptr;
  QAbstractButton* m_confirm;
  QWidget* m_ring;
};

// Open the dialog over the window of context and answer the cropped file, none when cancelled.
QCoro::Task<std::optional<QString>> showAvatarCropDialog(QWidget* context, QString path);
QCoro::Task<std::optional<QString>> showCoverCropDialog(QWidget* context, QString path);

// Removes the private folder of a cropped file once its publication has answered.
void releaseCroppedFile(const QString& path);

}  // namespace norvalet::ui
