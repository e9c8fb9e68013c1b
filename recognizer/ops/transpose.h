// "Transpose" with block paths for the permutations the recognition networks use most.
#pragma once

#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor TransposeOp(const Node& node, const Tensor& input);

}  // namespace tavix::detail
