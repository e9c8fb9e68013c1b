// The AVX2 row of the pooling table: pooling_kernels.inc over this unit's vectors of 8 floats.
#include <immintrin.h>

#include <cstddef>

#include "recognizer/kernels/pooling/pooling_variants.h"

namespace tavix::detail::kernels {
namespace {

struct Lanes {
  using Vec = __m256;
  static constexpr size_t kWidth = 8;
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static Vec LoadHalf(const float* p) { return _mm256_zextps128_ps256(_mm_loadu_ps(p)); }
  static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec DupLow(Vec v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  }
};

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx2
#include "recognizer/kernels/pooling/pooling_kernels.inc"
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
