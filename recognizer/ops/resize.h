// "Resize" of the two spatial axes of NCHW tensors and the fused nearest doubling plus skip add.
#pragma once

#include <vector>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor ResizeOp(const Node& node, const std::vector<const Tensor*>& inputs);
Tensor FusedNearestResizeAddOp(const Node& node, const std::vector<const Tensor*>& inputs,
                               Backend backend);

}  // namespace tavix::detail
