// The row kernels of the affine warp, shared by the portable translation unit and the AVX2 one.
// Both forms give the same bytes: the AVX2 form computes the main columns eight at a time with
// the processor's fused multiply-add and leaves the tail columns to the portable code.
#pragma once

#include <cstdint>
#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail {

// The destination-to-source matrix, already in single precision.
struct WarpInverse {
  float a11, a12, b1, a21, a22, b2;
};

struct WarpJob {
  const void* src;
  int sw, sh;
  void* dst;
  int dw, dh;
  WarpInverse inv;
  bool replicate;
  bool is_float;
  float border;  // in 8-bit mode already rounded and clamped to a byte value
  int unroll;    // at least 1
  int mode_bits;
};

// Both forms limit each source coordinate to [-2, side + 1] before it becomes an integer.
// Beyond those limits every tap is outside (or, replicated, the same edge pixel), so the result
// is unchanged; a NaN takes the lower limit and so counts as outside.

// Portable rows [y_begin, y_end).
void WarpRowsPortable(const WarpJob& job, int y_begin, int y_end);

// Portable columns [x_begin, dw) of row y, all of which must be tail columns; the AVX2 rows call
// it for their tails.
void WarpTailPortable(const WarpJob& job, int y, int x_begin);

// AVX2 and FMA rows; only call when the processor has both.
void WarpRowsAvx2(const WarpJob& job, int y_begin, int y_end);

// The row kernels as one variant table, the portable rows first and the widest last. The warp
// runs the widest row the processor runs unless DIRUV_IMG_NO_AVX2 is set (read on every call,
// so one process can compare the rows); DIRUV_FORCE_ISA does not narrow it. The warp's tests
// walk every row against the portable one, and the image benchmark measures every row.
struct WarpVariant {
  const char* name;
  kernels::Isa isa;
  bool (*supported)();
  void (*rows)(const WarpJob& job, int y_begin, int y_end);
};

std::span<const WarpVariant> WarpVariants();
// The row the warp takes: the widest supported one, or the portable one when img_no_avx2.
const WarpVariant& WarpVariantFor(bool img_no_avx2);

}  // namespace tavix::detail
