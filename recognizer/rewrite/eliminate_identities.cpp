/*
 * Removes Identity nodes in one walk over the node list, pointing later readers at the Identity's
 * source through an alias map. A producer must therefore stand before its readers. An Identity
 * that yields a graph output stays, because that name must still be produced.
 */
#include <string>
#include <unordered_map>
#include <vector>

#include "recognizer/rewrite/pass_util.h"
#include "recognizer/rewrite/passes.h"

namespace tavix::detail {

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
    if (IsOneToOne(node, "Identity") && !node.inputs[0].empty() &&
        !outputs.contains(node.outputs[0])) {
      // The input was resolved above, so for a -> b -> c both b and c map to a.
      alias[node.outputs[0]] = node.inputs[0];
      continue;
    }
    kept.push_back(std::move(node));
  }
  graph.nodes = std::move(kept);
}

}  // namespace tavix::detail
