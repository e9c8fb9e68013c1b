/*
 * Records a file's path, time, size and fetch token without decoding it, and decodes later when a
 * view asks for a size. The decode result sits behind a shared pointer, so a const call can store
 * it and copies of the image see it.
 */
#include "ui/media/profile_asset_image.h"

#include <QFileInfo>
#include <QImageReader>
#include <cmath>

#include "ui/media/decode_width.h"

namespace norvalet::ui {

std::optional<ProfileAssetImage> ProfileAssetImage::fromPath(const QString& path,
                                                             ProfileFetchTokenPtr token) {
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) return std::nullopt;
  ProfileAssetImage image;
  image.m_path = info.absoluteFilePath();
  image.m_modified = info.lastModified();
  image.m_size = info.size();
  image.m_token = std::move(token);
  return image;
}

QImage ProfileAssetImage::coverImage(qreal side, qreal pixelRatio) const {
  // A view repaints often at the same size: the last answer for that size reads no file.
  if (m_decoded->side == side && m_decoded->pixelRatio == pixelRatio && !m_decoded->image.isNull())
    return m_decoded->image;
  QImageReader reader(m_path);
  reader.setAutoTransform(true);
  const QSize source = reader.size();
  if (!source.isValid() || source.isEmpty()) return QImage();
  const int width = coverCacheWidth(side, pixelRatio, source.width(), source.height());
  // Nearby sides can come out at the same quantised width. The header has been read by now, but
  // the decode is saved, and the new side is noted for the quick check above.
  if (m_decoded->width == width && !m_decoded->image.isNull()) {
    m_decoded->side = side;
    m_decoded->pixelRatio = pixelRatio;
    return m_decoded->image;
  }
  // Never upscale: a small picture is decoded at its own size and scaled when drawn.
  const int decodeWidth = std::min(width, source.width());
  // Keeps the shape: 200 by 100 at width 50 gives height 25. Very flat pictures would round to 0,
  // hence the minimum of 1.
  const int decodeHeight =
      std::max(1, int(std::lround(double(source.height()) * decodeWidth / source.width())));
  reader.setScaledSize(QSize(decodeWidth, decodeHeight));
  QImage image = reader.read();
  if (image.isNull()) return QImage();
  // The width asked for is stored, not the one decoded, so a small picture also matches next time.
  m_decoded->width = width;
  m_decoded->side = side;
  m_decoded->pixelRatio = pixelRatio;
  m_decoded->image = image;
  return image;
}

bool ProfileAssetImage::operator==(const ProfileAssetImage& other) const {
  return m_path == other.m_path && m_modified == other.m_modified && m_size == other.m_size &&
         m_token == other.m_token;
}

}  // namespace norvalet::ui
