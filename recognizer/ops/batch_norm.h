// Per-channel normalisation of NCHW tensors: "BatchNormalization" and its fused forms. The Into
// forms write into a tensor the caller supplies (which may be X itself) and leave it unchanged
// when a check fails.
#pragma once

#include <vector>

#include "recognizer/model/graph.h"

namespace tavix::detail {

void BatchNormCoefficients(const Node& node, const std::vector<const Tensor*>& inputs,
                           std::vector<float>& scale, std::vector<float>& shift);
// The same for a normalisation of C channels whose input is not computed yet (inputs[0] unread).
void BatchNormCoefficients(const Node& node, const std::vector<const Tensor*>& inputs, int C,
                           std::vector<float>& scale, std::vector<float>& shift);

Tensor BatchNormalizationOp(const Node& node, const std::vector<const Tensor*>& inputs);
void BatchNormalizationInto(const Node& node, const std::vector<const Tensor*>& inputs,
                            Tensor& out);
Tensor FusedBatchNormGeluOp(const Node& node, const std::vector<const Tensor*>& inputs);
void FusedBatchNormGeluInto(const Node& node, const std::vector<const Tensor*>& inputs,
                            Tensor& out);
Tensor FusedBatchNormSwishOp(const Node& node, const std::vector<const Tensor*>& inputs);
void FusedBatchNormSwishInto(const Node& node, const std::vector<const Tensor*>& inputs,
                             Tensor& out);
Tensor FusedBatchNormSwishAddOp(const Node& node, const std::vector<const Tensor*>& inputs);
void FusedBatchNormSwishAddInto(const Node& node, const std::vector<const Tensor*>& inputs,
                                Tensor& out);

// "FusedBatchNormHardSwish": folded scale and shift (inputs 1 and 2), then HardSwish.
Tensor FusedBatchNormHardSwishOp(const Node& node, const std::vector<const Tensor*>& inputs);

}  // namespace tavix::detail
