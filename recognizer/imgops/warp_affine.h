// The affine warp behind tavix_img_warp_affine and the rotation matrix behind
// tavix_img_rotation_matrix. Every output value is fixed by the arithmetic in the source file,
// including where fused and separate multiply-adds are used.
#pragma once

#include <cstdint>
#include <optional>

namespace tavix::detail {

// The column block length: `unroll` when above 0, else the switch value when it is a positive
// number, else the processor default (16 with AVX2 and FMA, 8 without). A switch of 0, a negative
// value or text without a number keeps the default, since the kernels divide by it.
int WarpUnroll(int unroll, std::optional<long> switch_value, bool avx2_fma);

struct WarpVariant;

int WarpAffine(const void* src, int sw, int sh, void* dst, int dw, int dh, const double m[6],
               int is_float, int border_mode, double border_value, int unroll, int mode_bits);
// The same on the given row kernels, for the walk of their table.
int WarpAffine(const WarpVariant& row, const void* src, int sw, int sh, void* dst, int dw, int dh,
               const double m[6], int is_float, int border_mode, double border_value, int unroll,
               int mode_bits);

int RotationMatrix(double cx, double cy, double angle_deg, double scale, int flag, double out[6]);

}  // namespace tavix::detail
