// "Reshape" and "ReduceMean".
#pragma once

#include <vector>

#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor ReshapeOp(const Tensor& data, const Tensor& shape);
Tensor ReduceMeanOp(const Node& node, const std::vector<const Tensor*>& inputs);

}  // namespace tavix::detail
