/*
 * Loads a model and prepares what its executors look up at each run. The constructor reads the
 * graph, optionally rewrites it, and then has AnalyseGraph derive use counts, value slots and the
 * shape of the graph's tail from the final nodes. Rewriting must come before the analysis, because
 * counts taken from nodes that are later fused would be wrong. The result sits in a shared Impl,
 * whose destructor evicts the recorded replay graphs.
 */
#include "recognizer/exec/onnx_lite.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "recognizer/model/onnx_reader.h"
#include "recognizer/rewrite/rewrite_pipeline.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// One line per node, with tabs between type, name and inputs. Inputs are joined by commas, so an
// omitted optional one shows as an empty place: "x,,hi". Each dump overwrites the previous file.
void DumpGraph(const Graph& graph, const char* path) {
  std::ofstream file(path, std::ios::trunc);
  if (!file) return;  // a diagnostic that cannot be written is no reason to fail the load
  for (const Node& node : graph.nodes) {
    file << node.op_type << '\t' << node.name;
    if (!node.inputs.empty()) {
      file << '\t';
      for (size_t i = 0; i < node.inputs.size(); ++i) file << (i ? "," : "") << node.inputs[i];
    }
    file << '\n';
  }
}

}  // namespace

OnnxLite::Impl::~Impl() {
  // The mutex is held while the replay graphs are evicted, from the last one backwards so that the
  // index stays valid.
  std::lock_guard lock(gpu_mutex);
  while (!replay_graphs.empty()) EvictReplayGraph(replay_graphs.size() - 1);
  if (kernels::SwitchPresent(kernels::switches::kGpuReplayStats)) {
    std::fprintf(stderr,
                 "gpu_replay_stats batch_requests=%llu full_hits=%llu key_misses=%llu "
                 "graphs_recorded=%llu live_graphs=%zu\n",
                 static_cast<unsigned long long>(replay_batch_requests),
                 static_cast<unsigned long long>(replay_full_hits),
                 static_cast<unsigned long long>(replay_key_misses),
                 static_cast<unsigned long long>(replay_graphs_recorded), replay_graphs.size());
  }
}

void AnalyseGraph(OnnxLite::Impl& impl) {
  const Graph& graph = impl.graph;
  impl.GraphOutputSet = {graph.outputs.begin(), graph.outputs.end()};

  for (const Node& node : graph.nodes) {
    for (const std::string& input : node.inputs) {
      // Counts places of use, not nodes: a node that reads the same value twice adds 2.
      // Initializers are left out, so they get neither a count nor a slot.
      if (!input.empty() && !graph.initializers.contains(input)) ++impl.UseCounts[input];
    }
  }
  // An output's extra use is never consumed, so an executor never frees an output.
  for (const std::string& output : graph.outputs) {
    if (!graph.initializers.contains(output)) ++impl.UseCounts[output];
  }

  impl.RunSlots.reserve(impl.UseCounts.size());
  impl.CtcSlots.reserve(impl.UseCounts.size());
  impl.RunRemainingUses.reserve(impl.UseCounts.size());
  impl.CtcRemainingUses.reserve(impl.UseCounts.size());
  for (const auto& [name, count] : impl.UseCounts) {
    // The remaining uses are stored in 16 bits, so 65535 is the largest count that survives the
    // cast below.
    if (count > 0xffff) ThrowOnnxError("dynamic tensor use count exceeds CTC executor limit");
    // The slot is the vector's size before the push, which makes it the index of the count
    // appended next. Swapping the two lines would shift each slot by one.
    impl.RunSlots.emplace(name, impl.RunRemainingUses.size());
    impl.RunRemainingUses.push_back(static_cast<uint16_t>(count));
    impl.CtcSlots.emplace(name, impl.CtcRemainingUses.size());
    impl.CtcRemainingUses.push_back(static_cast<uint16_t>(count));
  }

  if (const char* dump =
          tavix::detail::kernels::SwitchText(tavix::detail::kernels::switches::kDumpGraph))
    DumpGraph(graph, dump);

  if (graph.outputs.size() == 1 && !graph.nodes.empty()) {
    const Node& last = graph.nodes.back();
    impl.terminal_softmax = last.op_type == "Softmax" && last.inputs.size() == 1 &&
                            last.outputs.size() == 1 && last.outputs[0] == graph.outputs[0];
  }
  if (impl.terminal_softmax) {
    const Node& softmax = graph.nodes.back();
    // The default axis of Softmax changed from 1 to -1 with opset 13. A node without the attribute
    // in an opset 11 graph therefore gets 1, which is not taken as the last axis, and the product
    // before it is not examined.
    const int64_t axis = softmax.AttrInt("axis", graph.opset_version < 13 ? 1 : -1);
    impl.softmax_last_axis = axis == -1 || axis == 2;
    if (impl.softmax_last_axis && graph.nodes.size() >= 2) {
      const Node& p = graph.nodes[graph.nodes.size() - 2];
      impl.softmax_after_matmul = p.outputs.size() == 1 && p.outputs[0] == softmax.inputs[0] &&
                                  (p.op_type == "MatMul" || p.op_type == "FusedMatMulBias");
      impl.tail_is_fused_matmul_bias = p.op_type == "FusedMatMulBias";
    }
  }

  for (const auto& [name, tensor] : graph.initializers) {
    impl.constant_bytes += 4 * static_cast<int64_t>(tensor.data.size());
  }
}

OnnxLite::OnnxLite(const std::string& model_path, Backend backend)
    : OnnxLite(model_path, backend, LoadOptions{}) {}

OnnxLite::OnnxLite(const std::string& model_path, Backend backend, const LoadOptions& options) {
  auto impl = std::make_shared<Impl>();
  impl->graph = LoadOnnxModel(model_path, options.import);
  if (options.rewrite) RewriteGraph(impl->graph);
  if (kernels::SwitchPresent(kernels::switches::kDumpFusedOps)) {
    const std::string summary = FusedGraphSummary(
        impl->graph, model_path, kernels::SwitchPresent(kernels::switches::kDumpFusedNodes));
    std::fwrite(summary.data(), 1, summary.size(), stderr);
  }
  impl->backend = backend;
  impl->fast_paths = options.fast_paths;
  AnalyseGraph(*impl);
  impl->weight_owners.reserve(impl->graph.initializers.size());
  // The weights are registered by address, so this comes after the rewrite, and the initializers'
  // data must not be reallocated from here on.
  for (const auto& [name, tensor] : impl->graph.initializers) {
    impl->weight_owners.emplace_back(tensor.data.data(), tensor.data.size());
  }
  impl_ = std::move(impl);
}

// Needs a loaded model. The reference points into the shared Impl and is valid only as long as
// that lives.
const std::vector<std::string>& OnnxLite::OutputNames() const { return impl_->graph.outputs; }

int64_t OnnxLite::ConstantBytes() const { return impl_ ? impl_->constant_bytes : 0; }

}  // namespace tavix::detail
