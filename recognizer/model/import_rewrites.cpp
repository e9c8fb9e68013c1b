#include "recognizer/model/import_rewrites.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavix::detail {
namespace {

// Who makes each value and how often it is read, over the graph as it stands.
struct ValueUse {
  std::unordered_map<std::string, size_t> producer;
  std::unordered_map<std::string, size_t> reads;
  std::unordered_set<std::string> outputs;

  explicit ValueUse(const Graph& graph) : outputs(graph.outputs.begin(), graph.outputs.end()) {
    for (size_t i = 0; i < graph.nodes.size(); ++i) {
      for (const std::string& in : graph.nodes[i].inputs) ++reads[in];
      for (const std::string& out : graph.nodes[i].outputs) producer[out] = i;
    }
  }
  // Read by exactly one node input and not exported.
  bool Private(const std::string& name) const {
    auto it = reads.find(name);
    return it != reads.end() && it->second == 1 && !outputs.contains(name);
  }
  const Node* Producer(const Graph& graph, const std::string& name, const char* op_type) const {
    auto it = producer.find(name);
    if (it == producer.end()) return nullptr;
    const Node& node = graph.nodes[it->second];
    return node.op_type == op_type && node.outputs.size() == 1 ? &node : nullptr;
  }
};

// An initializer of shape [] or [1] (and no node's output) holding exactly `value`; rank_one
// tells which of the two shapes it has.
bool ScalarConstant(const Graph& graph, const ValueUse& use, const std::string& name, float value,
                    bool* rank_one) {
  auto it = graph.initializers.find(name);
  if (it == graph.initializers.end() || use.producer.contains(name)) return false;
  const Tensor& t = it->second;
  const bool shape_ok = t.shape.empty() || t.shape == std::vector<int64_t>{1};
  if (!shape_ok || t.data.size() != 1 || t.data[0] != value) return false;
  *rank_one = !t.shape.empty();
  return true;
}

// True when the value certainly has at least one dimension: a constant with dims, or the output
// of an operator whose result always has some, or of an element-wise one reading such a value.
bool KnownRankAtLeastOne(const Graph& graph, const ValueUse& use, const std::string& name,
                         int depth = 0) {
  if (auto it = graph.initializers.find(name); it != graph.initializers.end()) {
    return !it->second.shape.empty();
  }
  auto it = use.producer.find(name);
  if (it == use.producer.end() || depth > 64) return false;
  const Node& node = graph.nodes[it->second];
  static const std::unordered_set<std::string> kWithDims = {
      "Conv",   "ConvTranspose",     "BatchNormalization", "MatMul",
      "Concat", "GlobalAveragePool", "AveragePool",        "MaxPool",
      "Resize", "Transpose"};
  static const std::unordered_set<std::string> kElementwise = {
      "Add",  "Sub",      "Mul", "Div",  "Relu", "Sigmoid", "HardSigmoid",
      "Clip", "Identity", "Pow", "Sqrt", "Erf",  "Cast"};
  if (kWithDims.contains(node.op_type)) return true;
  if (!kElementwise.contains(node.op_type)) return false;
  // Element-wise results take the larger operand rank; clip bounds do not broadcast.
  const size_t operands = node.op_type == "Clip" ? 1 : node.inputs.size();
  for (size_t i = 0; i < operands && i < node.inputs.size(); ++i) {
    if (!node.inputs[i].empty() && KnownRankAtLeastOne(graph, use, node.inputs[i], depth + 1)) {
      return true;
    }
  }
  return false;
}

// Drops the nodes marked dead, keeping the order of the others.
void EraseDead(Graph& graph, const std::vector<bool>& dead) {
  size_t kept = 0;
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    if (dead[i]) continue;
    if (kept != i) graph.nodes[kept] = std::move(graph.nodes[i]);
    ++kept;
  }
  graph.nodes.resize(kept);
}

}  // namespace

