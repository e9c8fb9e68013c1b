/*
 * Replaces two neighbouring Transposes that cancel with an Identity and copies the other nodes
 * unchanged. Uses are counted over the whole graph first, because the value between the two
 * disappears and so must have one reader and not be a graph output.
 */
#include <string>
#include <unordered_map>
#include <vector>

#include "recognizer/rewrite/pass_util.h"
#include "recognizer/rewrite/passes.h"

namespace tavix::detail {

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
      if (private_value && IsOneToOne(b, "Transpose") && b.inputs[0] == middle &&
          a.attributes.contains("perm") && b.attributes.contains("perm") &&
          PermsCancel(a.Attr("perm").ints, b.Attr("perm").ints)) {
        Node identity;
        identity.op_type = "Identity";
        identity.name = "fused_transpose_inverse";
        identity.inputs = a.inputs;
        // Keeping the second output's name means its readers, or the graph's output list, need no
        // change.
        identity.outputs = b.outputs;
        result.push_back(std::move(identity));
        // Both nodes are consumed; a pair with another node between them in the list is not found.
        i += 2;
        continue;
      }
    }
    result.push_back(a);
    ++i;
  }
  graph.nodes = std::move(result);
}

}  // namespace tavix::detail
