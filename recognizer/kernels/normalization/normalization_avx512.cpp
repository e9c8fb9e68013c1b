// The AVX-512 kernels of the normalisation table: the spatial mean and the layer-norm row
// (normalization_kernels.inc over this unit's vectors of 16 floats).
#include <immintrin.h>

#include <cstddef>

#include "recognizer/kernels/normalization/normalization_variants.h"

namespace tavix::detail::kernels {
namespace {

struct Lanes {
  using Vec = __m512;
  static constexpr size_t kWidth = 16;
  static Vec Load(const float* p) { return _mm512_loadu_ps(p); }
  static Vec Zero() { return _mm512_setzero_ps(); }
  static Vec Set1(float v) { return _mm512_set1_ps(v); }
  static void Store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
  static Vec Sub(Vec a, Vec b) { return _mm512_sub_ps(a, b); }
  static Vec Div(Vec a, Vec b) { return _mm512_div_ps(a, b); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
  // The lanes in order, from lane 0.
  static float Sum(Vec v) {
    alignas(64) float lanes[kWidth];
    _mm512_store_ps(lanes, v);
    float s = lanes[0];
    for (size_t i = 1; i < kWidth; ++i) s += lanes[i];
    return s;
  }
};

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx512
#include "recognizer/kernels/normalization/normalization_kernels.inc"
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
