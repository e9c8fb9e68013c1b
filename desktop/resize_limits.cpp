/*
 * Subtracts in whole device pixels first and divides by scale last, giving limits in logical
 * pixels.
 */
#include "desktop/resize_limits.h"

namespace norvalet::desktop {

std::optional<ResizeLimits> computeResizeLimits(const QRect& window, int clientWidth,
                                                const QRect& workArea, double scale) {
  // The negated test also refuses NaN, which `scale <= 0` would let through.
  if (!(scale > 0)) return std::nullopt;
  const int windowLeft = window.x();
  const int windowRight = window.x() + window.width();
  const int frame = windowRight - clientWidth - windowLeft;
  const int workRight = workArea.x() + workArea.width();
  ResizeLimits limits;
  limits.contentWidth = clientWidth / scale;
  limits.frameWidth = frame / scale;
  // With left 100, frame 16, work right 1920 and scale 2: 1804 / 2 = 902.
  limits.maximumWidth = (workRight - windowLeft - frame) / scale;
  return limits;
}

}  // namespace norvalet::desktop
