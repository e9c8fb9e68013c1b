/*
 * Paints through a cached image when the painter's transform is a positive uniform scale, with or
 * without a move, and directly otherwise.
 */
#include "ui/design/kept_picture.h"

namespace norvalet::ui {

void KeptPicture::paint(QPainter& painter, QSize size, const Paint& paint,
                        std::optional<QColor> background) {
  const QTransform device = painter.deviceTransform();
  const qreal scale = device.m11();
  if (device.type() > QTransform::TxScale || scale <= 0 || device.m22() != scale ||
      size.isEmpty()) {
    paint(painter);
    return;
  }
  // A different `paint` or `background` is not noticed here; the owner must call clear() for it to
  // show.
  if (m_image.isNull() || m_size != size || m_image.devicePixelRatio() != scale) {
    m_image = QImage(size * scale, QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(scale);
    m_image.fill(background.value_or(Qt::transparent));
    m_size = size;
    QPainter picture(&m_image);
    // A new QPainter starts with defaults, so the caller's state is carried over.
    picture.setRenderHints(painter.renderHints());
    picture.setFont(painter.font());
    picture.setPen(painter.pen());
    paint(picture);
  }
  painter.drawImage(QPointF(0, 0), m_image);
}

}  // namespace norvalet::ui
