// Binarisation of the detector's probability map with the optional 2 x 2 dilation. A pixel is
// foreground when the threshold is less than its probability, so NaN is background.
#pragma once

#include <cstdint>

namespace tavix::detail::kernels {

// mask: height rows of width bytes, 1 foreground, 0 background. With dilate, a pixel becomes
// foreground when it, its left, upper or upper-left neighbour is.
void BuildDetectorMask(uint8_t* mask, const float* prob, int height, int width, float thresh,
                       bool dilate);

}  // namespace tavix::detail::kernels
