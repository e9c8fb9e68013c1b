// "MaxPool", "AveragePool" and "GlobalAveragePool" on NCHW tensors.
#pragma once

#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor PoolOp(const Node& node, const Tensor& X, bool average);
Tensor GlobalAveragePoolOp(const Tensor& X);

}  // namespace tavix::detail