int RemoveMultiplicationsByOne(Graph& graph) {
  ValueUse use(graph);
  std::unordered_map<std::string, std::string> alias;  // removed product -> its source
  std::vector<bool> dead(graph.nodes.size(), false);
  int removed = 0;
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    Node& node = graph.nodes[i];
    for (std::string& in : node.inputs) {
      if (auto it = alias.find(in); it != alias.end()) in = it->second;
    }
    if (node.op_type != "Mul" || node.inputs.size() != 2 || node.outputs.size() != 1 ||
        use.outputs.contains(node.outputs[0])) {
      continue;
    }
    for (size_t k = 0; k < 2; ++k) {
      const std::string& constant = node.inputs[k];
      const std::string& x = node.inputs[1 - k];
      bool rank_one = false;
      if (x.empty() || x == constant || !ScalarConstant(graph, use, constant, 1.0f, &rank_one) ||
          (rank_one && !KnownRankAtLeastOne(graph, use, x))) {
        continue;
      }
      const std::string& product = node.outputs[0];
      alias[product] = x;
      use.reads[x] += use.reads[product] - 1;
      --use.reads[constant];
      dead[i] = true;
      ++removed;
      break;
    }
  }
  EraseDead(graph, dead);
  return removed;
}

int RewriteHardSwishChains(Graph& graph) {
  ValueUse use(graph);
  std::vector<bool> dead(graph.nodes.size(), false);
  int rewritten = 0;
  for (size_t d = 0; d < graph.nodes.size(); ++d) {
    const Node& div = graph.nodes[d];
    if (div.op_type != "Div" || div.inputs.size() != 2 || div.outputs.size() != 1) continue;
    bool ranks[4] = {};
    const Node* mul = use.Producer(graph, div.inputs[0], "Mul");
    if (mul == nullptr || mul->inputs.size() != 2 || !use.Private(div.inputs[0]) ||
        !ScalarConstant(graph, use, div.inputs[1], 6.0f, &ranks[0])) {
      continue;
    }
    // Mul(x, Clip) or Mul(Clip, x).
    const Node* clip = nullptr;
    std::string x;
    for (size_t k = 0; k < 2 && clip == nullptr; ++k) {
      clip = use.Producer(graph, mul->inputs[k], "Clip");
      x = mul->inputs[1 - k];
    }
    if (clip == nullptr || clip->inputs.size() != 3 || !use.Private(clip->outputs[0]) ||
        !ScalarConstant(graph, use, clip->inputs[1], 0.0f, &ranks[1]) ||
        !ScalarConstant(graph, use, clip->inputs[2], 6.0f, &ranks[2])) {
      continue;
    }
    const Node* add = use.Producer(graph, clip->inputs[0], "Add");
    if (add == nullptr || add->inputs.size() != 2 || !use.Private(clip->inputs[0])) continue;
    const bool x_first = add->inputs[0] == x;
    if (x.empty() || (!x_first && add->inputs[1] != x) ||
        !ScalarConstant(graph, use, add->inputs[x_first ? 1 : 0], 3.0f, &ranks[3])) {
      continue;
    }
    const bool any_rank_one = ranks[0] || ranks[1] || ranks[2] || ranks[3];
    if (any_rank_one && !KnownRankAtLeastOne(graph, use, x)) continue;

    // The Clip's place takes the gate under the Clip's output name (read by the Mul alone);
    // the Mul takes over the Div's output; the Add and the Div go.
    const size_t add_at = use.producer.at(clip->inputs[0]);
    const size_t clip_at = use.producer.at(clip->outputs[0]);
    const size_t mul_at = use.producer.at(div.inputs[0]);
    const std::string gate = clip->outputs[0], product = div.inputs[0], result = div.outputs[0];
    Node hard_sigmoid;
    hard_sigmoid.op_type = "HardSigmoid";
    hard_sigmoid.name = graph.nodes[clip_at].name;
    hard_sigmoid.inputs = {x};
    hard_sigmoid.outputs = {gate};
    hard_sigmoid.attributes["alpha"].f = 1.0f / 6.0f;
    hard_sigmoid.attributes["beta"].f = 0.5f;
    graph.nodes[clip_at] = std::move(hard_sigmoid);
    Node& new_product = graph.nodes[mul_at];
    new_product.inputs = {x, gate};
    new_product.outputs = {result};
    use.producer.erase(product);
    use.producer[result] = mul_at;
    dead[add_at] = dead[d] = true;
    ++rewritten;
  }
  EraseDead(graph, dead);
  return rewritten;
}

}  // namespace tavix::detail
