// Transposed convolutions: "ConvTranspose" with an activation code (0 none, 1 ReLU, 2 sigmoid)
// and the two fused 2x2 stride-2 upsampling forms.
#pragma once

#include <vector>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor ConvTransposeOp(const Node& node, const std::vector<const Tensor*>& inputs, Backend backend,
                       bool constant_weights, int activation);
Tensor FusedConvTranspose2x2AddOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                  Backend backend, bool constant_weights);
Tensor FusedConvTransposeChainOp(const Node& node, const std::vector<const Tensor*>& inputs);

}  // namespace tavix::detail
