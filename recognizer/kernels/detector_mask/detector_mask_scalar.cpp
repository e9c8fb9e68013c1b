// The scalar loops of the detector mask, which define its result: mask = thresh < p (so NaN is
// background), and the dilation's passes, t = left OR self, then u = above OR self.
#include <cstddef>
#include <cstring>

#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

namespace tavix::detail::kernels {

void ThresholdMaskRowsScalar(uint8_t* mask, const float* prob, int rows, int width, float thresh) {
  const size_t n = static_cast<size_t>(rows) * width;
  for (size_t i = 0; i < n; ++i) mask[i] = thresh < prob[i] ? 1 : 0;
}

void DilateMaskRowsHorizontalScalar(uint8_t* t, const uint8_t* m, int rows, int width) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = m + static_cast<size_t>(r) * width;
    uint8_t* dst = t + static_cast<size_t>(r) * width;
    dst[0] = src[0];
    for (int x = 1; x < width; ++x) dst[x] = src[x - 1] | src[x];
  }
}

// Rows [begin, end) of u from t; row 0 is t's own.
void DilateMaskRowsVerticalScalar(uint8_t* u, const uint8_t* t, int begin, int end, int width) {
  for (int r = begin; r < end; ++r) {
    const size_t at = static_cast<size_t>(r) * width;
    if (r == 0) {
      std::memcpy(u, t, static_cast<size_t>(width));
      continue;
    }
    for (int x = 0; x < width; ++x) u[at + x] = t[at - width + x] | t[at + x];
  }
}

}  // namespace tavix::detail::kernels
