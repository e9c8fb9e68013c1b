// The tile kernel of the AVX2+FMA row of the convolution table: 8 output columns per register.
#include <immintrin.h>

#include <cstddef>

#include "recognizer/kernels/convolution/convolution_vector.h"

namespace tavix::detail::kernels {
namespace {

struct Vec {
  static constexpr int kLanes = 8;
  static constexpr int kBlock = 4;  // 4 channels x 3 groups: 12 accumulators of the 16 registers
  static constexpr int kGroups = 3;
  __m256 v;
  static __m256i Mask(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static Vec Set1(float f) { return {_mm256_set1_ps(f)}; }
  static Vec Load(const float* p) { return {_mm256_loadu_ps(p)}; }
  // vmaskmovps reads nothing of the lanes it leaves out, so a tail never leaves its row.
  static Vec LoadMasked(const float* p, int n) { return {_mm256_maskload_ps(p, Mask(n))}; }
  static Vec Gather(const float* p, int stride, int n) {
    const __m256i idx =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    return {_mm256_mask_i32gather_ps(_mm256_setzero_ps(), p, idx, _mm256_castsi256_ps(Mask(n)), 4)};
  }
  static Vec Fma(Vec a, Vec b, Vec c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
  // vmaxps answers its second operand when either is NaN or both are zeros: +0 then.
  static Vec Max0(Vec a) { return {_mm256_max_ps(a.v, _mm256_setzero_ps())}; }
  static void Store(float* p, Vec a) { _mm256_storeu_ps(p, a.v); }
  static void StoreMasked(float* p, Vec a, int n) { _mm256_maskstore_ps(p, Mask(n), a.v); }
};

#include "recognizer/kernels/convolution/convolution_simd.inc"

}  // namespace

void ConvTileAvx2(const ConvTileJob& job, int oc_begin, int oc_end, int row_begin, int row_end,
                  int col_begin, int col_end) {
  ConvTileBlocks(job, oc_begin, oc_end, row_begin, row_end, col_begin, col_end);
}

}  // namespace tavix::detail::kernels
