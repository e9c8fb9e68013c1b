// Row-wise layer normalisation over the last axis with a per-column scale and offset.
#pragma once

#include <cstddef>

namespace tavix::detail::kernels {

// Per row: mean m, population variance v (second pass), d = sqrt(v + epsilon), both in index
// order on every instruction set; then out = (x - m) * (1 / d) * gamma[col] + beta[col] in the
// scalar loop, or fma((x - m) / d, gamma, beta) over the vectors of the widest row whose width
// fits in cols (16 for AVX-512, 8 for AVX2), unless DIRUV_DISABLE_LAYERNORM_SIMD. Nothing for
// null pointers or zero rows or cols. Rows split over the pool when rows * cols >= 65536 and
// rows >= 2. out may equal in.
void LayerNorm(float* out, const float* in, const float* gamma, const float* beta, size_t rows,
               size_t cols, float epsilon);

}  // namespace tavix::detail::kernels
