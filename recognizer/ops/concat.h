// "Concat" and the convolutions that read a channel concatenation from separate tensors.
#pragma once

#include <vector>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor ConcatOp(const Node& node, const std::vector<const Tensor*>& inputs);
// Grows `first` (input 0) in place; false leaves everything untouched and the caller runs
// ConcatOp.
bool ConcatInPlace(const Node& node, const std::vector<const Tensor*>& inputs, Tensor& first);
Tensor FusedConcatConvOp(const Node& node, const std::vector<const Tensor*>& inputs, bool relu,
                         Backend backend, bool constant_weights);
// Source 0 max-pooled (2x2, stride 1, same size) and convolved with the other sources as one
// channel concatenation that is never built.
Tensor FusedMaxPoolConcatConvOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                bool relu, Backend backend, bool constant_weights);
// Input 0 max-pooled, then concatenated with inputs 1... ; the two 2x2 stride-1 windows write
// straight into the output, any other pooling runs PoolOp and ConcatOp.
Tensor FusedMaxPoolConcatOp(const Node& node, const std::vector<const Tensor*>& inputs);
Tensor FusedConcatConvDualTransposeOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                      Backend backend, bool constant_weights);

}  // namespace tavix::detail
