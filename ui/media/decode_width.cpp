/*
 * Finds the pixel width that a cover fit needs and passes it through one shared rounding function.
 * An unusable box width ends early at the smallest step, while an unusable pixel ratio counts as
 * 1.
 */
#include "ui/media/decode_width.h"

#include <algorithm>
#include <cmath>

namespace norvalet::ui {
namespace {

constexpr int kStep = 64;
constexpr int kLargest = 2048;

bool positive(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

int quantizeCacheWidth(double width) {
  if (!positive(width)) return kStep;
  const double steps = std::ceil(width / kStep);
  // Clamped while still a double, because converting a value outside the range of int is
  // undefined.
  return int(std::clamp(steps * kStep, double(kStep), double(kLargest)));
}

int coverCacheWidth(double width, double pixelRatio, std::optional<int> sourceWidth,
                    std::optional<int> sourceHeight) {
  if (!positive(width)) return kStep;
  if (!positive(pixelRatio)) pixelRatio = 1;
  double target = width * pixelRatio;
  if (sourceWidth && sourceHeight && *sourceWidth > 0 && *sourceHeight > 0 &&
      *sourceHeight < *sourceWidth) {
    target = target * *sourceWidth / *sourceHeight;
  }
  return quantizeCacheWidth(target);
}

int boxCacheWidth(double boxWidth, double boxHeight, double pixelRatio,
                  std::optional<int> sourceWidth, std::optional<int> sourceHeight) {
  if (!positive(boxWidth)) return kStep;
  if (!positive(pixelRatio)) pixelRatio = 1;
  double target = boxWidth * pixelRatio;
  if (sourceWidth && sourceHeight && *sourceWidth > 0 && *sourceHeight > 0 && positive(boxHeight)) {
    // The larger ratio covers both sides: a 180 x 140 box at 2x over a 1000 x 500 source gives
    // max(0.36, 0.56), so 560 px, rounded up to 576.
    const double scale = std::max(target / *sourceWidth, boxHeight * pixelRatio / *sourceHeight);
    target = scale >= 1 ? double(*sourceWidth) : *sourceWidth * scale;
  }
  return quantizeCacheWidth(target);
}

}  // namespace norvalet::ui
