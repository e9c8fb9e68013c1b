#include "desktop/capture/bounded_image.h"

#include <QBuffer>
#include <QImageReader>

namespace norvalet::desktop {

bool imageSizeAllowed(qint64 width, qint64 height) {
  return width > 0 && height > 0 && width <= kMaxImagePixels / height;
}

namespace {

// Qt refuses decodes above its own allocation limit (256 MB by default), which is less than our
// largest allowed image; the limit is a process-wide setting, so it is raised only while one
// checked decode runs on the main thread and put back after it.
class AllocationLimitScope {
 public:
  explicit AllocationLimitScope(int megabytes) : m_saved(QImageReader::allocationLimit()) {
    if (m_saved != 0 && m_saved < megabytes) QImageReader::setAllocationLimit(megabytes);
  }
  ~AllocationLimitScope() { QImageReader::setAllocationLimit(m_saved); }
  AllocationLimitScope(const AllocationLimitScope&) = delete;
  AllocationLimitScope& operator=(const AllocationLimitScope&) = delete;

 private:
  int m_saved;
};

}  // namespace

std::optional<QImage> decodeBoundedImage(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxImageBytes) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  if (!size.isValid() || !imageSizeAllowed(size.width(), size.height())) return std::nullopt;
  // Four bytes a pixel, rounded up to whole megabytes.
  const int megabytes = int((qint64(size.width()) * size.height() * 4 + (1 << 20) - 1) >> 20);
  AllocationLimitScope limit(megabytes + 1);
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  // A plug-in may answer a frame other than its header said; the bound holds for what came back.
  if (!imageSizeAllowed(image.width(), image.height())) return std::nullopt;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace norvalet::desktop
