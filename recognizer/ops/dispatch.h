// The one entry from the graph executors into the operators: runs one node and returns its
// single output. An op type without an entry fails with "unsupported PP-OCRv6 operator <type>".
#pragma once

#include <vector>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"
#include "recognizer/ops/fused_misc.h"

namespace tavix::detail {

Tensor Execute(const Node& node, const std::vector<const Tensor*>& inputs, int opset,
               Backend backend, bool constant_weights);

}  // namespace tavix::detail
