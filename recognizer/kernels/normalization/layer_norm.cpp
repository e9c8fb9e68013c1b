#include "recognizer/kernels/normalization/layer_norm.h"

#include <cmath>

#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

using RowKernel = decltype(NormalizationVariant::layer_norm_row);

// The chosen row, or the widest narrower one whose vectors fit in cols.
const NormalizationVariant& RowFor(size_t cols) {
  static const bool simd_off = SwitchPresent(switches::kDisableLayerNormSimd);
  const NormalizationVariant* first = NormalizationVariants().data();
  if (simd_off) return *first;
  const NormalizationVariant* row = &ChosenNormalizationVariant();
  while (row != first && cols < row->layer_norm_min_cols) --row;
  return *row;
}

// The statistics stay in the scalar order on every instruction set, so that the rows differ only
// in how they apply them.
void Row(RowKernel kernel, float* y, const float* x, const float* gamma, const float* beta,
         size_t cols, float epsilon) {
  const float n = static_cast<float>(cols);
  float sum = 0.0f;
  for (size_t j = 0; j < cols; ++j) sum += x[j];
  const float mean = sum / n;
  float squares = 0.0f;
  for (size_t j = 0; j < cols; ++j) {
    const float d = x[j] - mean;
    squares += d * d;
  }
  kernel(y, x, gamma, beta, cols, mean, std::sqrt(squares / n + epsilon));
}

}  // namespace

void LayerNorm(float* out, const float* in, const float* gamma, const float* beta, size_t rows,
               size_t cols, float epsilon) {
  if (out == nullptr || in == nullptr || gamma == nullptr || beta == nullptr || rows == 0 ||
      cols == 0) {
    return;
  }
  const RowKernel kernel = Traced(RowFor(cols), __func__).layer_norm_row;
  RunSplitIf(rows * cols >= 65536 && rows >= 2, static_cast<int>(rows), [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      Row(kernel, out + r * cols, in + r * cols, gamma, beta, cols, epsilon);
    }
  });
}

}  // namespace tavix::detail::kernels
