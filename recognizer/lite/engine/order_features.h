// The 16 features of each line piece that the reading-order net reads: the box
// relative to the page, its size relative to the median line height, and six properties of its
// text.
#pragma once

#include <string>
#include <vector>

#include "recognizer/lite/engine/reading_order.h"

namespace tavix::vesk {

// n x 16 floats, row i for piece i.
std::vector<float> OrderFeatures(const std::vector<PieceBox>& boxes, int width, int height,
                                 const std::vector<std::string>& texts);

// The single-precision logarithm of the features: a rational approximation with fused
// multiply-adds when the processor has AVX-512F or AVX2 with FMA, the C library's otherwise.
float FastLog(float x);
bool FastLogAvailable();
// The rational approximation itself, whatever the processor.
float FastLogRational(float x);

}  // namespace tavix::vesk
