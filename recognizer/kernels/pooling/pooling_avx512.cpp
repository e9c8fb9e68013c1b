// The AVX-512 row of the pooling table: pooling_kernels.inc over this unit's vectors of 16
// floats.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "recognizer/kernels/pooling/pooling_variants.h"

namespace tavix::detail::kernels {
namespace {

// The masked forms only keep GCC 12 from reading its placeholder for the unmasked ones as an
// uninitialised value.
struct Lanes {
  using Vec = __m512;
  static constexpr size_t kWidth = 16;
  static Vec Load(const float* p) { return _mm512_loadu_ps(p); }
  static Vec LoadHalf(const float* p) { return _mm512_maskz_loadu_ps(0x00FF, p); }
  static void Store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
  static Vec Max(Vec a, Vec b) { return _mm512_max_ps(a, b); }
  static Vec DupLow(Vec v) {
    return _mm512_maskz_permutexvar_ps(
        0xFFFF, _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7), v);
  }
};

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx512
#include "recognizer/kernels/pooling/pooling_kernels.inc"
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
