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
Tensor FusedConcatConvDualTransposeOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                      Backend backend, bool constant_weights);

}  // namespace tavix::detail
