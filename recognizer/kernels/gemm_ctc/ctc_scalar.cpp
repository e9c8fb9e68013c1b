/*
 * Applies the greedy step rule row by row: an argmax, then a softmax probability only where a new
 * non-blank class starts. RunCtcTop1 hands each row's class to the next, so the rows of one
 * sequence run in order while whole sequences may be split over threads.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {

int ScalarArgmaxRow(const float* x, int n) {
  if (x == nullptr || n <= 0) return -1;
  int best = 0;
  for (int j = 1; j < n; ++j) {
    // Strictly greater, so a tie keeps the earlier index: {1, 3, 3} gives 1.
    if (x[j] > x[best]) best = j;
  }
  return best;
}

int CtcTop1RowWith(ArgmaxRow argmax, ExpSumRow exp_sum, int* classes, float* probs, int row,
                   int previous, const float* scores, int V) {
  const int best = V < 2 ? 0 : argmax(scores, V);
  classes[row] = best;
  if (best != 0 && best != previous) {
    // Subtracting the maximum keeps the exponents at or below 0, so exp cannot overflow: scores
    // {0, 2, 1} give 1 / (0.135 + 1 + 0.368), about 0.665.
    const float m = scores[best];
    float s = 0.0f;
    if (exp_sum != nullptr && V >= 16) {
      s = exp_sum(scores, V, m);
    } else {
      for (int j = 0; j < V; ++j) s += std::exp(scores[j] - m);
    }
    probs[row] = 1.0f / s;
  } else {
    probs[row] = 0.0f;
  }
  return best;
}

ExpSumRow CtcTop1RowExpSum(const GemmCtcVariant& row) {
  static const bool vector_sum = SwitchOptOut(switches::kDisableAvx512CtcSoftmax);
  if (row.exp_sum == nullptr) return nullptr;
  TraceVariant("CtcTop1Row", vector_sum ? "vector exp-sum" : "scalar exp-sum");
  return vector_sum ? row.exp_sum : nullptr;
}

int CtcTop1Row(int* classes, float* probs, int row, int previous, const float* scores, int V) {
  const GemmCtcVariant& chosen = ChosenGemmCtcVariant();
  return CtcTop1RowWith(chosen.argmax, CtcTop1RowExpSum(chosen), classes, probs, row, previous,
                        scores, V);
}

void RunCtcTop1(ArgmaxRow argmax, int* classes, float* probs, const float* logits, size_t rows,
                int T, int V) {
  if (classes == nullptr || probs == nullptr || logits == nullptr || T <= 0 || V <= 0) return;
  const size_t sequences = rows / static_cast<size_t>(T);
  // Two sequences of 40 rows with V = 1000 make 80000 values, enough to split.
  const bool parallel = sequences >= 2 && static_cast<uint64_t>(V) * rows >= 65536;
  RunSplitIf(parallel, static_cast<int>(sequences), [&](int begin, int end) {
    for (int s = begin; s < end; ++s) {
      // No class is -1, so a sequence's first step never counts as a repeat, whichever thread runs
      // it.
      int previous = -1;
      for (int t = 0; t < T; ++t) {
        const size_t row = static_cast<size_t>(s) * T + t;
        // The null exp_sum selects the std::exp loop for every argmax passed in.
        previous = CtcTop1RowWith(argmax, nullptr, classes, probs, static_cast<int>(row), previous,
                                  logits + row * static_cast<size_t>(V), V);
      }
    }
  });
}

void CtcTop1Scalar(int* classes, float* probs, const float* logits, size_t rows, int T, int V) {
  RunCtcTop1(&ScalarArgmaxRow, classes, probs, logits, rows, T, V);
}

}  // namespace tavix::detail::kernels
