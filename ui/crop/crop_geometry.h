// The geometry of framing a picture for the avatar (a square) or the moments cover (9 : 16): the
// frame that fits an area, the scale and zoom, how far the picture may move, which source pixels
// the frame shows, and the wheel's zoom factor. Sizes are logical pixels unless named "source".
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QWheelEvent;

namespace norvalet::ui {

QSizeF cropFrameSize(QSizeF area, bool cover);
double clampCropZoom(double zoom);
double cropImageScale(QSizeF imageSize, QSizeF frameSize, double zoom);
QPointF clampCropOffset(QSizeF imageSize, QSizeF frameSize, QPointF offset, double zoom);
// Shrinks to at most maxSide on the longer side in whole pixels, never below 1.
QSizeF boundedCropImageSize(QSizeF size, double maxSide);
QRectF cropSourceRect(QSizeF imageSize, QSizeF frameSize, QPointF offset, double zoom);
QRectF coverVisibleBand(QRectF frameRect);

// The wheel's vertical delta with positive meaning "down": a touchpad's pixel delta when it
// gives one, else 100 per notch of 120 in the angle delta (whose positive is "up").
double cropWheelDelta(QPoint angleDelta, QPoint pixelDelta);
// e^(clamp(-dy / 300, -2, 2)): scrolling down zooms out.
double cropWheelFactor(double dy);

}  // namespace norvalet::ui
