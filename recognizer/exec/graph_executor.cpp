/*
 * Runs a loaded graph from named inputs to named outputs. A GPU-only model is handed over whole
 * and either succeeds or throws, with no CPU fallback. Otherwise one RunState is bound to the
 * inputs and passed through the nodes in graph order, and the outputs are collected from it at the
 * end.
 */
#include <cstdio>

#include "recognizer/exec/fast_paths.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/exec/run_state.h"
#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail {

std::unordered_map<std::string, Tensor> OnnxLite::Run(
    std::unordered_map<std::string, Tensor> inputs) const {
  if (!impl_) ThrowOnnxError("no model loaded");
  const Impl& model = *impl_;
  // The pool threads stay awake between this run's parallel ops.
  const kernels::ParallelRunScope run_scope;
  if (model.backend == Backend::GpuOnly) {
    std::unordered_map<std::string, Tensor> outputs;
    if (RunGpuOnly(&inputs, GpuValueMap{}, &outputs, nullptr, false, nullptr)) return outputs;
    // A false return does not say why, so the device status is asked afterwards to tell a lost
    // device from an unsupported operator.
    if (ActiveGpuDevice().Status() == kGpuDeviceLost) {
      ThrowOnnxError("GPU-only Vulkan graph failed: VK_ERROR_DEVICE_LOST");
    }
    ThrowOnnxError("GPU-only graph contains an unsupported Vulkan operator");
  }
  const Graph& graph = model.graph;
  RunState state(graph, model.RunSlots, model.RunRemainingUses, model.GraphOutputSet,
                 model.backend);
  state.BindInputs(inputs);
  state.EnableCheckpoints();
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    const Node& node = graph.nodes[i];
    // A wave member ran ahead and counted its inputs then; its output may be gone already.
    if (state.CountedAhead(node)) continue;
    if (state.SkipComputed(node, false)) continue;
    // The first attempt that returns true ends this node's turn, so the order sets the priority
    // and RunNode is the fallback.
    if (model.fast_paths && TryGraphFastPaths(state, node, i)) continue;
    if (model.fast_paths && TryConvolutionWave(state, node, i)) continue;
    RunNode(state, node);
  }
  auto outputs = state.CollectOutputs();
  if (state.profile().on()) {
    const std::string report = state.profile().Report("diruv operator profile (ms):");
    std::fwrite(report.data(), 1, report.size(), stderr);
  }
  return outputs;
}

}  // namespace tavix::detail
