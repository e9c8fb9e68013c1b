// The convolution operator ("Conv" and the fused convolutions that differ only in activation).
#pragma once

#include <vector>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

// relu_applied (may be null) reports whether the chosen path fused the ReLU; every 1x1 path
// fuses it and reports it.
Tensor ConvOp(const Node& node, const std::vector<const Tensor*>& inputs, bool relu, bool sigmoid,
              bool hard_sigmoid, float alpha, float beta, bool* relu_applied, Backend backend,
              bool constant_weights, bool swish, bool hard_swish, bool gelu);

}  // namespace tavix::detail
