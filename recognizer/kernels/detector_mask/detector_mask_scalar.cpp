#include <cstddef>
#include <vector>

#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

namespace tavix::detail::kernels {

void BuildDetectorMaskScalar(uint8_t* mask, const float* prob, int height, int width, float thresh,
                             bool dilate) {
  if (mask == nullptr || prob == nullptr || height <= 0 || width <= 0) return;
  const size_t n = size_t(height) * size_t(width);
  for (size_t i = 0; i < n; ++i) mask[i] = thresh < prob[i] ? 1 : 0;
  if (!dilate) return;
  std::vector<uint8_t> t(n), u(n);
  for (int r = 0; r < height; ++r) {
    const uint8_t* m = mask + size_t(r) * width;
    uint8_t* tr = t.data() + size_t(r) * width;
    tr[0] = m[0];
    for (int x = 1; x < width; ++x) tr[x] = m[x - 1] | m[x];
  }
  for (int x = 0; x < width; ++x) u[size_t(x)] = t[size_t(x)];
  for (int r = 1; r < height; ++r) {
    const uint8_t* above = t.data() + size_t(r - 1) * width;
    const uint8_t* row = t.data() + size_t(r) * width;
    uint8_t* out = u.data() + size_t(r) * width;
    for (int x = 0; x < width; ++x) out[x] = above[x] | row[x];
  }
  for (size_t i = 0; i < n; ++i) mask[i] = u[i];
}

}  // namespace tavix::detail::kernels
