/*
 * Normalises each row independently in three passes (mean, squared deviations, output) and hands
 * contiguous ranges of rows to the executor once the matrix is large enough.
 */
#include "recognizer/runtime/layer_norm.h"

#include <cmath>

#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail::kernels {
namespace {

void Row(float* y, const float* x, const float* gamma, const float* beta, size_t cols,
         float epsilon) {
  const float n = static_cast<float>(cols);
  float sum = 0.0f;
  for (size_t j = 0; j < cols; ++j) sum += x[j];
  const float mean = sum / n;
  float squares = 0.0f;
  for (size_t j = 0; j < cols; ++j) {
    const float d = x[j] - mean;
    squares += d * d;
  }
  // An all-zero row has squares 0; a positive epsilon keeps inv finite, and the row comes out as
  // beta.
  const float inv = 1.0f / std::sqrt(squares / n + epsilon);
  for (size_t j = 0; j < cols; ++j) y[j] = ((x[j] - mean) * inv) * gamma[j] + beta[j];
}

}  // namespace

void LayerNorm(float* out, const float* in, const float* gamma, const float* beta, size_t rows,
               size_t cols, float epsilon) {
  if (out == nullptr || in == nullptr || gamma == nullptr || beta == nullptr || rows == 0 ||
      cols == 0) {
    return;
  }
  // 256 rows of 256 columns reach 65536 and split; one row of 65536 columns stays whole.
  RunSplitIf(rows * cols >= 65536 && rows >= 2, static_cast<int>(rows), [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      Row(out + r * cols, in + r * cols, gamma, beta, cols, epsilon);
    }
  });
}

}  // namespace tavix::detail::kernels
