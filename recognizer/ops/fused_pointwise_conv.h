// 1x1 convolutions fused with a residual add and an activation ("FusedPointwiseConvAdd",
// "FusedPointwiseConvAddRelu", "FusedPointwiseConvAddSwish") or with HardSwish alone
// ("FusedConvHardSwish"). A node that is not a plain NCHW pointwise convolution with a residual
// of the output's shape runs as ConvOp followed by the remaining steps.
#pragma once

#include <vector>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor FusedPointwiseConvAddOp(const Node& node, const std::vector<const Tensor*>& inputs,
                               Backend backend, bool constant_weights);
Tensor FusedPointwiseConvAddReluOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                   Backend backend, bool constant_weights);
Tensor FusedPointwiseConvAddSwishOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                    Backend backend, bool constant_weights);
Tensor FusedConvHardSwishOp(const Node& node, const std::vector<const Tensor*>& inputs,
                            Backend backend, bool constant_weights);

// True for a group-1, unpadded, stride-1, undilated 1x1 convolution of a rank-4 X whose channel
// count W expects, both tensors consistent with their shapes.
bool IsPlainPointwise(const Node& node, const Tensor& X, const Tensor& W);

}  // namespace tavix::detail
