#include <chrono>
#include <cstdio>

#include "recognizer/exec/fast_paths.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/exec/run_state.h"
#include "recognizer/kernels/gemm_ctc/ctc.h"
#include "recognizer/ops/offload.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// The projection before the Softmax, run as one multiply-and-arg-max kernel that never stores
// the logits. Answers false when the shapes do not fit, leaving the plain tail to run.
bool TryFusedTerminal(RunState& state, const Node& node, bool with_bias, CtcOutput& out) {
  if (node.inputs.size() < 2 || node.outputs.size() != 1) return false;
  const auto& values = state.values();
  auto a_it = values.find(node.inputs[0]);
  if (a_it == values.end() || a_it->second.shape.size() < 2) return false;
  // Axis 2 is the class axis only of [batch, steps, classes]; on any other rank the Softmax would
  // normalise something else, and the plain tail refuses it.
  const Node& softmax = state.graph().nodes.back();
  const int64_t axis = softmax.AttrInt("axis", state.graph().opset_version < 13 ? 1 : -1);
  if (axis == 2 && a_it->second.shape.size() != 3) return false;
  const Graph& graph = state.graph();
  auto w_it = graph.initializers.find(node.inputs[1]);
  if (w_it == graph.initializers.end() || w_it->second.shape.size() != 2) return false;
  const Tensor* bias = nullptr;
  if (with_bias) {
    if (node.inputs.size() < 3) return false;
    auto b_it = graph.initializers.find(node.inputs[2]);
    if (b_it == graph.initializers.end()) return false;
    bias = &b_it->second;
  }
  const Tensor& a = a_it->second;
  const Tensor& w = w_it->second;
  const int64_t k = a.shape.back();
  const auto count = static_cast<int64_t>(a.data.size());
  if (k <= 0 || count % k != 0) return false;
  const int64_t rows = count / k;
  const int64_t v = w.shape[1];
  if (w.shape[0] != k || v <= 0) return false;
  if (bias != nullptr && static_cast<int64_t>(bias->data.size()) != v) return false;
  const int64_t b = a.shape[0];
  if (b <= 0 || rows % b != 0) return false;
  const int64_t t = rows / b;
  // The kernels index with int; larger products are left to the plain tail's own checks.
  constexpr int64_t kIntMax = 0x7fffffff;
  if (rows > kIntMax || k > kIntMax || v > kIntMax || t > kIntMax) return false;
  // An admitted device would compute the product and its top-1; none does here.
  static_cast<void>(CtcGemmOffloadAdmitted(state.backend(), static_cast<int>(rows),
                                           static_cast<int>(k), static_cast<int>(v), true));
  out.batch = static_cast<int32_t>(b);
  out.steps = static_cast<int32_t>(t);
  out.classes.resize(static_cast<size_t>(rows));
  out.probs.resize(static_cast<size_t>(rows));
  kernels::GemmCtcTop1(out.classes.data(), out.probs.data(), a.data.data(), w.data.data(),
                       bias ? bias->data.data() : nullptr, static_cast<int>(rows),
                       static_cast<int>(k), static_cast<int>(v), static_cast<int>(t));
  return true;
}

void PrintCtcProfile(RunState& state) {
  if (!state.profile().on()) return;
  const std::string report = state.profile().Report("diruv CTC operator profile (ms):");
  std::fwrite(report.data(), 1, report.size(), stderr);
}

}  // namespace

CtcOutput OnnxLite::RunCtcTop1(std::unordered_map<std::string, Tensor> inputs) const {
  if (!impl_) ThrowOnnxError("no model loaded");
  const Impl& model = *impl_;
  // The pool threads stay awake between this run's parallel ops.
  const kernels::ParallelRunScope run_scope;
  if (!model.terminal_softmax || !model.softmax_last_axis) {
    ThrowOnnxError("recognizer output is not terminal class-axis Softmax");
  }
  const Graph& graph = model.graph;
  RunState state(graph, model.CtcSlots, model.CtcRemainingUses, model.GraphOutputSet,
                 model.backend);
  state.BindInputs(inputs);
  state.set_profile_prefix("ctc:");
  CtcOutput out;
  const size_t last = graph.nodes.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    const Node& node = graph.nodes[i];
    // A node a fast path computed with an earlier one, its inputs counted then.
    if (state.CountedAhead(node)) continue;
    if (state.SkipComputed(node, false)) continue;
    const auto start = std::chrono::steady_clock::now();
    if (i + 1 == last && model.softmax_after_matmul &&
        !kernels::SwitchPresent(kernels::switches::kDisableFusedTerminalCtc) &&
        TryFusedTerminal(state, node, model.tail_is_fused_matmul_bias, out)) {
      if (state.profile().on()) {
        state.profile().Add("ctc:fused_terminal_gemm_top1:" + ProfileKey(node, ""),
                            std::chrono::steady_clock::now() - start);
      }
      PrintCtcProfile(state);
      return out;
    }
    if (model.fast_paths && TryRecognizerFastPaths(state, node, i)) continue;
    RunNode(state, node);
  }
  auto it = state.values().find(graph.nodes[last].inputs[0]);
  if (it == state.values().end() || it->second.shape.size() != 3) {
    ThrowOnnxError("terminal logits missing");
  }
  const Tensor& logits = it->second;
  const int64_t b = logits.shape[0], t = logits.shape[1], v = logits.shape[2];
  constexpr int64_t kIntMax = 0x7fffffff;
  if (t > kIntMax || v > kIntMax || b > kIntMax) ThrowOnnxError("terminal logits missing");
  const auto start = std::chrono::steady_clock::now();
  out.batch = static_cast<int32_t>(b);
  out.steps = static_cast<int32_t>(t);
  out.classes.assign(static_cast<size_t>(b * t), 0);
  out.probs.assign(static_cast<size_t>(b * t), 0.0f);
  kernels::CtcTop1(out.classes.data(), out.probs.data(), logits.data.data(),
                   static_cast<size_t>(b * t), static_cast<int>(t), static_cast<int>(v));
  if (state.profile().on()) {
    state.profile().Add("ctc:terminal_top1", std::chrono::steady_clock::now() - start);
  }
  PrintCtcProfile(state);
  return out;
}

}  // namespace tavix::detail
