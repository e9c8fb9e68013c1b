// Gray-image resizing behind tavix_img_resize_u8: the whole-factor box average, the general area
// average and the 11-bit fixed-point bilinear (with its area-mode weights for enlarging), after
// the flag-selected variants of resize_fixed.h. Every output byte is fixed by the arithmetic in
// the source files.
#pragma once

#include <cstdint>

namespace tavix::detail {

// The export's result: 0 done, -1 bad arguments, -2 unknown interpolation.
int ResizeGray(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int interpolation,
               int flags);

}  // namespace tavix::detail
