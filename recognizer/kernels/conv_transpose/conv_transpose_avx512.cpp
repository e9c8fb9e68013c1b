// The AVX-512 kernels of the transposed-convolution table (conv_transpose_kernels.inc over this
// unit's vectors of 16 floats).
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

// The all-lanes masks only keep GCC 12 from reading its own placeholder for the unmasked forms
// as an uninitialised value.
struct Lanes {
  using Vec = __m512;
  static constexpr int kWidth = 16;
  static Vec Load(const float* p) { return _mm512_loadu_ps(p); }
  static Vec LoadHalf(const float* p) { return _mm512_maskz_loadu_ps(0x00FF, p); }
  static void Store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
  static Vec Set1(float x) { return _mm512_set1_ps(x); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); }
  // max(x * s + t, 0), the product rounded first; 0 for a NaN (max answers its second operand).
  static Vec AffineRelu(Vec x, Vec s, Vec t) {
    return _mm512_maskz_max_ps(0xFFFF,
                               _mm512_maskz_add_ps(0xFFFF, _mm512_maskz_mul_ps(0xFFFF, x, s), t),
                               _mm512_setzero_ps());
  }
  static Vec DupLow(Vec v) {
    return _mm512_maskz_permutexvar_ps(
        0xFFFF, _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7), v);
  }
  static Vec DupHigh(Vec v) {
    return _mm512_maskz_permutexvar_ps(
        0xFFFF, _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15), v);
  }
  static Vec TapPair(const float* w) {
    double pair;
    std::memcpy(&pair, w, sizeof pair);
    return _mm512_castpd_ps(_mm512_set1_pd(pair));
  }
};

// Registers for planes of 65536 values or more, or for every plane when switched on; the
// disable switch wins.
bool RegisterAccumulation(size_t out_plane) {
  static const bool off = SwitchPresent(switches::kDisableAvx512TransposeAcc);
  static const bool on = SwitchPresent(switches::kEnableAvx512TransposeAcc);
  return !off && (on || out_plane >= 65536);
}

}  // namespace

#define TAVIX_ISA_NAME(name) Avx512##name
#define TAVIX_TRANSPOSE_TILE4
#include "recognizer/kernels/conv_transpose/conv_transpose_kernels.inc"
#undef TAVIX_TRANSPOSE_TILE4
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
