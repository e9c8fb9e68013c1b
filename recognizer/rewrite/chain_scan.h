// The forward scan every fusion pass shares: the node list the pass started from, its use
// counts and graph outputs (taken once, not updated while the pass runs), the output list the
// pass builds, and the helpers its patterns test with. A pattern looks at the nodes from
// position `at` onwards; on a match it appends its node(s) and answers how many nodes it
// consumed.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recognizer/model/graph.h"

namespace tavix::detail {

class ChainScan {
 public:
  explicit ChainScan(Graph& graph);

  Graph& graph;
  const std::vector<Node> nodes;  // the list the run started from
  std::vector<Node> out;          // the list the run builds
  size_t at = 0;                  // the chain's first node

  // Node at + k, when the list reaches that far.
  const Node* Next(size_t k) const { return at + k < nodes.size() ? &nodes[at + k] : nullptr; }
  const Node& First() const { return nodes[at]; }

  size_t Uses(const std::string& name) const;
  // Read once, and not exported: a value the graph exports must keep its producer, so no chain
  // is fused away around it (where a pattern asks only for a single use, an exported
  // intermediate would vanish from the graph).
  bool SingleUse(const std::string& name) const { return Uses(name) == 1 && !IsOutput(name); }
  bool IsOutput(const std::string& name) const { return outputs_.contains(name); }
  bool Private(const std::string& name) const { return SingleUse(name) && !IsOutput(name); }
  const Tensor* Initializer(const std::string& name) const;
  bool IsInitializer(const std::string& name) const { return Initializer(name) != nullptr; }

  // Inserts a new initializer under prefix + the chain's position. A name already taken (by an
  // earlier run of the pass, say) keeps its tensor: the new one gets a fresh name instead, which
  // is what the answer tells.
  std::string AddInitializer(const std::string& prefix, Tensor tensor);

  // Runs `try_at` at every position; a node no pattern takes is copied.
  template <class TryAt>
  void Run(TryAt&& try_at) {
    out.reserve(nodes.size());
    while (at < nodes.size()) {
      const size_t consumed = try_at(*this);
      if (consumed == 0) {
        out.push_back(nodes[at]);
        ++at;
      } else {
        at += consumed;
      }
    }
    graph.nodes = std::move(out);
  }

 private:
  std::unordered_map<std::string, size_t> uses_;
  std::unordered_set<std::string> outputs_;
};

// The node has exactly this op type and these input and output counts (-1: any).
inline bool Is(const Node* node, const char* op_type, int inputs = -1, int outputs = 1) {
  return node != nullptr && node->op_type == op_type &&
         (inputs < 0 || node->inputs.size() == static_cast<size_t>(inputs)) &&
         (outputs < 0 || node->outputs.size() == static_cast<size_t>(outputs));
}

// A two-input node reading `a` and `b`, in either order.
inline bool ReadsPair(const Node& node, const std::string& a, const std::string& b) {
  return node.inputs.size() == 2 && ((node.inputs[0] == a && node.inputs[1] == b) ||
                                     (node.inputs[0] == b && node.inputs[1] == a));
}

// The other input of a two-input node that reads `name`; empty otherwise.
inline std::string OtherOperand(const Node& node, const std::string& name) {
  if (node.inputs.size() != 2) return "";
  if (node.inputs[0] == name) return node.inputs[1];
  if (node.inputs[1] == name) return node.inputs[0];
  return "";
}

// A name given as "" or the node's name plus a suffix.
inline std::string FusedName(const Node& node, const char* suffix, const char* fallback) {
  return node.name.empty() ? fallback : node.name + suffix;
}

inline float FloatAttr(const Node& node, const char* name, float fallback) {
  return node.attributes.contains(name) ? node.Attr(name).f : fallback;
}

inline bool Near(float value, float want) { return std::fabs(value - want) < 1e-5f; }

// HardSigmoid with alpha 1/6 and beta 0.5 (defaults 0.2 and 0.5 when absent).
inline bool IsHardSwishGate(const Node& node) {
  return Near(FloatAttr(node, "alpha", 0.2f), 1.0f / 6.0f) &&
         Near(FloatAttr(node, "beta", 0.5f), 0.5f);
}

// The geometry attributes with their defaults, compared as whole lists.
inline bool UnitStridesNoPadsNoDilation(const Node& node) {
  return node.AttrInts("strides", {1, 1}) == std::vector<int64_t>{1, 1} &&
         node.AttrInts("pads", {0, 0, 0, 0}) == std::vector<int64_t>{0, 0, 0, 0} &&
         node.AttrInts("dilations", {1, 1}) == std::vector<int64_t>{1, 1};
}

// A float attribute set fresh: only its float member.
inline Attribute FloatAttribute(float value) {
  Attribute a;
  a.f = value;
  return a;
}

}  // namespace tavix::detail
