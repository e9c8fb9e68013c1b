// Row-wise layer normalisation over the last axis with a per-column scale and offset.
#pragma once

#include <cstddef>

namespace tavix::detail::kernels {

// Per row: mean m, population variance v (second pass), out = (x - m) * (1 / sqrt(v + epsilon))
// * gamma[col] + beta[col]. Nothing for null pointers or zero rows or cols. Rows split over the
// pool when rows * cols >= 65536 and rows >= 2. out may equal in.
void LayerNorm(float* out, const float* in, const float* gamma, const float* beta, size_t rows,
               size_t cols, float epsilon);

}  // namespace tavix::detail::kernels
