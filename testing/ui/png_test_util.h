// A small image of one colour as PNG bytes, the form images cross the channels in, or as a
// file.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>

namespace norvalet::ui::testing {

inline QByteArray pngOf(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  return bytes;
}

inline bool writePng(const QString& path, QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image.save(path, "png");
}

}  // namespace norvalet::ui::testing
