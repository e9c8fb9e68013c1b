/*
 * Lets a person frame a picture and writes the framed part as a PNG in a private temporary folder.
 * CropPreview turns drags, pinches and the wheel into calls of transform(), which changes the zoom
 * and offset held by the dialog; sync() then brings the buttons, the error line and the preview up
 * to date. Saving cuts the same rectangle the preview shows and accepts the dialog once the file
 * is on disk. While m_saving is set, framing, resetting and closing are refused. The caller gets
 * the path and hands it to releaseCroppedFile when done.
 */
#include "ui/crop/image_crop_dialog.h"

#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "ui/app/private_temp_root.h"
#include "ui/async/shared_future.h"
#include "ui/crop/crop_geometry.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/kit/progress_ring.h"

namespace norvalet::ui {

// The area the picture is framed in: paints it, shades the rest, takes drags, pinches and the
// wheel.
class CropPreview : public QWidget {
 public:
  explicit CropPreview(ImageCropDialog& dialog) : QWidget(&dialog), m_dialog(dialog) {
    setAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(QStringLiteral("裁剪预览"));
    setFocusPolicy(Qt::NoFocus);
    // Without this, Qt delivers no pinch as a QEvent::Gesture to this widget.
    grabGesture(Qt::PinchGesture);
    setCursor(Qt::OpenHandCursor);
  }

  QRectF frameRect() const {
    const QSizeF frame = m_dialog.frame();
    return QRectF(QPointF((width() - frame.width()) / 2, (height() - frame.height()) / 2), frame);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QSizeF frame = m_dialog.frame();
    if (m_dialog.m_picture.isNull() || frame.width() <= 0 || frame.height() <= 0) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = frameRect();
    const double scale = cropImageScale(m_dialog.m_picture.size(), frame, m_dialog.m_zoom);
    // The picture is placed by its centre with the same scale and clamped position that runSave()
    // hands to cropSourceRect, so what is seen in the frame is what gets saved.
    const QPointF centre = box.center() + m_dialog.position();
    const QSizeF drawn = QSizeF(m_dialog.m_picture.size()) * scale;
    painter.drawImage(QRectF(centre - QPointF(drawn.width() / 2, drawn.height() / 2), drawn),
                      m_dialog.m_picture);
    QPainterPath shade;
    // With odd-even filling, the frame's area is covered by two rectangles and stays clear, while
    // the rest is darkened.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(rect());
    shade.addRect(box);
    painter.fillPath(shade, QColor(0, 0, 0, 153));
    painter.setPen(QPen(Qt::white, 1));
    // Half a pixel inwards puts the one-pixel line on whole pixels just inside the frame.
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    if (m_dialog.m_cover) {
      const QRectF band = coverVisibleBand(box);
      painter.setPen(QPen(QColor(255, 255, 255, 128), 1));
      painter.drawLine(band.topLeft(), band.topRight());
      painter.drawLine(band.bottomLeft(), band.bottomRight());
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    m_last = event->position();
    // Moves also arrive while other buttons are held; the flag limits panning to the left one.
    m_dragging = event->button() == Qt::LeftButton;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!m_dragging) return;
    // A drag is a one-pointer scale gesture of scale 1: it only pans.
    m_dialog.transform(event->position(), m_last, m_dialog.m_zoom);
    m_last = event->position();
  }
  void mouseReleaseEvent(QMouseEvent*) override { m_dragging = false; }
  void wheelEvent(QWheelEvent* event) override {
    event->accept();  // no enclosing view scrolls
    if (m_dialog.m_saving) return;
    const double dy = cropWheelDelta(event->angleDelta(), event->pixelDelta());
    const QPointF at = event->position();
    // Equal focal points mean no pan, so the picture point under the pointer stays there. One
    // notch down gives dy = 100 and a factor of about 0.72.
    m_dialog.transform(at, at, m_dialog.m_zoom * cropWheelFactor(dy));
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::NativeGesture) {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (gesture->gestureType() == Qt::ZoomNativeGesture) {
        const QPointF at = gesture->position();
        // A native zoom event carries the change since the previous event, so it multiplies the
        // current zoom.
        m_dialog.transform(at, at, m_dialog.m_zoom * (1 + gesture->value()));
        return true;
      }
    }
    if (event->type() == QEvent::Gesture) {
      auto* gestures = static_cast<QGestureEvent*>(event);
      if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
        if (pinch->state() == Qt::GestureStarted) {
          // totalScaleFactor() counts from the start of the pinch, so it has to multiply the zoom
          // held at that moment; multiplying the current zoom would compound it with every update.
          m_startZoom = m_dialog.m_zoom;
          // Starting from the present centre makes the first update zoom without a jump; later
          // updates pan by the movement of the centre.
          m_focal = mapFromGlobal(pinch->centerPoint().toPoint());
        }
        const QPointF focal = mapFromGlobal(pinch->centerPoint().toPoint());
        m_dialog.transform(focal, m_focal, m_startZoom * pinch->totalScaleFactor());
        m_focal = focal;
        return true;
      }
    }
    return QWidget::event(event);
  }

 private:
  ImageCropDialog& m_dialog;
  QPointF m_last;
  bool m_dragging = false;
  double m_startZoom = 1;
  QPointF m_focal;
};

