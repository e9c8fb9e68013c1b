// The squeeze-excitation gate and the query-key-value split of attention blocks.
#pragma once

#include <vector>

#include "recognizer/model/graph.h"

namespace tavix::detail {

// Applies the gate in place to dst, which holds x's values on entry.
void FusedSEGateMulOp(const Node& node, const std::vector<const Tensor*>& inputs, Tensor& dst);

// X [B, N, 3, H, D] into the three parts [B, H, N, D].
std::vector<Tensor> FusedQkvSplitOp(const Node& node, const Tensor& input);
Tensor FusedQkvSliceOp(const Node& node, const Tensor& input);

}  // namespace tavix::detail
