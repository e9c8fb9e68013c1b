/*
 * Places the edited image in its window and produces the final pixels for both modes. fitImage
 * yields a scale and a rectangle, and editOutput inverts them to take marks and crop from window
 * to image coordinates, so it needs the fit under which the marks were placed. captureOutput maps
 * nothing, as its selection is already in the composite's pixels. An empty optional means there is
 * nothing to output.
 */
#include "desktop/capture/editor_output.h"

#include <algorithm>
#include <cmath>

#include "desktop/capture/annotation_painter.h"

namespace norvalet::desktop {

ImageFit fitImage(QSize window, QSize image, qreal dpiScale) {
  ImageFit fit;
  if (image.isEmpty()) return fit;
  // The margins are rounded one by one to whole pixels: at a scale of 1.5 they are 3, 62 and 63.
  const qreal side = std::round(2 * dpiScale);
  const qreal top = std::round(41 * dpiScale);
  const qreal chrome = std::round(42 * dpiScale);
  const qreal w = window.width(), h = window.height();
  // The lower limit of 1 keeps the scale positive in a window smaller than its margins; editOutput
  // divides by it.
  fit.viewScale = std::min(
      {1.0, std::max(w - side, 1.0) / image.width(), std::max(h - chrome, 1.0) / image.height()});
  const qreal dw = image.width() * fit.viewScale;
  const qreal dh = image.height() * fit.viewScale;
  // The lower limit of 0 keeps a tall image from sliding up under the toolbar.
  fit.imageRect = QRectF((w - dw) / 2, top + std::max((h - dh - chrome) / 2, 0.0), dw, dh);
  return fit;
}

std::optional<QImage> captureOutput(const QImage& composite, const QRectF& selection) {
  if (composite.isNull() || selection.width() < 2 || selection.height() < 2) return std::nullopt;
  const int left = selection.x() < 1 ? 0 : int(std::floor(selection.x()));
  const int top = selection.y() < 1 ? 0 : int(std::floor(selection.y()));
  // Rounding goes outwards, so partly covered pixels are kept: 10.5 to 30.7 becomes 10 to 31.
  const int right = std::min(int(std::ceil(selection.x() + selection.width())), composite.width());
  const int bottom =
      std::min(int(std::ceil(selection.y() + selection.height())), composite.height());
  if (right <= left || bottom <= top) return std::nullopt;
  return composite.copy(left, top, right - left, bottom - top)
      .convertToFormat(QImage::Format_ARGB32);
}

std::optional<QImage> editOutput(const QImage& source, const std::vector<Annotation>& marks,
                                 const ImageFit& fit, const QRectF& selection) {
  if (source.isNull() || fit.viewScale <= 0) return std::nullopt;
  QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QPointF origin = fit.imageRect.topLeft();
  const qreal scale = fit.viewScale;
  const auto toImage = [&](QPointF p) { return (p - origin) / scale; };
  // Each mark is a copy, so the caller's marks stay in window coordinates.
  for (Annotation mark : marks) {
    mark.start = toImage(mark.start);
    mark.end = toImage(mark.end);
    for (QPointF& point : mark.points) point = toImage(point);
    mark.width = float(mark.width / scale);
    drawAnnotation(image, mark, 1 / scale);
  }
  const QRectF crop =
      selection.width() >= 0.01 && selection.height() >= 0.01 ? selection : fit.imageRect;
  const auto clampTo = [](qreal v, int high) { return std::clamp(int(v), 0, high); };
  const int left = clampTo(std::floor((crop.x() - origin.x()) / scale), image.width());
  const int top = clampTo(std::floor((crop.y() - origin.y()) / scale), image.height());
  // With `left` as the lower limit, a crop beyond the image collapses to zero width and is
  // rejected below.
  const int right =
      std::clamp(int(std::ceil((crop.right() - origin.x()) / scale)), left, image.width());
  const int bottom =
      std::clamp(int(std::ceil((crop.bottom() - origin.y()) / scale)), top, image.height());
  if (left == right || top == bottom) return std::nullopt;
  return image.copy(left, top, right - left, bottom - top).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace norvalet::desktop