namespace {

QPushButton* textButton(const QString& label, bool primary, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setAccessibleName(label);
  button->setMinimumSize(primary ? 88 : 64, 48);
  button->setCursor(Qt::PointingHandCursor);
  const QString accent = QColor::fromRgba(kAccentColor).name();
  button->setStyleSheet(
      primary
          ? QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:4px;"
                           "padding:0 16px;font-size:15px}"
                           "QPushButton:disabled{background:rgba(255,255,255,31);"
                           "color:rgba(255,255,255,97)}"
                           "QPushButton:focus{border:2px solid white}")
                .arg(accent)
          : QStringLiteral("QPushButton{background:transparent;color:white;border:none;"
                           "font-size:15px;padding:0 8px}"
                           "QPushButton:disabled{color:rgba(255,255,255,97)}"
                           "QPushButton:focus{border:1px solid white;border-radius:4px}"));
  return button;
}

// An empty result stands for failure, and runSave() treats it so.
QByteArray encodePng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return {};
  return bytes;
}

// Its text is not shown: runSave() catches every standard exception alike and puts up one fixed
// message.
struct SaveFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

ImageCropDialog::ImageCropDialog(const QString& path, bool cover, QWidget* parent)
    : QDialog(parent), m_cover(cover), m_encode(&encodePng) {
  const QString title = cover ? QStringLiteral("设置朋友圈封面") : QStringLiteral("设置头像");
  setWindowTitle(title);
  setAccessibleName(title);
  setModal(true);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (cover) {
    auto* header = new QLabel(title, this);
    header->setAlignment(Qt::AlignCenter);
    header->setFixedHeight(56);
    QFont font = header->font();
    font.setPixelSize(18);
    header->setFont(font);
    column->addWidget(header);
  }
  m_preview = new CropPreview(*this);
  column->addWidget(m_preview, 1);
  m_errorLine = new QLabel(this);
  m_errorLine->setTextFormat(Qt::PlainText);
  m_errorLine->setAlignment(Qt::AlignCenter);
  m_errorLine->setFixedHeight(36);
  column->addWidget(m_errorLine);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(24, 12, 24, 20);
  m_cancel = textButton(QStringLiteral("取消"), false, this);
  connect(m_cancel, &QAbstractButton::clicked, this, [this] { reject(); });
  row->addWidget(m_cancel);
  if (cover) {
    // Created for a cover only, which is why sync() tests the pointer.
    m_reset = textButton(QStringLiteral("还原"), false, this);
    connect(m_reset, &QAbstractButton::clicked, this, [this] { reset(); });
    row->addWidget(m_reset);
  }
  row->addStretch();
  auto* ring = new ProgressRing(20, 2, this);
  ring->setAccessibleName(QStringLiteral("正在保存"));
  QPalette white = ring->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  ring->setPalette(white);
  m_ring = ring;
  row->addWidget(m_ring);
  row->addSpacing(16);
  m_confirm = textButton(cover ? QStringLiteral("完成") : QStringLiteral("确定"), true, this);
  connect(m_confirm, &QAbstractButton::clicked, this, [this] { save(); });
  row->addWidget(m_confirm);
  column->addLayout(row);
  // Comes last, as it ends in sync(), which uses the widgets built above.
  load(path);
}

ImageCropDialog::~ImageCropDialog() = default;

