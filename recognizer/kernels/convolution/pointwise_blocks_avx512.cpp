// The 1x1 block kernels of pointwise_blocks.h on AVX-512 registers.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "recognizer/kernels/convolution/pointwise_blocks.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

struct Vec {
  static constexpr int kLanes = 16;
  using LaneMask = __mmask16;
  __m512 v;
  static LaneMask Mask(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
  static Vec Set1(float f) { return {_mm512_set1_ps(f)}; }
  static Vec Load(const float* p) { return {_mm512_loadu_ps(p)}; }
  static Vec LoadUnder(const float* p, LaneMask m) { return {_mm512_maskz_loadu_ps(m, p)}; }
  static void Store(float* p, Vec a) { _mm512_storeu_ps(p, a.v); }
  static void StoreUnder(float* p, LaneMask m, Vec a) { _mm512_mask_storeu_ps(p, m, a.v); }
  static Vec Fma(Vec a, Vec b, Vec c) { return {_mm512_fmadd_ps(a.v, b.v, c.v)}; }
};

#include "recognizer/kernels/convolution/pointwise_blocks_simd.inc"

}  // namespace

void Avx512PointwiseConv16(float* out, const float* in, const float* weight, const float* bias,
                           int oc_begin, int oc_end, int in_ch, size_t plane, size_t s_begin,
                           size_t s_end) {
  BlockConv16(out, in, weight, bias, oc_begin, oc_end, in_ch, plane, s_begin, s_end);
}

void Avx512PointwiseConv16Plain(float* out, const float* in, const float* weight, const float* bias,
                                int oc_begin, int oc_end, int in_ch, size_t plane) {
  BlockConv16Plain(out, in, weight, bias, oc_begin, oc_end, in_ch, plane);
}

void Avx512PointwiseConv8(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, size_t plane) {
  BlockConv8(out, in, weight, bias, oc_begin, oc_end, in_ch, plane);
}

void Avx512PointwiseConv4(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, size_t plane) {
  BlockConv4(out, in, weight, bias, oc_begin, oc_end, in_ch, plane);
}

const PointwiseBlockKernels& Avx512PointwiseBlockKernels() {
  static constexpr PointwiseBlockKernels k{&Avx512PointwiseConv16, &Avx512PointwiseConv16Plain,
                                           &Avx512PointwiseConv8, &Avx512PointwiseConv4};
  return k;
}

}  // namespace tavix::detail::kernels
