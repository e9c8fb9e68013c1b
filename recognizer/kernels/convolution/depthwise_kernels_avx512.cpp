// The depthwise kernels of depthwise_kernels.h on AVX-512 registers: 16 columns per register.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/depthwise_kernels.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The kernels' Vec: 16 lanes of an AVX-512 register.
struct Vec {
  static constexpr int kLanes = 16;
  using LaneMask = __mmask16;
  __m512 v;
  static LaneMask RangeMask(int lo, int hi) {
    return hi > lo ? static_cast<__mmask16>(((1u << (hi - lo)) - 1u) << lo) : 0;
  }
  static Vec Set1(float f) { return {_mm512_set1_ps(f)}; }
  static Vec Load(const float* p) { return {_mm512_loadu_ps(p)}; }
  static Vec LoadUnder(const float* p, LaneMask m) { return {_mm512_maskz_loadu_ps(m, p)}; }
  static void Store(float* p, Vec a) { _mm512_storeu_ps(p, a.v); }
  static void StoreUnder(float* p, LaneMask m, Vec a) { _mm512_mask_storeu_ps(p, m, a.v); }
  static Vec Fma(Vec a, Vec b, Vec c) { return {_mm512_fmadd_ps(a.v, b.v, c.v)}; }
};

// 16 columns a step outside the 5x5 rows' 32-column form.
constexpr bool kDepthwiseTwoRegisterSteps = false;

#include "recognizer/kernels/convolution/depthwise_kernels_simd.inc"

}  // namespace

void Avx512DepthwiseConvGeneric(float* out, const float* in, const float* weight, const float* bias,
                                int c_begin, int c_end, int H, int W, int OH, int OW, int KH,
                                int KW, int pad_top, int pad_left) {
  (void)KW;  // square kernels only
  DepthwiseGenericRange("Avx512DepthwiseConvGeneric", Avx512DepthwiseSteps(), out, in, weight, bias,
                        c_begin, c_end, H, W, OH, OW, KH, pad_top, pad_left);
}

void Avx512DepthwiseConv3x3(float* out, const float* in, const float* weight, const float* bias,
                            int c_begin, int c_end, int H, int W, int OH, int OW) {
  Depthwise3x3Range(out, in, weight, bias, c_begin, c_end, H, W, OH, OW);
}

}  // namespace tavix::detail::kernels
