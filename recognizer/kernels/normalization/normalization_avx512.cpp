// The AVX-512 kernel of the normalisation table: the spatial mean (normalization_kernels.inc over
// this unit's vectors of 16 floats).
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
