/*
 * Computes the detector's input size from a page and the option limits, and the per-channel
 * factors that normalise its bytes.
 */
#include "recognizer/ppocr/detector_size.h"

#include <algorithm>
#include <cmath>

#include "recognizer/ppocr/engine_error.h"

namespace tavix::detail {
namespace {

int32_t ScaledSide(int32_t v, double ratio) {
  const double t = std::trunc(double(v) * ratio);
  // In the default rounding mode ties go to the even multiple: 48 is 1.5 * 32 and becomes 64, and
  // 80 is 2.5 * 32 and also becomes 64.
  const double side = std::nearbyint(t * 0.03125) * 32.0;
  // Written negated so that NaN fails too.
  if (!(side < 2147483648.0)) ThrowEngineError("detector input size exceeds int32");
  return std::max(int32_t(side), int32_t{32});
}

}  // namespace

DetectorSize DetectorInputSize(const Image& page, const OCR::Options& options) {
  const int32_t limit = std::max(options.det_max_side, int32_t{32});
  double ratio = 1.0;
  // Type 1 only enlarges, by the short side; other values only shrink, by the long side.
  if (options.det_limit_type == 1) {
    const int32_t s = std::min(page.width, page.height);
    if (s > 0 && s < limit) ratio = double(limit) / double(s);
  } else {
    const int32_t s = std::max(page.width, page.height);
    if (s > limit) ratio = double(limit) / double(s);
  }
  return {ScaledSide(page.width, ratio), ScaledSide(page.height, ratio)};
}

AffineNorm DetectorAffineNorm(const float mean[3], const float deviation[3]) {
  AffineNorm norm{};
  for (int c = 0; c < 3; ++c) {
    const float s = deviation[c] > 0.0f ? deviation[c] : 1.0f;
    norm.scale[c] = 0.003921569f / s;
    norm.shift[c] = -1.0f / s * mean[c];
  }
  return norm;
}

}  // namespace tavix::detail
