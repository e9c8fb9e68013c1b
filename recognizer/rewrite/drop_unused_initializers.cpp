/*
 * Removes the initializers whose names appear in no node input, graph input or graph output. The
 * names in use are gathered first, so a constant that is itself a graph output survives.
 */
#include <string>
#include <unordered_set>

#include "recognizer/model/graph.h"
#include "recognizer/rewrite/passes.h"

namespace tavix::detail {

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
