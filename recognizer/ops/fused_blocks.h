// Fused blocks of several convolutions or of a normalisation, each run by one operator: layer
// normalisation, the expand-GELU-project residual block with and without its depthwise stage,
// the depthwise-pointwise pair, the pointwise-depthwise pair and the detector stem's pooled
// concatenation. Each checks its tensors before it writes, and where its one-pass kernel
// declines it computes what the separate operators would.
#pragma once

#include <vector>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor FusedLayerNormOp(const Node& node, const std::vector<const Tensor*>& inputs);
Tensor FusedExpandGeluProjectAddOp(const Node& node, const std::vector<const Tensor*>& inputs);
Tensor FusedDepthwiseExpandGeluProjectAddOp(const Node& node,
                                            const std::vector<const Tensor*>& inputs);

// activation: 0 none, 1 GELU, 2 HardSwish, 3 ReLU.
Tensor FusedDepthwisePointwiseConvOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                     Backend backend, bool constant_weights, int activation);
// relu?(1x1 conv) then a 3x3 stride-1 pad-1 depthwise conv.
Tensor FusedPointwiseDepthwiseConvOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                     bool relu, Backend backend, bool constant_weights);
// Per image: the 2x2 same-size max pool of input 0, then ReLU(2x2 conv of input 1).
Tensor FusedConvMaxPoolConcatOp(const Node& node, const std::vector<const Tensor*>& inputs);

}  // namespace tavix::detail
