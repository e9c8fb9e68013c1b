#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail::kernels {

int ScalarArgmaxRow(const float* x, int n) {
  if (x == nullptr || n <= 0) return -1;
  int best = 0;
  for (int j = 1; j < n; ++j) {
    if (x[j] > x[best]) best = j;
  }
  return best;
}

int CtcTop1RowWith(ArgmaxRow argmax, int* classes, float* probs, int row, int previous,
                   const float* scores, int V) {
  const int best = V < 2 ? 0 : argmax(scores, V);
  classes[row] = best;
  if (best != 0 && best != previous) {
    const float m = scores[best];
    float s = 0.0f;
    for (int j = 0; j < V; ++j) s += std::exp(scores[j] - m);
    probs[row] = 1.0f / s;
  } else {
    probs[row] = 0.0f;
  }
  return best;
}

int CtcTop1Row(int* classes, float* probs, int row, int previous, const float* scores, int V) {
  return CtcTop1RowWith(&ScalarArgmaxRow, classes, probs, row, previous, scores, V);
}

void RunCtcTop1(ArgmaxRow argmax, int* classes, float* probs, const float* logits, size_t rows,
                int T, int V) {
  if (classes == nullptr || probs == nullptr || logits == nullptr || T <= 0 || V <= 0) return;
  const size_t sequences = rows / static_cast<size_t>(T);
  const bool parallel = sequences >= 2 && static_cast<uint64_t>(V) * rows >= 65536;
  RunSplitIf(parallel, static_cast<int>(sequences), [&](int begin, int end) {
    for (int s = begin; s < end; ++s) {
      int previous = -1;
      for (int t = 0; t < T; ++t) {
        const size_t row = static_cast<size_t>(s) * T + t;
        previous = CtcTop1RowWith(argmax, classes, probs, static_cast<int>(row), previous,
                                  logits + row * static_cast<size_t>(V), V);
      }
    }
  });
}

void RunGemmCtcTop1(GemmRows gemm, ArgmaxRow argmax, int* classes, float* probs, const float* A,
                    const float* W, const float* bias, int rows, int K, int V, int T) {
  if (classes == nullptr || probs == nullptr || A == nullptr || W == nullptr || rows <= 0 ||
      K <= 0 || V <= 0 || T <= 0) {
    return;
  }
  const int sequences = rows / T;
  const int tile = K >= 384 && V >= 1024 ? 32 : (V >= 2048 && K >= 64 ? 8 : 4);
  const uint64_t work = static_cast<uint64_t>(rows) * V;
  const bool parallel = sequences >= 2 && work >= 65536;
  RunSplitIf(parallel, sequences, [&](int begin, int end) {
    std::vector<float> scores(static_cast<size_t>(tile) * V);
    for (int s = begin; s < end; ++s) {
      int previous = -1;
      const float* a_s = A + static_cast<size_t>(s) * T * K;
      for (int r0 = 0; r0 < T; r0 += tile) {
        const int n = std::min(tile, T - r0);
        gemm(scores.data(), a_s + static_cast<size_t>(r0) * K, W, bias, 0, n, V, K);
        for (int r = 0; r < n; ++r) {
          previous = CtcTop1RowWith(argmax, classes, probs, s * T + r0 + r, previous,
                                    scores.data() + static_cast<size_t>(r) * V, V);
        }
      }
    }
  });
}

void CtcTop1Scalar(int* classes, float* probs, const float* logits, size_t rows, int T, int V) {
  RunCtcTop1(&ScalarArgmaxRow, classes, probs, logits, rows, T, V);
}

void GemmCtcTop1Scalar(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T) {
  RunGemmCtcTop1(&ScalarGemmRows, &ScalarArgmaxRow, classes, probs, A, W, bias, rows, K, V, T);
}

}  // namespace tavix::detail::kernels
