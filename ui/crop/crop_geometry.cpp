/*
 * Pure calculations for fitting, moving and cutting a picture behind a fixed frame. An offset is
 * the distance of the picture's centre from the frame's centre in logical pixels, positive to the
 * right and down. Drawing and cutting share the same scale and clamping, so the saved part matches
 * the one shown.
 */
#include "ui/crop/crop_geometry.h"

#include <QPoint>
#include <algorithm>
#include <cmath>

namespace norvalet::ui {

// A cover keeps 32 pixels of width free; an area 400 by 900 gives 368 by about 654. Too little
// room gives an empty frame.
QSizeF cropFrameSize(QSizeF area, bool cover) {
  const double ratio = cover ? 0.5625 : 1.0;
  double width = std::max(area.width() - (cover ? 32.0 : 0.0), 0.0);
  width = std::min(width, area.height() * ratio);
  if (width <= 0) return QSizeF(0, 0);
  return QSizeF(width, width / ratio);
}

double clampCropZoom(double zoom) { return std::clamp(zoom, 1.0, 4.0); }

// The larger ratio makes the picture fill the frame on both axes at zoom 1. An empty picture gives
// 0, which callers must not divide by.
double cropImageScale(QSizeF imageSize, QSizeF frameSize, double zoom) {
  if (imageSize.width() <= 0 || imageSize.height() <= 0) return 0;
  return std::max(frameSize.width() / imageSize.width(), frameSize.height() / imageSize.height()) *
         clampCropZoom(zoom);
}

// Each axis may move by half of what overhangs the frame, so no gap opens at an edge.
QPointF clampCropOffset(QSizeF imageSize, QSizeF frameSize, QPointF offset, double zoom) {
  const double s = cropImageScale(imageSize, frameSize, zoom);
  const double mx = std::max(0.0, (imageSize.width() * s - frameSize.width()) / 2);
  const double my = std::max(0.0, (imageSize.height() * s - frameSize.height()) / 2);
  return QPointF(std::clamp(offset.x(), -mx, mx), std::clamp(offset.y(), -my, my));
}

QSizeF boundedCropImageSize(QSizeF size, double maxSide) {
  const double longer = std::max(size.width(), size.height());
  const double k = longer > 0 ? std::min(maxSide / longer, 1.0) : 1.0;
  return QSizeF(std::max(1.0, std::floor(size.width() * k)),
                std::max(1.0, std::floor(size.height() * k)));
}

QRectF cropSourceRect(QSizeF imageSize, QSizeF frameSize, QPointF offset, double zoom) {
  const double s = cropImageScale(imageSize, frameSize, zoom);
  if (s <= 0) return QRectF();
  const QPointF o = clampCropOffset(imageSize, frameSize, offset, zoom);
  const double w = std::min(imageSize.width(), frameSize.width() / s);
  const double h = std::min(imageSize.height(), frameSize.height() / s);
  // The offset is subtracted because moving the picture right uncovers its left part. The clamp
  // keeps rounding errors from pushing the rectangle outside the picture.
  const double left =
      std::clamp((imageSize.width() - w) / 2 - o.x() / s, 0.0, imageSize.width() - w);
  const double top =
      std::clamp((imageSize.height() - h) / 2 - o.y() / s, 0.0, imageSize.height() - h);
  return QRectF(left, top, w, h);
}

QRectF coverVisibleBand(QRectF frameRect) {
  const double height = frameRect.width() * 0.9;
  return QRectF(frameRect.left(), frameRect.center().y() - height / 2, frameRect.width(), height);
}

double cropWheelDelta(QPoint angleDelta, QPoint pixelDelta) {
  if (pixelDelta.y() != 0) return -pixelDelta.y();
  return -angleDelta.y() * 100.0 / 120.0;
}

double cropWheelFactor(double dy) { return std::exp(std::clamp(-dy / 300.0, -2.0, 2.0)); }

}  // namespace norvalet::ui
