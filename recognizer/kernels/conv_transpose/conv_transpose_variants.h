// The variants of the transposed convolution kernels, one table from plainest to widest. The
// drivers of conv_transpose.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

struct ConvTransposeVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*conv_transpose2x2)(float* out, const float* in, const float* weight, const float* bias,
                            int C, int M, int H, int W, int activation);
  void (*conv_transpose2x2_batch)(float* out, const float* in, const float* weight,
                                  const float* bias, int N, int C, int M, int H, int W,
                                  int activation);
  void (*conv_transpose2x2_chain)(float* out, const float* in, const float* W1, const float* B1,
                                  const float* W2, const float* B2, int C, int C1, int C2, int H,
                                  int W);
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const ConvTransposeVariant> ConvTransposeVariants();
// The row the drivers use, chosen once per process.
const ConvTransposeVariant& ChosenConvTransposeVariant();

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void ConvTranspose2x2Scalar(float* out, const float* in, const float* weight, const float* bias,
                            int C, int M, int H, int W, int activation);
void ConvTranspose2x2BatchScalar(float* out, const float* in, const float* weight,
                                 const float* bias, int N, int C, int M, int H, int W,
                                 int activation);
void ConvTranspose2x2ChainScalar(float* out, const float* in, const float* W1, const float* B1,
                                 const float* W2, const float* B2, int C, int C1, int C2, int H,
                                 int W);

}  // namespace tavix::detail::kernels
