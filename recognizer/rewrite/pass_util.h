// Small tests shared by the clean-up passes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "recognizer/model/graph.h"

namespace tavix::detail {

inline std::unordered_set<std::string> OutputSet(const Graph& graph) {
  return {graph.outputs.begin(), graph.outputs.end()};
}

inline bool IsOneToOne(const Node& node, const char* op_type) {
  return node.op_type == op_type && node.inputs.size() == 1 && node.outputs.size() == 1;
}

// Transposing by `first` and then by `second` gives back the input.
inline bool PermsCancel(const std::vector<int64_t>& first, const std::vector<int64_t>& second) {
  if (first.size() != second.size()) return false;
  const auto length = static_cast<int64_t>(first.size());
  for (int64_t k = 0; k < length; ++k) {
    const int64_t index = second[static_cast<size_t>(k)];
    if (index < 0 || index >= length || first[static_cast<size_t>(index)] != k) return false;
  }
  return true;
}

}  // namespace tavix::detail
