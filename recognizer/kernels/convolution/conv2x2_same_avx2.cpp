// The AVX2+FMA 2x2 SAME kernel: 8 output columns per register.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recognizer/kernels/convolution/conv2x2_same.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

struct Vec {
  static constexpr int kLanes = 8;
  __m256 v;
  static Vec Set1(float f) { return {_mm256_set1_ps(f)}; }
  static Vec Load(const float* p) { return {_mm256_loadu_ps(p)}; }
  static Vec Fma(Vec a, Vec b, Vec c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
  // vmaxps answers its second operand when either is NaN or both are zeros: +0 then.
  static Vec Max0(Vec a) { return {_mm256_max_ps(a.v, _mm256_setzero_ps())}; }
  static void Store(float* p, Vec a) { _mm256_storeu_ps(p, a.v); }
};

#include "recognizer/kernels/convolution/conv2x2_same_simd.inc"

}  // namespace

void Avx2Conv2x2Same8(float* out, const float* in, const float* weight, const float* bias,
                      int oc_begin, int oc_end, int in_ch, int height, int width, bool relu,
                      int row_begin, int row_end) {
  static const bool blocks8 = SwitchOptOut(switches::kDisableAvx2Conv2x2Same8);
  Conv2x2SameKernel(out, in, weight, bias, oc_begin, oc_end, in_ch, height, width, relu, row_begin,
                    row_end, blocks8);
}

}  // namespace tavix::detail::kernels
