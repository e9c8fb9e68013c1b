/*
 * Holds the tensors of one graph run by name and drops each when its last reader has run. A run
 * binds the inputs, lets RunNode gather, execute, store and count down for each node, and finally
 * collects the graph outputs. The remaining uses are a copy made for this run, so the model's own
 * counts stay unchanged for other runs. Initializers are not counted: they stay in the graph and
 * are looked up there.
 */
#include "recognizer/exec/run_state.h"

#include <chrono>
#include <cstdio>

#include "recognizer/ops/dispatch.h"

namespace tavix::detail {

RunState::RunState(const Graph& graph, const std::unordered_map<std::string, size_t>& slots,
                   const std::vector<uint16_t>& initial_uses,
                   const std::unordered_set<std::string>& output_set, Backend backend)
    : graph_(graph),
      slots_(slots),
      output_set_(output_set),
      backend_(backend),
      uses_(initial_uses) {
  // Enough for the inputs and one output per node; a node with more outputs just makes the table
  // grow.
  values_.reserve(graph.inputs.size() + graph.nodes.size());
  gathered_.reserve(8);
}

// Moves the tensors out of the caller's map. A graph input that is missing from it throws.
void RunState::BindInputs(std::unordered_map<std::string, Tensor>& inputs) {
  for (const std::string& name : graph_.inputs) {
    auto it = inputs.find(name);
    if (it == inputs.end()) ThrowOnnxError("missing input " + name);
    values_.try_emplace(name, std::move(it->second));
  }
  // Values under other names are kept as well, so a caller can supply an intermediate result, and
  // SkipComputed then finds it for the node that would have produced it. Empty tensors are
  // ignored.
  for (auto& [name, tensor] : inputs) {
    if (!values_.contains(name) && !tensor.data.empty()) values_.emplace(name, std::move(tensor));
  }
}

// No value means that the name is not counted at all, as opposed to 0, which means that its uses
// are spent.
std::optional<uint16_t> RunState::RemainingUses(const std::string& name) const {
  auto it = slots_.find(name);
  if (it == slots_.end()) return std::nullopt;
  return uses_[it->second];
}

// True only for the use that takes the count from 1 to 0. An unknown name or a spent count gives
// false, which also keeps the unsigned count from wrapping to 65535.
bool RunState::ConsumeUse(const std::string& name) {
  auto it = slots_.find(name);
  if (it == slots_.end() || uses_[it->second] == 0) return false;
  return --uses_[it->second] == 0;
}

// An input read twice by one node is counted down twice: Add(x, x) takes x from 2 to 0 and erases
// it at the second reading. A graph output has one extra use, so it outlives its last reader until
// CollectOutputs.
void RunState::ConsumeInputs(const Node& node) {
  for (const std::string& input : node.inputs) {
    if (input.empty() || IsInitializer(input)) continue;
    if (ConsumeUse(input)) values_.erase(input);
  }
}

// A node counts as computed when its first output already has a value. Its inputs must still be
// counted down once; pass true if that has been done, or they would be counted twice. Nothing is
// erased here, even when a count reaches 0.
bool RunState::SkipComputed(const Node& node, bool inputs_already_counted) {
  if (node.outputs.empty() || !values_.contains(node.outputs[0])) return false;
  if (!inputs_already_counted) {
    for (const std::string& input : node.inputs) {
      if (input.empty() || IsInitializer(input)) continue;
      auto it = slots_.find(input);
      if (it != slots_.end() && uses_[it->second] > 0) --uses_[it->second];
    }
  }
  return true;
}

// The returned vector is a shared member that the next call overwrites, and its pointers hold only
// until the values are erased. An omitted optional input becomes a null entry so that later inputs
// keep their positions. A live value goes before an initializer of the same name.
const std::vector<const Tensor*>& RunState::Gather(const Node& node) {
  gathered_.clear();
  for (const std::string& input : node.inputs) {
    if (input.empty()) {
      gathered_.push_back(nullptr);
      continue;
    }
    if (auto it = values_.find(input); it != values_.end()) {
      gathered_.push_back(&it->second);
    } else if (auto init = graph_.initializers.find(input); init != graph_.initializers.end()) {
      gathered_.push_back(&init->second);
    } else {
      ThrowOnnxError("missing node value " + input);
    }
  }
  return gathered_;
}

// Needs inputs 1 and 2 to be constants both; a node with only two inputs answers false even if its
// weight is constant.
bool RunState::ConstantWeights(const Node& node) const {
  return node.inputs.size() >= 3 && IsInitializer(node.inputs[1]) && IsInitializer(node.inputs[2]);
}

std::unordered_map<std::string, Tensor> RunState::CollectOutputs() {
  std::unordered_map<std::string, Tensor> result;
  for (const std::string& name : graph_.outputs) {
    if (result.contains(name)) continue;
    if (auto it = values_.find(name); it != values_.end()) {
      result.emplace(name, std::move(it->second));
      values_.erase(it);
    } else if (auto init = graph_.initializers.find(name); init != graph_.initializers.end()) {
      // Copied, not moved: the graph belongs to the model, and later runs still need the
      // initializer.
      result.emplace(name, init->second);
    } else {
      ThrowOnnxError("missing graph output " + name);
    }
  }
  return result;
}

void RunNode(RunState& state, const Node& node) {
  const std::vector<const Tensor*>& inputs = state.Gather(node);
  // Started after gathering, and read before any checkpoint output, so the profile shows the time
  // of the operation alone.
  const auto start = std::chrono::steady_clock::now();
  if (node.op_type == "FusedQkvSplit") {
    if (inputs.empty() || inputs[0] == nullptr) ThrowOnnxError("FusedQkvSplit inputs");
    std::vector<Tensor> parts = FusedQkvSplitOp(node, *inputs[0]);
    // Checked before the loop below, which uses one index for both the parts and the output names.
    if (parts.size() != node.outputs.size()) ThrowOnnxError("FusedQkvSplit output count");
    if (state.profile().on()) {
      state.profile().Add(ProfileKey(node, state.profile_prefix()),
                          std::chrono::steady_clock::now() - start);
    }
    for (size_t k = 0; k < parts.size(); ++k) {
      if (!state.checkpoint().empty() && state.checkpoint() == node.outputs[k]) {
        const std::string line = CheckpointLine(node.outputs[k], parts[k], false);
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
      state.Store(node.outputs[k], std::move(parts[k]));
    }
  } else {
    Tensor result = Execute(node, inputs, state.graph().opset_version, state.backend(),
                            state.ConstantWeights(node));
    if (state.profile().on()) {
      state.profile().Add(ProfileKey(node, state.profile_prefix()),
                          std::chrono::steady_clock::now() - start);
    }
    if (node.outputs.size() != 1) ThrowOnnxError("multi-output node unsupported");
    // The checkpoint has to be written before Store, which moves the tensor away.
    if (!state.checkpoint().empty() && state.checkpoint() == node.outputs[0]) {
      DumpTensorToFile(result);
      const std::string line = CheckpointLine(node.outputs[0], result, true);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    state.Store(node.outputs[0], std::move(result));
  }
  // Must come last: counting down may erase the tensors that the gathered pointers refer to, and
  // the operation reads them until it returns.
  state.ConsumeInputs(node);
}

}  // namespace tavix::detail
