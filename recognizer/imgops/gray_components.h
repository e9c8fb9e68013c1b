// RGB to gray conversion and 4-connected component labelling of gray masks (exact integer
// arithmetic), behind tavix_img_rgb2gray and tavix_img_cc4.
#pragma once

#include <cstdint>

namespace tavix::detail {

void RgbToGray(const uint8_t* rgb, int width, int height, int stride, uint8_t* gray);

// Labels the nonzero regions (0 is the background) in the raster order of their first pixels and
// writes min(max_stats, count) records of left, top, width, height, pixel count. Returns the
// label count including the background.
int LabelComponents4(const uint8_t* img, int width, int height, int32_t* labels, int32_t* stats,
                     int max_stats);

}  // namespace tavix::detail
