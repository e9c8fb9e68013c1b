// The row kernels of the affine warp, shared by the portable translation unit and the AVX2 one.
// Both forms give the same bytes: the AVX2 form computes the main columns eight at a time with
// the processor's fused multiply-add and leaves the tail columns to the portable code.
#pragma once

#include <cstdint>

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

}  // namespace tavix::detail
