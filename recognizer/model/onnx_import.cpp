/*
 * Turns a freshly parsed graph into the form the operators read, in passes whose order matters.
 * Constant nodes go first: their tensors join graph.initializers and the nodes drop out. NameSet
 * then collects the names in use, and old Slice and Clip attributes become initializers under
 * names it hands out. The optional activation rewrites run last, so they see constants and bounds
 * as initializers.
 */
#include "recognizer/model/onnx_import.h"

#include <string>
#include <unordered_set>

#include "recognizer/model/import_rewrites.h"

namespace tavix::detail {
namespace {

class NameSet {
 public:
  explicit NameSet(const Graph& graph) {
    for (const auto& [name, tensor] : graph.initializers) names_.insert(name);
    for (const auto& name : graph.inputs) names_.insert(name);
    for (const auto& name : graph.outputs) names_.insert(name);
    for (const Node& node : graph.nodes) {
      names_.insert(node.inputs.begin(), node.inputs.end());
      names_.insert(node.outputs.begin(), node.outputs.end());
    }
  }

  // A name no other value of the graph uses, derived from base.
  std::string Fresh(const std::string& base) {
    std::string name = base;
    // With "s__slice_starts" taken, the next candidate is "s__slice_starts_1". The insert below
    // reserves the result, so a second call with the same base gets a different name.
    for (int n = 1; names_.contains(name); ++n) name = base + "_" + std::to_string(n);
    names_.insert(name);
    return name;
  }

 private:
  std::unordered_set<std::string> names_;
};

std::string BaseName(const Node& node) {
  if (!node.outputs.empty() && !node.outputs[0].empty()) return node.outputs[0];
  return node.name.empty() ? node.op_type : node.name;
}

Tensor IntsTensor(const std::vector<int64_t>& values) {
  Tensor t;
  t.shape = {static_cast<int64_t>(values.size())};
  t.data.reserve(values.size());
  // float32 holds every integer up to 2^24 exactly; larger ones round unless they fit its
  // mantissa, as 2^62 does.
  for (int64_t v : values) t.data.push_back(static_cast<float>(v));
  return t;
}

std::string AddInitializer(Graph& graph, NameSet& names, const std::string& name, Tensor tensor) {
  std::string fresh = names.Fresh(name);
  graph.initializers.emplace(fresh, std::move(tensor));
  return fresh;
}

// The caller has checked that there is exactly one input and that starts and ends exist, so
// inputs[0] is valid and the early break can only mean that axes is absent.
void LiftSliceAttributes(Graph& graph, NameSet& names, Node& node) {
  const std::string base = BaseName(node) + "__slice_";
  std::vector<std::string> inputs = {node.inputs[0]};
  for (const char* key : {"starts", "ends", "axes"}) {
    auto it = node.attributes.find(key);
    if (it == node.attributes.end()) break;
    inputs.push_back(AddInitializer(graph, names, base + key, IntsTensor(it->second.ints)));
    node.attributes.erase(it);
  }
  node.inputs = std::move(inputs);
}

// Inputs are positional: data, min, max. With only max set the list is {x, "", max}, the empty
// name holding the place of min; with only min, used is 2 and the trailing empty slot is cut.
void LiftClipAttributes(Graph& graph, NameSet& names, Node& node) {
  const std::string base = BaseName(node) + "__clip_";
  std::vector<std::string> inputs = {node.inputs[0], "", ""};
  size_t used = 1;
  for (size_t k = 0; k < 2; ++k) {
    const char* key = k == 0 ? "min" : "max";
    auto it = node.attributes.find(key);
    if (it == node.attributes.end()) continue;  // an absent bound does not bound
    inputs[k + 1] = AddInitializer(graph, names, base + key, Tensor({}, {it->second.f}));
    node.attributes.erase(it);
    used = k + 2;
  }
  inputs.resize(used);
  node.inputs = std::move(inputs);
}

}  // namespace

void ImportOnnxForms(Graph& graph, const std::vector<TensorAttributes>& tensor_attributes,
                     const ImportOptions& options) {
  std::vector<Node> kept;
  kept.reserve(graph.nodes.size());
  // i counts positions in the original node list, so it keeps matching tensor_attributes while
  // Constants are left out of kept.
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    Node& node = graph.nodes[i];
    if (node.op_type != "Constant") {
      kept.push_back(std::move(node));
      continue;
    }
    for (const auto& [attr_name, attribute] : node.attributes) {
      if (attr_name != "value") ThrowOnnxError("unsupported Constant attribute " + attr_name);
    }
    const std::vector<uint8_t>* value = nullptr;
    if (i < tensor_attributes.size()) {
      for (const auto& [attr_name, bytes] : tensor_attributes[i]) {
        if (attr_name == "value") value = &bytes;
      }
    }
    if (value == nullptr) ThrowOnnxError("Constant without a value tensor");
    std::string ignored_name;
    Tensor tensor = ParseTensor(*value, &ignored_name);
    // Lifted like an initializer of the file: when the name is taken, the first tensor stays.
    if (!node.outputs.empty() && !node.outputs[0].empty()) {
      graph.initializers.emplace(node.outputs[0], std::move(tensor));
    }
  }
  graph.nodes = std::move(kept);

  NameSet names(graph);
  for (Node& node : graph.nodes) {
    // Both lift functions read inputs[0], so a node without inputs must not reach them.
    if (node.inputs.size() != 1) continue;
    if (node.op_type == "Slice" && graph.opset_version < 10 && node.attributes.contains("starts") &&
        node.attributes.contains("ends")) {
      LiftSliceAttributes(graph, names, node);
    } else if (node.op_type == "Clip" && graph.opset_version < 11 &&
               (node.attributes.contains("min") || node.attributes.contains("max"))) {
      LiftClipAttributes(graph, names, node);
    }
  }
  if (options.simplify_activations) {
    RemoveMultiplicationsByOne(graph);
    RewriteHardSwishChains(graph);
  }
}

}  // namespace tavix::detail
