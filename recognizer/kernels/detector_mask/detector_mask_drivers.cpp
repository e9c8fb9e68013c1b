// The detector mask driver of every row: the threshold over rows (split over the main executor
// from 32 rows), then the optional 2x2 dilation in two passes, each over rows, the second after
// the first. A row's vector kernels serve rows wide enough for one vector; everything else, and
// everything under DIRUV_DISABLE_DB_MASK_SIMD, is the scalar loop. NaN is background everywhere:
// the comparison thresh < p is false for it in every form.
#include <cstddef>
#include <cstring>
#include <vector>

#include "recognizer/kernels/detector_mask/detector_mask_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {

void RunBuildDetectorMask(const DetectorMaskKernels& k, uint8_t* mask, const float* prob,
                          int height, int width, float thresh, bool dilate) {
  if (mask == nullptr || prob == nullptr || height <= 0 || width <= 0) return;
  static const bool simd_off = SwitchPresent(switches::kDisableDbMaskSimd);
  const size_t w = static_cast<size_t>(width);
  const bool vector_threshold = !simd_off && k.threshold != nullptr && width >= k.threshold_width;
  const bool threshold_parallel =
      height >= 32 && (vector_threshold || static_cast<size_t>(height) * w >= 1000000);
  RunSplitIf(threshold_parallel, height, [&](int begin, int end) {
    (vector_threshold ? k.threshold : &ThresholdMaskRowsScalar)(mask + begin * w, prob + begin * w,
                                                                end - begin, width, thresh);
  });
  if (!dilate) return;
  std::vector<uint8_t> t(static_cast<size_t>(height) * w), u(t.size());
  const bool vector_dilate = !simd_off && k.dilate_horizontal != nullptr && width >= 16;
  if (vector_dilate) {
    RunSplitIf(height >= 32, height, [&](int begin, int end) {
      k.dilate_horizontal(t.data() + begin * w, mask + begin * w, end - begin, width);
    });
    RunSplitIf(height >= 32, height, [&](int begin, int end) {
      k.dilate_vertical(u.data(), t.data(), begin, end, width);
    });
  } else {
    DilateMaskRowsHorizontalScalar(t.data(), mask, height, width);
    DilateMaskRowsVerticalScalar(u.data(), t.data(), 0, height, width);
  }
  std::memcpy(mask, u.data(), u.size());
}

void BuildDetectorMaskScalar(uint8_t* mask, const float* prob, int height, int width, float thresh,
                             bool dilate) {
  static constexpr DetectorMaskKernels kScalar{nullptr, 0, nullptr, nullptr};
  RunBuildDetectorMask(kScalar, mask, prob, height, width, thresh, dilate);
}

void BuildDetectorMaskAvx2(uint8_t* mask, const float* prob, int height, int width, float thresh,
                           bool dilate) {
  static constexpr DetectorMaskKernels kAvx2{
      &Avx2ThresholdMaskRows, 8, &Avx2DilateMaskRowsHorizontal, &Avx2DilateMaskRowsVertical};
  RunBuildDetectorMask(kAvx2, mask, prob, height, width, thresh, dilate);
}

void BuildDetectorMaskAvx512(uint8_t* mask, const float* prob, int height, int width, float thresh,
                             bool dilate) {
  // The dilation is byte-wise ORs, which the AVX2 kernels already do at memory speed.
  static constexpr DetectorMaskKernels kAvx512{
      &Avx512ThresholdMaskRows, 16, &Avx2DilateMaskRowsHorizontal, &Avx2DilateMaskRowsVertical};
  RunBuildDetectorMask(kAvx512, mask, prob, height, width, thresh, dilate);
}

}  // namespace tavix::detail::kernels
