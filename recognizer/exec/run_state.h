// The state of one run of a loaded model, shared by the graph executor and the recogniser
// executor.
//
// States: bound (inputs moved in) -> walking (node by node) -> collected (outputs moved out).
// Invariants: the value table owns every computed tensor; initializers are never copied in and
// carry no count; a value leaves the table exactly when its last reader has run, and a graph
// output never does, because its count holds one use that no node consumes. Each run has its own
// copy of the counts, so runs on several threads share nothing but the read-only model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recognizer/exec/diagnostics.h"
#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

class RunState {
 public:
  RunState(const Graph& graph, const std::unordered_map<std::string, size_t>& slots,
           const std::vector<uint16_t>& initial_uses,
           const std::unordered_set<std::string>& output_set, Backend backend);

  // Moves the declared inputs in ("missing input " + name when one is absent), then any other
  // non-empty entry that is not yet bound.
  void BindInputs(std::unordered_map<std::string, Tensor>& inputs);

  std::optional<uint16_t> RemainingUses(const std::string& name) const;
  // Decrements a non-zero count; true exactly when it was the last use.
  bool ConsumeUse(const std::string& name);
  // Releases every non-initializer input of the node whose last use this was.
  void ConsumeInputs(const Node& node);

  // A node whose first output is already bound was computed ahead: its inputs are counted down
  // without being released. Answers whether the node was skipped.
  bool SkipComputed(const Node& node, bool inputs_already_counted);

  // A node computed ahead whose inputs were counted down then (a convolution wave's member); the
  // executor passes it by even when a later reader has already released its output.
  void MarkCountedAhead(const std::string& output) { counted_ahead_.insert(output); }
  bool CountedAhead(const Node& node) const {
    return !node.outputs.empty() && counted_ahead_.contains(node.outputs[0]);
  }

  // One pointer per input slot, null for an absent input ("missing node value " + name).
  const std::vector<const Tensor*>& Gather(const Node& node);
  bool ConstantWeights(const Node& node) const;
  bool IsInitializer(const std::string& name) const { return graph_.initializers.contains(name); }

  void Store(const std::string& name, Tensor tensor) { values_[name] = std::move(tensor); }
  std::unordered_map<std::string, Tensor>& values() { return values_; }
  const std::unordered_set<std::string>& output_set() const { return output_set_; }
  const Graph& graph() const { return graph_; }
  Backend backend() const { return backend_; }

  // This run's profile (DIRUV_PROFILE, read when the run starts) and the prefix of its keys.
  RunProfile& profile() { return profile_; }
  const std::string& profile_prefix() const { return profile_prefix_; }
  void set_profile_prefix(std::string prefix) { profile_prefix_ = std::move(prefix); }
  // The value DIRUV_CPU_CHECKPOINT names, once the executor asks for checkpoints (the graph
  // executor does, the recogniser's does not); empty otherwise.
  void EnableCheckpoints() { checkpoint_ = CheckpointName(); }
  const std::string& checkpoint() const { return checkpoint_; }

  // Moves (or, for initializers, copies) each graph output out once.
  std::unordered_map<std::string, Tensor> CollectOutputs();

 private:
  const Graph& graph_;
  const std::unordered_map<std::string, size_t>& slots_;
  const std::unordered_set<std::string>& output_set_;
  Backend backend_;
  std::vector<uint16_t> uses_;
  std::unordered_map<std::string, Tensor> values_;
  std::vector<const Tensor*> gathered_;
  RunProfile profile_ = RunProfile::FromEnvironment();
  std::string profile_prefix_;
  std::string checkpoint_;
  std::unordered_set<std::string> counted_ahead_;
};

// Runs one ordinary node or a "FusedQkvSplit" and stores its results, then consumes its inputs.
void RunNode(RunState& state, const Node& node);

}  // namespace tavix::detail
