// The 1x1 weights of a loaded model in the panels the vector rows' 1x1 kernel broadcasts from:
// per panel of six output channels, the six weights of each input channel side by side, so that
// one run of memory feeds a tile's broadcasts rather than six rows a whole filter apart.
#pragma once

#include <memory>
#include <vector>

#include "recognizer/kernels/convolution/convolution_vector.h"

namespace tavix::detail::kernels {

// The packing of weight [M x K]: panel b holds, for input channel k, the weights of output
// channels 6b to 6b + 5 at (b * K + k) * 6 (zeros past channel M - 1). Kept per weight tensor for
// as long as the weights' owner holds them (their generation, weight_owners.h); null for weights
// no owner holds, which are read where they lie (packing them at every call costs more than it
// saves).
std::shared_ptr<const std::vector<float>> PackedPointwiseWeights(const float* weight, int M, int K);

}  // namespace tavix::detail::kernels
