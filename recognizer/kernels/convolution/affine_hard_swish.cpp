/*
 * Runs scale-shift, HardSwish and scale-shift over a buffer in cache-sized stretches, serially or
 * on the pool.
 */
#include "recognizer/kernels/convolution/affine_hard_swish.h"

#include <algorithm>
#include <cstdint>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail::kernels {

void AffineHardSwishPass(float* values, size_t n, const AffineHardSwish& chain) {
  constexpr size_t kStretch = 4096;  // 16 KB: the three steps stay in the first-level cache
  // Rounded up so a short tail gets its own stretch: n = 10000 gives 3, the last of 1808 values; n
  // = 0 gives none.
  const size_t stretches = (n + kStretch - 1) / kStretch;
  const auto run = [&](size_t begin, size_t end) {
    for (size_t s = begin; s < end; ++s) {
      float* p = values + s * kStretch;
      const size_t len = std::min(kStretch, n - s * kStretch);
      ScaleShift(p, p, len, chain.scale1, chain.shift1);
      HardSwish(p, p, len);
      ScaleShift(p, p, len, chain.scale2, chain.shift2);
    }
  };
  constexpr size_t kParallelStretches = 16;  // below this the threads' hand-off costs more
  // Parallel from n = 61441, the first size with 16 stretches; the upper bound keeps the cast to
  // int lossless.
  if (stretches >= kParallelStretches && stretches <= INT32_MAX) {
    ParallelFor(static_cast<int>(stretches), [&](int begin, int end) {
      run(static_cast<size_t>(begin), static_cast<size_t>(end));
    });
  } else {
    run(0, stretches);
  }
}

}  // namespace tavix::detail::kernels
