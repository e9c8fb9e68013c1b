// Small tests shared by the clean-up passes.
#pragma once

#include <string>
#include <unordered_set>

#include "recognizer/model/graph.h"

namespace tavix::detail {

inline std::unordered_set<std::string> OutputSet(const Graph& graph) {
  return {graph.outputs.begin(), graph.outputs.end()};
}

inline bool IsOneToOne(const Node& node, const char* op_type) {
  return node.op_type == op_type && node.inputs.size() == 1 && node.outputs.size() == 1;
}

}  // namespace tavix::detail
