#include "ui/media/bounded_image.h"

#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <functional>

namespace norvalet::ui {
namespace {

// The header's size in the orientation the picture is shown in.
std::optional<QSize> headerSize(QImageReader& reader) {
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  return size;
}

QImage decodeScaled(const QString& path, const std::function<QSize(QSize)>& target) {
  QImageReader reader(path);
  const std::optional<QSize> size = headerSize(reader);
  if (!size) return QImage();
  QSize scaled = target(*size);
  if (scaled.isEmpty()) return QImage();
  // The reader scales before rotating: ask for the unrotated form of the size.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
  if (scaled != reader.size()) reader.setScaledSize(scaled);
  return reader.read();
}

QSize within(QSize source, double limitW, double limitH) {
  const double factor = std::min({1.0, limitW / source.width(), limitH / source.height()});
  return QSize(std::max(1, static_cast<int>(std::lround(source.width() * factor))),
               std::max(1, static_cast<int>(std::lround(source.height() * factor))));
}

}  // namespace

std::optional<QSize> imageFileSize(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QImageReader reader(path);
  return headerSize(reader);
}

QImage decodeImageAtWidth(const QString& path, int width) {
  return decodeScaled(path, [width](QSize s) { return within(s, std::max(width, 1), 1e9); });
}

QImage decodeImageAtHeight(const QString& path, int height) {
  return decodeScaled(path, [height](QSize s) { return within(s, 1e9, std::max(height, 1)); });
}

QImage decodeImageToFit(const QString& path, QSize box) {
  return decodeScaled(path, [box](QSize s) {
    return within(s, std::max(box.width(), 1), std::max(box.height(), 1));
  });
}

QRectF coverSourceRect(QSizeF image, QSizeF box) {
  if (image.isEmpty() || box.isEmpty()) return QRectF(QPointF(0, 0), image);
  const double scale = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  return QRectF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2,
                shown.width(), shown.height());
}

}  // namespace norvalet::ui