void ImageCropDialog::load(const QString& path) {
  // The size from the header first: a large photograph is decoded at most 4096 pixels on its
  // longer side, within Qt's allocation limit.
  QImageReader reader(path);
  // Applies the orientation stored in the file. The size read next is the one before turning, but
  // a bound on the longer side holds either way round.
  reader.setAutoTransform(true);
  const QSize source = reader.size();
  QImage image;
  // A file whose header yields no size is not decoded and ends in the error below.
  if (source.isValid() && !source.isEmpty()) {
    const QSizeF target = boundedCropImageSize(QSizeF(source), kDecodeBound);
    reader.setScaledSize(target.toSize());
    image = reader.read();
  }
  m_loading = false;
  if (image.isNull()) {
    // The dialog stays open to show this, with the confirm button disabled because there is no
    // picture.
    m_error = QStringLiteral("图片读取失败，请取消后重新选择。");
  } else {
    m_picture = std::move(image);
  }
  sync();
}

QString ImageCropDialog::errorText() const { return m_error.value_or(QString()); }

// Worked out from the preview's present size on each call, so it follows a resize and nothing
// stored can go stale.
QSizeF ImageCropDialog::frame() const { return cropFrameSize(QSizeF(m_preview->size()), m_cover); }

// m_offset is kept in picture pixels, so it keeps its meaning when the window or the zoom changes
// the scale. At a scale of 0.4 an offset of 500 becomes 200 logical pixels, which is then clamped
// to the present frame.
QPointF ImageCropDialog::position() const {
  const QSizeF frame = this->frame();
  return clampCropOffset(m_picture.size(), frame,
                         m_offset * cropImageScale(m_picture.size(), frame, m_zoom), m_zoom);
}

// Moves and zooms in one step so that the picture point under the previous focal point ends up
// under the new one. Does nothing while saving, without a picture or without a frame.
void ImageCropDialog::transform(QPointF focal, QPointF previous, double requested) {
  const QSizeF frame = this->frame();
  if (m_saving || m_picture.isNull() || frame.width() <= 0 || frame.height() <= 0) return;
  // Clamped before the ratio is taken: at the limit the ratio is then 1, and further zooming does
  // not make the picture drift.
  const double z = clampCropZoom(requested);
  const double r = z / m_zoom;
  const QPointF c = QRectF(m_preview->rect()).center();
  // Must be read before m_zoom changes, since position() uses the old zoom.
  const QPointF p = position();
  // Example: a centred picture goes from zoom 1 to 2 with both focal points 50 to the right of the
  // centre. The result is 0 + 50 - 100 = -50, and the point that was at 50 lands at 100 - 50 = 50
  // again.
  QPointF n = p * r + (focal - c) - (previous - c) * r;
  n = clampCropOffset(m_picture.size(), frame, n, z);
  m_zoom = z;
  // Back to picture pixels, with the new zoom's scale. The guard above rules out an empty picture
  // or frame, so the scale is not zero.
  m_offset = n / cropImageScale(m_picture.size(), frame, z);
  sync();
}

void ImageCropDialog::reset() {
  if (m_saving) return;
  m_zoom = 1;
  m_offset = QPointF();
  m_error.reset();
  sync();
}

// Derives the state of the controls from the members; call it after changing the zoom, the offset,
// the picture, the error or m_saving.
void ImageCropDialog::sync() {
  const QSizeF frame = this->frame();
  const bool ready = !m_saving && !m_picture.isNull();
  m_cancel->setEnabled(!m_saving);
  // An exact comparison works because clamping and reset() both give exactly 1 for the unzoomed
  // state.
  if (m_reset) m_reset->setEnabled(ready && !(m_zoom == 1 && m_offset == QPointF()));
  m_confirm->setEnabled(ready && frame.width() > 0 && frame.height() > 0);
  m_ring->setVisible(m_saving);
  m_errorLine->setText(errorText());
  m_preview->update();
}

// The task is not awaited: the coroutine runs on by itself and reports through accept() or the
// error line.
void ImageCropDialog::save() { runSave(); }

