// The detector's output maps to text-line boxes. Plane 0 holds text logits on a grid at half the
// input resolution, planes 1 and 2 the distances from each cell's centre row up to the top and
// down to the bottom of its line. Text cells form 4-connected components; each component of at
// least two cells becomes a box spanning its columns (widened by 15% of the line height) and
// the mean predicted top and bottom.
#pragma once

#include <vector>

#include "recognizer/lite/engine/det_box.h"

namespace tavix::vesk {

// Throws std::runtime_error("vesk det: ...") when out holds fewer than three planes.
std::vector<DetBox> DetMapToBoxes(const std::vector<float>& out, int out_channels, int out_height,
                                  int out_width);

// The exponential the probabilities use: the fast float form on processors with AVX2 and FMA
// or AVX-512 F, else the C library's in double. Exposed for tests.
float DetBoxExpFast(float z);
float DetBoxExp(float z);

}  // namespace tavix::vesk
