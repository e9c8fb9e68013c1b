/*
 * Rewrites a graph in place by value name, since nodes are linked through nothing but the strings
 * they read and write. Folding a transpose pair leaves an Identity that the identity pass can then
 * remove, and the initializer sweep looks at the nodes present when it runs, so it finds more
 * after the other two. Node order is kept throughout.
 */
#include "recognizer/model/cleanup_passes.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavix::detail {
namespace {

std::unordered_set<std::string> OutputSet(const Graph& graph) {
  return {graph.outputs.begin(), graph.outputs.end()};
}

// Output axis k of the pair comes from source axis first[second[k]], so the pair cancels when that
// is k for each k. For first {0,2,3,1} and second {0,3,1,2}, k = 1 gives second[1] = 3 and
// first[3] = 1. The range check keeps a negative or too large entry from indexing outside first.
bool PermsCancel(const std::vector<int64_t>& first, const std::vector<int64_t>& second) {
  if (first.size() != second.size()) return false;
  const auto length = static_cast<int64_t>(first.size());
  for (int64_t k = 0; k < length; ++k) {
    const int64_t index = second[static_cast<size_t>(k)];
    if (index < 0 || index >= length || first[static_cast<size_t>(index)] != k) return false;
  }
  return true;
}

bool IsOneToOne(const Node& node, const char* op_type) {
  return node.op_type == op_type && node.inputs.size() == 1 && node.outputs.size() == 1;
}

}  // namespace

void EliminateIdentities(Graph& graph) {
  const auto outputs = OutputSet(graph);
  std::unordered_map<std::string, std::string> alias;
  std::vector<Node> kept;
  kept.reserve(graph.nodes.size());
  for (Node& node : graph.nodes) {
    for (std::string& input : node.inputs) {
      if (input.empty()) continue;
      std::vector<std::string*> passed;
      std::string* current = &input;
      for (auto it = alias.find(*current); it != alias.end(); it = alias.find(*current)) {
        passed.push_back(&it->second);
        current = &it->second;
      }
      const std::string final_name = *current;
      // Every name on the way now points straight at the end: later lookups take one step.
      for (std::string* entry : passed) *entry = final_name;
      input = final_name;
    }
    // An exported name must still have a node that makes it, so such an Identity is kept. Its
    // input was already resolved above, so chained aliases lead to the real source.
    if (IsOneToOne(node, "Identity") && !node.inputs[0].empty() &&
        !outputs.contains(node.outputs[0])) {
      alias[node.outputs[0]] = node.inputs[0];
      continue;
    }
    kept.push_back(std::move(node));
  }
  graph.nodes = std::move(kept);
}

void FoldInverseTransposes(Graph& graph) {
  const auto outputs = OutputSet(graph);
  std::unordered_map<std::string, size_t> uses;
  for (const Node& node : graph.nodes) {
    for (const std::string& input : node.inputs) {
      if (!input.empty()) ++uses[input];
    }
  }
  std::vector<Node> result;
  result.reserve(graph.nodes.size());
  const size_t count = graph.nodes.size();
  for (size_t i = 0; i < count;) {
    const Node& a = graph.nodes[i];
    if (i + 1 < count && IsOneToOne(a, "Transpose")) {
      const Node& b = graph.nodes[i + 1];
      const std::string& middle = a.outputs[0];
      const bool private_value = uses[middle] == 1 && !outputs.contains(middle);
      // Attr answers an empty list for an absent perm, while ONNX then means reversed axes; hence
      // both must be present.
      if (private_value && IsOneToOne(b, "Transpose") && b.inputs[0] == middle &&
          a.attributes.contains("perm") && b.attributes.contains("perm") &&
          PermsCancel(a.Attr("perm").ints, b.Attr("perm").ints)) {
        Node identity;
        identity.op_type = "Identity";
        identity.name = "fused_transpose_inverse";
        identity.inputs = a.inputs;
        // Taking b's output name leaves all later readers valid without renaming.
        identity.outputs = b.outputs;
        result.push_back(std::move(identity));
        i += 2;
        continue;
      }
    }
    result.push_back(a);
    ++i;
  }
  graph.nodes = std::move(result);
}

void DropUnusedInitializers(Graph& graph) {
  std::unordered_set<std::string> used(graph.inputs.begin(), graph.inputs.end());
  used.insert(graph.outputs.begin(), graph.outputs.end());
  for (const Node& node : graph.nodes) {
    for (const std::string& input : node.inputs) {
      if (!input.empty()) used.insert(input);
    }
  }
  std::erase_if(graph.initializers,
                [&used](const auto& entry) { return !used.contains(entry.first); });
}

}  // namespace tavix::detail
