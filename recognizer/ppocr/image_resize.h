// The bilinear resizer behind every network input of the pipeline and the exported resize
// function: an exact 2 x 2 average for halving, otherwise 11-bit fixed point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix::detail {

void ResizeRgbLinear(const uint8_t* src, int src_width, int src_height, size_t src_stride,
                     int channels, uint8_t* dst, int dst_width, int dst_height, size_t dst_stride);

}  // namespace tavix::detail
