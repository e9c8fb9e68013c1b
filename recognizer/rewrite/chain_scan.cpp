/*
 * Takes the snapshot that patterns match against, answers use counts and constant lookups from it,
 * and stores new constants in the live graph under unused names.
 */
#include "recognizer/rewrite/chain_scan.h"

namespace tavix::detail {

ChainScan::ChainScan(Graph& g)
    : graph(g), nodes(g.nodes), outputs_(g.outputs.begin(), g.outputs.end()) {
  for (const Node& node : nodes) {
    for (const std::string& input : node.inputs) {
      // Counts occurrences, not reading nodes: Add(x, x) gives x two uses. Empty names stand for
      // omitted inputs.
      if (!input.empty()) ++uses_[input];
    }
  }
}

size_t ChainScan::Uses(const std::string& name) const {
  auto it = uses_.find(name);
  return it == uses_.end() ? 0 : it->second;
}

const Tensor* ChainScan::Initializer(const std::string& name) const {
  if (name.empty()) return nullptr;
  auto it = graph.initializers.find(name);
  return it == graph.initializers.end() ? nullptr : &it->second;
}

std::string ChainScan::AddInitializer(const std::string& prefix, Tensor tensor) {
  const std::string base = prefix + std::to_string(at);
  std::string name = base;
  // Not only initializers: a value of the graph under that name would be shadowed too.
  for (int n = 1; graph.initializers.contains(name) || uses_.contains(name) || IsOutput(name);
       ++n) {
    name = base + "_" + std::to_string(n);
  }
  graph.initializers.emplace(name, std::move(tensor));
  return name;
}

}  // namespace tavix::detail
