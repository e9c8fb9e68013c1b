// The depthwise kernels of depthwise_kernels.h on AVX2 registers: 8 columns per register.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/depthwise_kernels.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

struct Vec {
  static constexpr int kLanes = 8;
  using LaneMask = __m256i;
  __m256 v;
  static LaneMask RangeMask(int lo, int hi) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(hi), lane),
                            _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(lo - 1)));
  }
  static Vec Set1(float f) { return {_mm256_set1_ps(f)}; }
  static Vec Load(const float* p) { return {_mm256_loadu_ps(p)}; }
  // vmaskmovps reads and writes nothing of the lanes it leaves out.
  static Vec LoadUnder(const float* p, LaneMask m) { return {_mm256_maskload_ps(p, m)}; }
  static void Store(float* p, Vec a) { _mm256_storeu_ps(p, a.v); }
  static void StoreUnder(float* p, LaneMask m, Vec a) { _mm256_maskstore_ps(p, m, a.v); }
  static Vec Fma(Vec a, Vec b, Vec c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
};

// One register of columns is one chain of fused multiply-adds a tap, too few to hide their
// latency: two registers a step where both fit.
constexpr bool kDepthwiseTwoRegisterSteps = true;

#include "recognizer/kernels/convolution/depthwise_kernels_simd.inc"

// The AVX2 kernel has neither the unrolled 5x5 rows nor the masked tail.
constexpr DepthwiseGenericSteps kSteps{false, false, false};

}  // namespace

void Avx2DepthwiseConvGeneric(float* out, const float* in, const float* weight, const float* bias,
                              int c_begin, int c_end, int H, int W, int OH, int OW, int KH, int KW,
                              int pad_top, int pad_left) {
  (void)KW;  // square kernels only
  DepthwiseGenericRange("Avx2DepthwiseConvGeneric", kSteps, out, in, weight, bias, c_begin, c_end,
                        H, W, OH, OW, KH, pad_top, pad_left);
}

void Avx2DepthwiseConv3x3(float* out, const float* in, const float* weight, const float* bias,
                          int c_begin, int c_end, int H, int W, int OH, int OW) {
  Depthwise3x3Range(out, in, weight, bias, c_begin, c_end, H, W, OH, OW);
}

}  // namespace tavix::detail::kernels
