// Row-major matrix products.
#pragma once

namespace tavix::detail::kernels {

// C (M x N) = A (M x K) * B (K x N), each row starting from bias (N values) or 0; the products
// are added for k = 0 .. K-1 in order.
void Gemm(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
// C += A * B.
void GemmAccumulate(float* C, const float* A, const float* B, int M, int N, int K);

}  // namespace tavix::detail::kernels