QCoro::Task<void> ImageCropDialog::runSave() {
  const QSizeF frame = this->frame();
  if (m_saving || m_picture.isNull() || frame.width() <= 0 || frame.height() <= 0) co_return;
  // Taken before the wait below, so a resize during it cannot change what is cut.
  const QRectF source = cropSourceRect(m_picture.size(), frame, position(), m_zoom);
  // A cover keeps its source size up to 2048 pixels on the longer side and is not enlarged; an
  // avatar comes out at 512 by 512 whatever the zoom.
  const QSize output =
      m_cover ? boundedCropImageSize(source.size(), 2048).toSize() : QSize(512, 512);
  m_saving = true;
  m_error.reset();
  sync();
  // One drawn frame before the heavy work, so the ring shows.
  QPointer<ImageCropDialog> self(this);
  SharedPromise<void> drawn;
  QTimer::singleShot(16, this, [drawn]() mutable { drawn.complete(); });
  co_await drawn.future().task();
  // The dialog may have been destroyed during the wait, and then no member may be touched.
  if (!self) co_return;
  // Declared outside the try block, so the clean-up after it can tell whether a folder was made.
  QString folder;
  bool done = false;
  try {
    QImage canvas(output, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) throw SaveFailure("canvas");
    // Transparent parts of the picture come out black, as they look in the preview.
    canvas.fill(Qt::black);
    {
      // The inner block ends the painter before the canvas is converted.
      QPainter painter(&canvas);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(QPointF(0, 0), QSizeF(output)), m_picture, source);
    }
    const QByteArray png =
        m_encode ? m_encode(canvas.convertToFormat(QImage::Format_RGB32)) : QByteArray();
    if (png.isEmpty()) throw SaveFailure("图片编码失败");
    // releaseCroppedFile recognises the folder by these two prefixes and the file name crop.png;
    // change them together. The random part, two 64-bit numbers in hexadecimal, keeps names from
    // colliding.
    const QString name =
        (m_cover ? QStringLiteral("norvalet-cover-") : QStringLiteral("norvalet-avatar-")) +
        QString::number(QRandomGenerator::system()->generate64(), 16) +
        QString::number(QRandomGenerator::system()->generate64(), 16);
    const auto made = privateTempFolder(name);
    if (!made) throw SaveFailure(made.error().toStdString());
    folder = *made;
    QFile file(folder + QStringLiteral("/crop.png"));
    // NewOnly makes opening fail if the file already exists, so nothing is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw SaveFailure("open");
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The order matters: flush() hands Qt's buffer to the system, and fsync then asks the system
    // to put it on disk. A short write counts as a failure.
    if (file.write(png) != png.size() || !file.flush() || ::fsync(file.handle()) != 0) {
      throw SaveFailure("write");
    }
    file.close();
    m_result = file.fileName();
    done = true;
  } catch (const std::exception&) {
    m_error = QStringLiteral("图片处理失败，请重试。");
  }
  // A failed save leaves no half-written file behind.
  if (!done && !folder.isEmpty()) removePrivateTempEntry(folder);
  // Cleared on both paths; after a failure sync() then enables the buttons again for another try
  // with the same framing.
  m_saving = false;
  if (done) {
    accept();
    co_return;
  }
  sync();
}

void ImageCropDialog::keyPressEvent(QKeyEvent* event) {
  if (m_saving && event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// QDialog sends the cancel button's call, Escape and the window's close request through here, so
// one test covers them.
void ImageCropDialog::reject() {
  if (m_saving) return;  // closing is refused while saving
  QDialog::reject();
}

void ImageCropDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The frame follows the new size, and the confirm button depends on the frame being non-empty.
  sync();
}

namespace {

QCoro::Task<std::optional<QString>> showCropDialog(QWidget* context, QString path, bool cover) {
  // Without a context the dialog has no parent and keeps its default geometry.
  QWidget* window = context ? context->window() : nullptr;
  auto* dialog = new ImageCropDialog(path, cover, window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  if (window) dialog->setGeometry(window->geometry());
  SharedPromise<std::optional<QString>> answered;
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, answered]() mutable { answered.complete(dialog->croppedPath()); });
  dialog->open();
  co_return co_await answered.future().task();
}

}  // namespace

QCoro::Task<std::optional<QString>> showAvatarCropDialog(QWidget* context, QString path) {
  return showCropDialog(context, std::move(path), false);
}

QCoro::Task<std::optional<QString>> showCoverCropDialog(QWidget* context, QString path) {
  return showCropDialog(context, std::move(path), true);
}

// Removes the whole folder around a cropped file, so it first checks that the path has the shape
// runSave() produces. For example, norvalet-avatar-1f/crop.png loses its folder, while a path such
// as Pictures/crop.png is ignored.
void releaseCroppedFile(const QString& path) {
  const QFileInfo file(path);
  const QString folder = file.absolutePath();
  const QString name = QFileInfo(folder).fileName();
  if (file.fileName() != QStringLiteral("crop.png")) return;
  if (!name.startsWith(QStringLiteral("norvalet-avatar-")) &&
      !name.startsWith(QStringLiteral("norvalet-cover-"))) {
    return;
  }
  removePrivateTempEntry(folder);
}

}  // namespace norvalet::ui
