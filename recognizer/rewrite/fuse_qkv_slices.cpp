// An attention block's split of its combined query-key-value projection: a Transpose with perm
// [2, 0, 3, 1, 4] and three Slice + Squeeze pairs cutting parts 0, 1 and 2 off axis 0 become one
// "FusedQkvSplit". The slices are found through their reader lists, not by adjacency, and the
// node list is rebuilt in a second phase.
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// The input is what the Transpose read; outputs[k] is the Squeeze result of part k, whatever order
// the slices have in the node list.
struct Split {
  std::string input;
  std::array<std::string, 3> outputs;
};

// The one value of a one-element initializer, truncated; false otherwise.
bool OneValue(const Graph& g, const std::string& name, int64_t* value) {
  auto it = g.initializers.find(name);
  if (it == g.initializers.end() || it->second.data.size() != 1) return false;
  *value = static_cast<int64_t>(it->second.data[0]);
  return true;
}

// Optional slice input `index` (axes, steps): used only when present as an initializer.
bool OptionalValue(const Graph& g, const Node& slice, size_t index, int64_t fallback,
                   int64_t* value) {
  *value = fallback;
  if (slice.inputs.size() <= index || slice.inputs[index].empty() ||
      !g.initializers.contains(slice.inputs[index])) {
    return true;
  }
  // An initializer with more or fewer than one element fails the match and does not fall back.
  return OneValue(g, slice.inputs[index], value);
}

}  // namespace

void FuseQkvSlices(Graph& graph) {
  if (kernels::SwitchPresent(kernels::switches::kDisableQkvSliceFusion)) return;
  // This refers to the live node list. The positions collected below index it, so the list must
  // stay unchanged until the rebuilt one is assigned at the end.
  const std::vector<Node>& nodes = graph.nodes;
  std::unordered_map<std::string, std::vector<size_t>> readers;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // A node that reads a value twice is entered twice, so the sizes count reads and not nodes.
    for (const std::string& in : nodes[i].inputs) readers[in].push_back(i);
  }
  const std::unordered_set<std::string> outputs(graph.outputs.begin(), graph.outputs.end());
  std::unordered_set<size_t> removed;
  std::unordered_map<size_t, Split> replaced;
  for (size_t t = 0; t < nodes.size(); ++t) {
    const Node& tr = nodes[t];
    // With this perm an input of [2, 10, 3, 4, 16] becomes [3, 2, 4, 10, 16], which puts the three
    // parts on axis 0.
    if (tr.op_type != "Transpose" || tr.inputs.size() != 1 || tr.outputs.size() != 1 ||
        outputs.contains(tr.outputs[0]) || readers[tr.inputs[0]].size() != 1 ||
        tr.AttrInts("perm", {}) != std::vector<int64_t>{2, 0, 3, 1, 4}) {
      continue;
    }
    // The lookups below may insert new keys, but references to the elements of an unordered_map
    // survive a rehash, so this one stays valid.
    const std::vector<size_t>& slices = readers[tr.outputs[0]];
    if (slices.size() != 3) continue;
    // Position of the slice for each part, -1 while open. Three readers and no slot filled twice
    // mean that parts 0, 1 and 2 are all present.
    std::array<long, 3> slot = {-1, -1, -1};
    bool ok = true;
    for (size_t at : slices) {
      const Node& s = nodes[at];
      int64_t start = 0, end = 0, axis = 0, step = 1;
      // The order of the tests matters: start is known to lie in 0 to 2 before it indexes slot.
      // Start 1 with end 2 is part 1; an open end given as a huge number is refused.
      ok = s.op_type == "Slice" && s.inputs.size() >= 3 && s.outputs.size() == 1 &&
           s.inputs[0] == tr.outputs[0] && !outputs.contains(s.outputs[0]) &&
           readers[s.outputs[0]].size() == 1 && OneValue(graph, s.inputs[1], &start) &&
           OneValue(graph, s.inputs[2], &end) && OptionalValue(graph, s, 3, 0, &axis) &&
           OptionalValue(graph, s, 4, 1, &step) && axis == 0 && step == 1 && start >= 0 &&
           start <= 2 && end == start + 1 && slot[start] < 0 && at + 1 < nodes.size();
      if (ok) {
        const Node& q = nodes[at + 1];
        ok = q.op_type == "Squeeze" && q.inputs.size() == 1 && q.inputs[0] == s.outputs[0] &&
             q.outputs.size() == 1 && q.AttrInts("axes", {}) == std::vector<int64_t>{0};
      }
      if (!ok) break;
      slot[start] = static_cast<long>(at);
    }
    if (!ok) continue;
    // Nothing is recorded before the whole block has matched, so a failed candidate leaves no
    // trace.
    removed.insert(t);
    // The fused node takes the place of the earliest slice, ahead of the readers of all three
    // results. With slices at 7, 3 and 5 it sits at 3, and nodes 4 to 8 go.
    size_t first = static_cast<size_t>(slot[0]);
    for (long at : slot) first = std::min(first, static_cast<size_t>(at));
    Split split{tr.inputs[0], {}};
    for (size_t k = 0; k < 3; ++k) {
      const size_t at = static_cast<size_t>(slot[k]);
      if (at != first) removed.insert(at);
      removed.insert(at + 1);
      split.outputs[k] = nodes[at + 1].outputs[0];
    }
    replaced.emplace(first, std::move(split));
  }
  if (removed.empty()) return;
  std::vector<Node> result;
  result.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (removed.contains(i)) continue;
    Node node = nodes[i];
    if (auto it = replaced.find(i); it != replaced.end()) {
      node.op_type = "FusedQkvSplit";
      node.name = node.name.empty() ? "fused_qkv_split" : node.name + "_qkv_split";
      node.inputs = {it->second.input};
      node.outputs = {it->second.outputs.begin(), it->second.outputs.end()};
    }
    result.push_back(std::move(node));
  }
  graph.nodes = std::move(result);
}

}  // namespace tavix::detail
