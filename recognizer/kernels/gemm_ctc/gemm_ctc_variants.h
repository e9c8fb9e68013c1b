// The variants of the matrix product and CTC top-1 kernels, one table from plainest to widest. The
// drivers of gemm.h and ctc.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/gemm_ctc/ctc.h"
#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

struct GemmCtcVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*gemm)(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
  void (*gemm_accumulate)(float* C, const float* A, const float* B, int M, int N, int K);
  void (*ctc_top1)(int* classes, float* probs, const float* logits, size_t rows, int T, int V);
  void (*gemm_ctc_top1)(int* classes, float* probs, const float* A, const float* W,
                        const float* bias, int rows, int K, int V, int T);
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const GemmCtcVariant> GemmCtcVariants();
// The row the drivers use, chosen once per process.
const GemmCtcVariant& ChosenGemmCtcVariant();

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void GemmScalar(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
void GemmAccumulateScalar(float* C, const float* A, const float* B, int M, int N, int K);
void CtcTop1Scalar(int* classes, float* probs, const float* logits, size_t rows, int T, int V);
void GemmCtcTop1Scalar(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T);

}  // namespace tavix::detail::kernels
