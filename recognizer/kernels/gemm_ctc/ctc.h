// Top-1 class per time step for greedy CTC decoding. Step rule: the class is the first index of
// the row's largest score (a NaN score is never chosen); where it is neither the blank (0) nor
// the previous step's class of the same sequence, its probability is 1 / sum exp(x - max), else 0.
#pragma once

#include <cstddef>

namespace tavix::detail::kernels {

// rows of V logits in sequences of T rows; rows beyond the last whole sequence are untouched.
void CtcTop1(int* classes, float* probs, const float* logits, size_t rows, int T, int V);

// The same rule on logits = A (rows x K) * W (K x V) + bias, without keeping the logit matrix.
void GemmCtcTop1(int* classes, float* probs, const float* A, const float* W, const float* bias,
                 int rows, int K, int V, int T);

// One row: writes classes[row] and probs[row] and returns the chosen class.
int CtcTop1Row(int* classes, float* probs, int row, int previous, const float* scores, int V);

}  // namespace tavix::detail::kernels
