// A second implementation of the gray resize and the affine warp, for the differential test only.
// It is written per output pixel, straight from the arithmetic the operations promise, with no
// tables, row buffers, threads or vector code, so that a slip in the production paths' tables,
// buffer reuse or row splitting shows up as a byte that differs.
#pragma once

#include <cstdint>
#include <vector>

namespace tavix::reference {

// Same contract as tavix_img_resize_u8; dst is resized to dw * dh when the status is 0.
int ResizeU8(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int dw,
             int dh, int interpolation, int flags);

// Same contract as tavix_img_warp_affine for one sample type; unroll must be at least 1 here and
// mode_bits at least 0 (the caller resolves the defaults).
void WarpU8(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int dw,
            int dh, const double m[6], int border_mode, double border_value, int unroll,
            int mode_bits);
void WarpFloat(const std::vector<float>& src, int sw, int sh, std::vector<float>& dst, int dw,
               int dh, const double m[6], int border_mode, double border_value, int unroll,
               int mode_bits);

}  // namespace tavix::reference
