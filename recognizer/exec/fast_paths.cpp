/*
 * Completes graph nodes without the general dispatch, by overwriting an input that has no other
 * reader or by running several nodes in one kernel. The two entry points at the end try the paths
 * over several nodes first and then go down a table of single-node paths, where the first one to
 * return true has finished the node. All of them work on RunState: its value table, its use counts
 * and its marks for nodes already counted. A path that declines has to leave these as they were,
 * because the next path or the dispatch then handles the same node. TryConvolutionWave stands
 * apart and runs independent 1x1 convolutions side by side.
 */
#include "recognizer/exec/fast_paths.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
#include "recognizer/kernels/convolution/vector_only_convolutions.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_project.h"
#include "recognizer/kernels/normalization/layer_norm.h"
#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/batch_norm.h"
#include "recognizer/ops/concat.h"
#include "recognizer/ops/conv.h"
#include "recognizer/ops/dispatch.h"
#include "recognizer/ops/fused_misc.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"
#include "recognizer/rewrite/conv_transpose_head.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
namespace sw = kernels::switches;

// One node seen together with the state of its run. It asks whether the node may overwrite an
// input and does the bookkeeping once it has. It holds references only, so it must not outlive the
// call that makes it.
class Frame {
 public:
  Frame(RunState& state, const Node& node) : state_(state), node_(node) {}

  // The node has one output that is not a graph output.
  bool PrivateOutput() const {
    // Complete files the result under the first output name alone, so a node with more outputs
    // cannot take an in-place path.
    return node_.outputs.size() == 1 && !state_.output_set().contains(node_.outputs[0]);
  }
  // A computed value (not an initializer) whose only remaining reader is this node.
  bool SoleReader(const std::string& name) const {
    // Initializers belong to the graph and are used again by later runs, so they must never be
    // overwritten.
    if (name.empty() || state_.IsInitializer(name) || !state_.values().contains(name)) {
      return false;
    }
    const auto uses = state_.RemainingUses(name);
    return uses.has_value() && *uses == 1;
  }
  // A computed value or an initializer; null otherwise.
  const Tensor* Resolve(const std::string& name) const {
    // The pointer leads into the value table or the graph and holds only while that entry stays
    // there. A computed value is found before an initializer of the same name.
    if (name.empty()) return nullptr;
    auto it = state_.values().find(name);
    if (it != state_.values().end()) return &it->second;
    auto init = state_.graph().initializers.find(name);
    return init == state_.graph().initializers.end() ? nullptr : &init->second;
  }
  // Used where a path needs a weight or bias that is part of the model: a computed value of that
  // name does not count.
  const Tensor* Initializer(const std::string& name) const {
    auto init = state_.graph().initializers.find(name);
    return init == state_.graph().initializers.end() ? nullptr : &init->second;
  }
  // Throws if the name is not in the table, so callers first make sure of it, mostly through
  // SoleReader.
  Tensor& Value(const std::string& name) { return state_.values().at(name); }

  // Moves the target's entry to the output's name, counts the target's use down to zero and
  // consumes the listed other inputs.
  bool Complete(const std::string& target, const std::vector<size_t>& also_consumed) {
    // Only the table entry changes its name; the tensor's buffer is neither copied nor moved. The
    // target must be in the table, since an empty handle has no key to set.
    auto entry = state_.values().extract(target);
    entry.key() = node_.outputs[0];
    state_.values().insert(std::move(entry));
    // The answer can be ignored here, because the entry has already left the table under its old
    // name and nothing is left to erase.
    state_.ConsumeUse(target);
    for (size_t index : also_consumed) {
      if (index >= node_.inputs.size()) continue;
      const std::string& name = node_.inputs[index];
      // Omitted optional inputs and initializers have no entry to release, and the target was
      // already counted above.
      if (name.empty() || state_.IsInitializer(name) || name == target) continue;
      // True means that this was the last use, so the value can go. Otherwise a later node still
      // needs it.
      if (state_.ConsumeUse(name)) state_.values().erase(name);
    }
    return true;
  }

  RunState& state() { return state_; }

 private:
  RunState& state_;
  const Node& node_;
};

// The frame's common test for input 0 as the target and `inputs` inputs (-1: any).
bool InPlaceOnInput0(const Frame& f, const Node& node, int inputs) {
  if (inputs >= 0 && node.inputs.size() != static_cast<size_t>(inputs)) return false;
  // Having no other reader is what permits overwriting: a second reader would find this node's
  // result where it expects the input.
  return !node.inputs.empty() && f.PrivateOutput() && f.SoleReader(node.inputs[0]);
}

// The second argument is an end and not a length: From(1, 5) gives 1, 2, 3, 4, and From(1, 1)
// gives an empty list.
std::vector<size_t> From(size_t first, size_t count) {
  std::vector<size_t> indices;
  for (size_t i = first; i < count; ++i) indices.push_back(i);
  return indices;
}

bool SeGate(Frame& f, const Node& node) {
  if (node.op_type != "FusedSEGateMul" || !InPlaceOnInput0(f, node, 5)) return false;
  // The gathered pointer for input 0 and the target are the same tensor, so the operator reads and
  // writes one buffer.
  const std::vector<const Tensor*>& inputs = f.state().Gather(node);
  FusedSEGateMulOp(node, inputs, f.Value(node.inputs[0]));
  return f.Complete(node.inputs[0], {});
}

bool AveragePool(Frame& f, const Node& node) {
  if (node.op_type != "AveragePool" || !InPlaceOnInput0(f, node, 1)) return false;
  if (k::SwitchPresent(sw::kDisableAveragePool3x2Inplace)) return false;
  Tensor& x = f.Value(node.inputs[0]);
  // Only the 3x2 window with an equal stride and no padding has this kernel. A missing strides
  // attribute means {1, 1} and is therefore declined.
  if (x.shape.size() != 4 || node.AttrInts("kernel_shape", {}) != std::vector<int64_t>{3, 2} ||
      node.AttrInts("strides", {1, 1}) != std::vector<int64_t>{3, 2} ||
      node.AttrInts("pads", {0, 0, 0, 0}) != std::vector<int64_t>{0, 0, 0, 0} ||
      node.AttrString("auto_pad", "NOTSET") != "NOTSET") {
    return false;
  }
  const int64_t N = x.shape[0], C = x.shape[1], H = x.shape[2], W = x.shape[3];
  // At least one whole window must fit, the kernel takes its sizes as int, and the shape must
  // agree with the number of elements before planes are addressed by it.
  if (N < 1 || C < 1 || H < 3 || W < 2 || H > INT32_MAX || W > INT32_MAX ||
      static_cast<uint64_t>(N * C * H * W) != x.data.size()) {
    return false;
  }
  // Whole windows only: H = 10 gives 7 / 3 + 1 = 3 rows and leaves the last input row unread, and
  // W = 7 gives 5 / 2 + 1 = 3 columns.
  const int64_t OH = (H - 3) / 3 + 1, OW = (W - 2) / 2 + 1;
  // The kernel splits its planes over threads: written over its own input, a plane's output
  // would overwrite input planes another thread has still to read. The result goes to a buffer
  // of its own and then takes the input's place in the table.
  std::vector<float> pooled(static_cast<size_t>(N * C * OH * OW));
  k::AveragePool3x2Valid(pooled.data(), x.data.data(), static_cast<size_t>(N * C),
                         static_cast<int>(H), static_cast<int>(W));
  // Assigned only after the kernel has returned, since it frees the buffer the kernel was reading.
  x.data = std::move(pooled);
  x.shape = {N, C, OH, OW};
  return f.Complete(node.inputs[0], {});
}

bool ElementwiseBinary(Frame& f, const Node& node) {
  k::BinaryOp op;
  if (node.op_type == "Add") {
    op = k::BinaryOp::kAdd;
  } else if (node.op_type == "Sub") {
    op = k::BinaryOp::kSub;
  } else if (node.op_type == "Mul") {
    op = k::BinaryOp::kMul;
  } else if (node.op_type == "Div") {
    op = k::BinaryOp::kDiv;
  } else {
    return false;
  }
  if (node.inputs.size() != 2 || !f.PrivateOutput()) return false;
  // The result goes into one operand, input 0 if this node is its sole reader. For a + b or a * b,
  // input 1 will do as well. For a - b or a / b it will not, because the in-place kernels compute
  // target op other.
  size_t target = 0;
  if (!f.SoleReader(node.inputs[0])) {
    const bool commutes = op == k::BinaryOp::kAdd || op == k::BinaryOp::kMul;
    if (!commutes || !f.SoleReader(node.inputs[1])) return false;
    target = 1;
  }
  const Tensor* o = f.Resolve(node.inputs[1 - target]);
  if (o == nullptr) return false;
  Tensor& t = f.Value(node.inputs[target]);
  const size_t n = t.data.size();
  // Add and Mul are offered to the device first.
  const bool offered = op == k::BinaryOp::kAdd || op == k::BinaryOp::kMul;
  const Backend backend = f.state().backend();
  const bool constant = f.state().IsInitializer(node.inputs[1 - target]);
  // The result keeps the target's shape, so the other operand may not have more dimensions: {3}
  // with a {1, 1} operand would have to become {1, 3} and is left to the dispatch.
  if (o->data.size() == 1 && o->shape.size() <= t.shape.size()) {
    k::BinaryScalar(t.data.data(), t.data.data(), n, o->data[0], op, false);
  } else if (o->shape == t.shape) {
    // The device may decline, and the CPU kernel then does the work on the same target. Sub and
    // Div go to the CPU kernel directly.
    if (!offered || !TryOffloadBinaryInplace(backend, t, *o, op, constant)) {
      k::BinaryInplace(t.data.data(), o->data.data(), n, op);
    }
  } else if (const size_t run = InPlaceBroadcastRun(t, *o);
             run != 0 && o->data.size() != 1 && o->shape.size() <= t.shape.size()) {
    if (!offered || !TryOffloadBroadcastRightInplace(backend, t, *o, run, op, constant)) {
      k::BinaryBroadcastRightInplace(t.data.data(), o->data.data(), n, run, o->data.size(), op);
    }
  } else {
    // The target has not been written yet, so the dispatch still finds both operands whole.
    return false;
  }
  // The index 1 - target names the other operand, which is released here if this was its last use.
  return f.Complete(node.inputs[target], {1 - target});
}

bool Pow(Frame& f, const Node& node) {
  if (node.op_type != "Pow" || !InPlaceOnInput0(f, node, 2)) return false;
  const Tensor* e = f.Resolve(node.inputs[1]);
  Tensor& x = f.Value(node.inputs[0]);
  // Only a single exponent of exactly 2 is taken, as x * x. An exponent with more dimensions than
  // x would change the shape of the result.
  if (e == nullptr || e->data.size() != 1 || e->data[0] != 2.0f ||
      e->shape.size() > x.shape.size()) {
    return false;
  }
  k::Square(x.data.data(), x.data.data(), x.data.size());
  return f.Complete(node.inputs[0], {1});
}

bool UnaryActivation(Frame& f, const Node& node) {
  const std::string& op = node.op_type;
  if (op != "FusedGelu" && op != "Relu" && op != "FusedHardSwish" && op != "FusedScaleShift" &&
      op != "HardSigmoid") {
    return false;
  }
  if (!InPlaceOnInput0(f, node, 1)) return false;
  Tensor& x = f.Value(node.inputs[0]);
  float* d = x.data.data();
  const size_t n = x.data.size();
  if (op == "FusedGelu") {
    // The group is the number of elements in one entry of the first dimension: a {4, 10} tensor
    // has 40 elements and groups of 10. A scalar, or a first dimension of zero, makes the whole
    // buffer one group.
    const size_t group =
        x.shape.empty() || x.shape[0] <= 0 ? n : n / static_cast<size_t>(x.shape[0]);
    k::Gelu(d, d, n, group);
  } else if (op == "Relu") {
    k::Relu(d, d, n);
  } else if (op == "FusedHardSwish") {
    k::HardSwish(d, d, n);
  } else if (op == "FusedScaleShift") {
    k::ScaleShift(d, d, n, node.Attr("scale").f, node.Attr("shift").f);
  } else {
    // Without attributes the defaults of the ONNX operator apply, 0.2 and 0.5, so an input of 1
    // gives 0.7.
    const float alpha = node.attributes.contains("alpha") ? node.Attr("alpha").f : 0.2f;
    const float beta = node.attributes.contains("beta") ? node.Attr("beta").f : 0.5f;
    k::HardSigmoid(d, d, n, alpha, beta);
  }
  return f.Complete(node.inputs[0], {});
}

bool Concat(Frame& f, const Node& node) {
  if (node.op_type != "Concat" || node.inputs.size() < 2 || !InPlaceOnInput0(f, node, -1)) {
    return false;
  }
  Tensor& x = f.Value(node.inputs[0]);
  std::vector<const Tensor*> inputs;
  for (const std::string& name : node.inputs) {
    const Tensor* t = f.Resolve(name);
    if (t == nullptr) return false;
    // If the target is also a later input, extending it in place would change the very data still
    // to be appended, so the dispatch takes the node.
    if (!inputs.empty() && t == &x) return false;
    inputs.push_back(t);
  }
  if (!ConcatInPlace(node, inputs, x)) return false;
  return f.Complete(node.inputs[0], From(1, node.inputs.size()));
}

bool Softmax(Frame& f, const Node& node) {
  if (node.op_type != "Softmax" || !InPlaceOnInput0(f, node, 1)) return false;
  Tensor& x = f.Value(node.inputs[0]);
  if (x.shape.empty()) return false;
  const int rank = static_cast<int>(x.shape.size());
  // ONNX changed the default axis in opset 13 from 1 to the last one, so a node without the
  // attribute depends on the version of the model.
  const int64_t fallback = f.state().graph().opset_version < 13 ? 1 : -1;
  const int64_t axis = node.attributes.contains("axis") ? node.Attr("axis").i : fallback;
  if (axis < -rank || axis >= rank) return false;  // the dispatch reports it
  const int a = NormalizeAxis(static_cast<int>(axis), rank);
  // The row kernel needs each group of classes to lie together in memory, which holds when every
  // dimension after the axis is 1. The older rule, which flattens from the axis on, gives the same
  // rows in that case.
  for (int i = a + 1; i < rank; ++i) {
    if (x.shape[static_cast<size_t>(i)] != 1) return false;
  }
  const int64_t d = x.shape[static_cast<size_t>(a)];
  const size_t n = x.data.size();
  // Shape {2, 5, 1} with axis 1 gives d = 5 and 10 / 5 = 2 rows. The test also keeps an empty
  // class axis from being divided by.
  if (d <= 0 || n % static_cast<size_t>(d) != 0) return false;
  k::SoftmaxRowsInplace(x.data.data(), n / static_cast<size_t>(d), static_cast<size_t>(d));
  return f.Complete(node.inputs[0], {});
}

bool BatchNorm(Frame& f, const Node& node) {
  if (node.op_type != "BatchNormalization" || !InPlaceOnInput0(f, node, 5)) return false;
  if (k::SwitchPresent(sw::kDisableBatchnormInplace)) return false;
  const std::vector<const Tensor*>& inputs = f.state().Gather(node);
  BatchNormalizationInto(node, inputs, f.Value(node.inputs[0]));
  return f.Complete(node.inputs[0], {1, 2, 3, 4});
}

bool LayerNormPath(Frame& f, const Node& node, bool recognizer) {
  if (node.op_type != "FusedLayerNorm" || !InPlaceOnInput0(f, node, 3)) return false;
  // The switch concerns the recogniser's run alone; the graph executor takes this path whether it
  // is set or not.
  if (recognizer && k::SwitchPresent(sw::kDisableCtcLayernormInplace)) return false;
  Tensor& x = f.Value(node.inputs[0]);
  const Tensor *gamma = f.Resolve(node.inputs[1]), *beta = f.Resolve(node.inputs[2]);
  if (x.shape.empty() || gamma == nullptr || beta == nullptr) return false;
  const int64_t c = x.shape.back();
  const size_t n = x.data.size();
  // There is one gamma and one beta for each entry of the last dimension, and the data must divide
  // into such rows: {2, 40, 128} gives 80 rows of 128.
  if (c <= 0 || gamma->data.size() != static_cast<size_t>(c) ||
      beta->data.size() != static_cast<size_t>(c) || n % static_cast<size_t>(c) != 0) {
    return false;
  }
  k::LayerNorm(x.data.data(), x.data.data(), gamma->data.data(), beta->data.data(),
               n / static_cast<size_t>(c), static_cast<size_t>(c), node.Attr("epsilon").f);
  return f.Complete(node.inputs[0], {1, 2});
}

// The offload gates' constant flag for a batch norm: its scale and shift are model initializers.
bool ParametersConstant(Frame& f, const Node& node) {
  return node.inputs.size() >= 3 && f.state().IsInitializer(node.inputs[1]) &&
         f.state().IsInitializer(node.inputs[2]);
}

// The per-channel scale and shift a batch norm offers its gate: its own inputs 1 and 2 when the
// rewrite folded them, else the ones the CPU kernel computes from the four statistics.
struct OfferedAffine {
  // The two pointers may lead to the tensors kept below in the same object, so an object that
  // Offer has filled must be used where it is and not copied or moved.
  const Tensor* scale = nullptr;
  const Tensor* shift = nullptr;
  Tensor folded_scale, folded_shift;
};

// Finds the scale and shift for the device. Three inputs already hold them, five are folded into
// new tensors owned by `out`, and any other count is declined. False only means that nothing can
// be offered, and the caller goes on with its CPU kernel.
bool Offer(const Node& node, const std::vector<const Tensor*>& inputs, OfferedAffine& out) {
  if (inputs.size() == 3) {
    out.scale = inputs[1];
    out.shift = inputs[2];
    return out.scale != nullptr && out.shift != nullptr;
  }
  if (inputs.size() != 5) return false;
  std::vector<float> scale, shift;
  try {
    BatchNormCoefficients(node, inputs, scale, shift);
  } catch (const std::runtime_error&) {
    return false;  // the CPU kernel reports the fault
  }
  // The size is read before the vectors are moved out, as a moved-from vector need not keep its
  // length.
  const auto c = static_cast<int64_t>(scale.size());
  out.folded_scale = Tensor({c}, std::move(scale));
  out.folded_shift = Tensor({c}, std::move(shift));
  out.scale = &out.folded_scale;
  out.shift = &out.folded_shift;
  return true;
}

bool BatchNormSwishAdd(Frame& f, const Node& node) {
  if (node.op_type != "FusedBatchNormSwishAdd" || !InPlaceOnInput0(f, node, 4)) return false;
  // The residual must be a computed value of the same shape and a different one from the target,
  // which is overwritten while the residual is still being read.
  auto r = f.state().values().find(node.inputs[3]);
  if (r == f.state().values().end() || r->second.shape != f.Value(node.inputs[0]).shape ||
      node.inputs[3] == node.inputs[0]) {
    return false;
  }
  const Tensor *scale = f.Resolve(node.inputs[1]), *shift = f.Resolve(node.inputs[2]);
  // A successful offload has already left the result in the target, so only the bookkeeping
  // remains. The residual is released with it.
  if (scale != nullptr && shift != nullptr &&
      TryOffloadBatchNormSwishAdd(f.state().backend(), f.Value(node.inputs[0]), *scale, *shift,
                                  r->second, ParametersConstant(f, node))) {
    return f.Complete(node.inputs[0], {3});
  }
  const std::vector<const Tensor*>& inputs = f.state().Gather(node);
  FusedBatchNormSwishAddInto(node, inputs, f.Value(node.inputs[0]));
  return f.Complete(node.inputs[0], {3});
}

bool BatchNormActivation(Frame& f, const Node& node) {
  const std::string& op = node.op_type;
  if (op != "FusedBatchNormGelu" && op != "FusedBatchNormSwish" &&
      op != "FusedBatchNormHardSwish") {
    return false;
  }
  // Scale and shift, or (GELU and Swish only) the four statistics they are folded from.
  const size_t count = node.inputs.size();
  if (!InPlaceOnInput0(f, node, -1) ||
      !(count == 3 || (count == 5 && op != "FusedBatchNormHardSwish"))) {
    return false;
  }
  Tensor& x = f.Value(node.inputs[0]);
  if (op == "FusedBatchNormHardSwish") {
    const Tensor *scale = f.Resolve(node.inputs[1]), *shift = f.Resolve(node.inputs[2]);
    if (scale == nullptr || shift == nullptr || x.shape.size() < 2) return false;
    const int64_t N = x.shape[0], C = x.shape[1];
    // The product N * C is used as a divisor below and the kernel takes both as int. Scale and
    // shift need at least one entry for each channel.
    if (N <= 0 || C <= 0 || N > INT32_MAX || C > INT32_MAX ||
        scale->data.size() < static_cast<size_t>(C) ||
        shift->data.size() < static_cast<size_t>(C) ||
        x.data.size() % static_cast<size_t>(N * C) != 0) {
      return false;
    }
    const size_t n = x.data.size();
    // The device does only the scale and shift; the HardSwish below runs on the CPU in either
    // case. For {2, 8, 4, 4} the CPU kernel gets 256 / 16 = 16 elements per channel.
    if (!TryOffloadBatchNormAffine(f.state().backend(), x, *scale, *shift,
                                   ParametersConstant(f, node))) {
      k::BatchNormAffine(x.data.data(), x.data.data(), scale->data.data(), shift->data.data(),
                         static_cast<int>(N), static_cast<int>(C), n / static_cast<size_t>(N * C));
    }
    k::HardSwish(x.data.data(), x.data.data(), n);
    return f.Complete(node.inputs[0], {});
  }
  const std::vector<const Tensor*>& inputs = f.state().Gather(node);
  OfferedAffine affine;
  if (Offer(node, inputs, affine)) {
    const bool constant = ParametersConstant(f, node);
    if (op == "FusedBatchNormSwish" &&
        TryOffloadBatchNormSwish(f.state().backend(), x, *affine.scale, *affine.shift, constant)) {
      return f.Complete(node.inputs[0], From(1, count));
    }
    // There is only the affine step to offer for GELU, so after a successful offload the
    // activation is still to be applied here. The Swish form above hands over both steps.
    if (op == "FusedBatchNormGelu" &&
        TryOffloadBatchNormAffine(f.state().backend(), x, *affine.scale, *affine.shift, constant)) {
      k::ExactGelu(x.data.data(), x.data.data(), x.data.size());
      return f.Complete(node.inputs[0], From(1, count));
    }
  }
  if (op == "FusedBatchNormGelu") {
    FusedBatchNormGeluInto(node, inputs, x);
  } else if (k::SwitchPresent(sw::kDisableBnSwishInplace)) {
    // The operator reads x through `inputs` and returns a new tensor, which replaces x only when
    // it is complete.
    x = FusedBatchNormSwishOp(node, inputs);
  } else {
    FusedBatchNormSwishInto(node, inputs, x);
  }
  return f.Complete(node.inputs[0], From(1, count));
}

bool Sigmoid(Frame& f, const Node& node) {
  if (node.op_type != "Sigmoid" || !InPlaceOnInput0(f, node, 1)) return false;
  Tensor& x = f.Value(node.inputs[0]);
  k::Sigmoid(x.data.data(), x.data.data(), x.data.size());
  return f.Complete(node.inputs[0], {});
}

// The new shape, or false for anything the dispatch must judge (it reports the faults).
bool ReshapeTo(const Tensor& x, const Tensor& wanted, std::vector<int64_t>& shape) {
  const uint64_t n = x.data.size();
  int inferred = -1;
  uint64_t known = 1;
  shape.clear();
  for (size_t i = 0; i < wanted.data.size(); ++i) {
    const float v = wanted.data[i];
    // Written as a range that must hold, so that a NaN fails as well. The upper bound lies below
    // 2^63, which keeps the conversion to int64_t defined.
    if (!(v > -2.0f && v < 9.0e18f)) return false;
    int64_t d = static_cast<int64_t>(v);
    if (d == -1) {
      // Only one dimension can be worked out from the element count.
      if (inferred >= 0) return false;
      inferred = static_cast<int>(i);
    } else if (d == 0) {
      // Zero copies the input's dimension at the same position, so that position has to exist.
      if (i >= x.shape.size()) return false;
      d = x.shape[i];
    }
    if (d < -1) return false;
    if (d >= 0) {
      // Tested by division before multiplying, since a product that wrapped around could match the
      // element count by chance.
      if (d != 0 && known > UINT64_MAX / static_cast<uint64_t>(d)) return false;
      known *= static_cast<uint64_t>(d);
    }
    shape.push_back(d);
  }
  if (inferred >= 0) {
    // With 24 elements and {2, -1, 4} the known part is 8 and the open dimension becomes 3. With
    // {5, -1} the division leaves a remainder and the path declines. A known part of zero leaves
    // the open dimension undetermined.
    if (known == 0 || n % known != 0) return false;
    shape[static_cast<size_t>(inferred)] = static_cast<int64_t>(n / known);
    known = n;
  }
  // Without an open dimension the product itself must match: {4, 5} is refused for 24 elements.
  return known == n;
}

// Reshape, Squeeze and Unsqueeze change no data, so the new shape is worked out first and the
// tensor is relabelled only when each check has passed. Faulty requests are left to the dispatch.
bool ShapeOnly(Frame& f, const Node& node, bool recognizer) {
  const std::string& op = node.op_type;
  if (op != "Reshape" && op != "Squeeze" && op != "Unsqueeze") return false;
  if (!InPlaceOnInput0(f, node, -1)) return false;
  Tensor& x = f.Value(node.inputs[0]);
  std::vector<int64_t> shape;
  if (op == "Reshape") {
    const Tensor* wanted = node.inputs.size() > 1 ? f.Resolve(node.inputs[1]) : nullptr;
    if (wanted == nullptr || !ReshapeTo(x, *wanted, shape)) return false;
  } else {
    std::vector<int64_t> axes = node.AttrInts("axes", {});
    // The axes may be an attribute or a second input, depending on the opset, and the attribute is
    // looked at first.
    if (axes.empty() && node.inputs.size() > 1) {
      const Tensor* a = f.Resolve(node.inputs[1]);
      if (a == nullptr) return false;
      for (float v : a->data) {
        if (!(v > -1.0e6f && v < 1.0e6f)) return false;
        axes.push_back(static_cast<int64_t>(v));
      }
    }
    shape = x.shape;
    const int64_t rank = static_cast<int64_t>(shape.size());
    if (op == "Unsqueeze") {
      // Unsqueeze axes refer to the result. For {3, 4} with axes {0, -1} the result has rank 4, so
      // -1 means 3.
      const int64_t out_rank = rank + static_cast<int64_t>(axes.size());
      for (int64_t& a : axes) {
        if (a < 0) a += out_rank;
        if (a < 0 || a >= out_rank) return false;
      }
      std::sort(axes.begin(), axes.end());
      if (std::adjacent_find(axes.begin(), axes.end()) != axes.end()) return false;
      // Ascending order makes each axis the right position at the moment of insertion: {3, 4}
      // becomes {1, 3, 4} and then {1, 3, 4, 1}. In descending order the position could still lie
      // beyond the end.
      for (int64_t a : axes) shape.insert(shape.begin() + a, 1);
    } else if (axes.empty()) {
      // Squeeze without axes drops each dimension of 1, so {1, 3, 1} becomes {3}.
      std::erase(shape, 1);
    } else {
      // Axes are marked before anything is removed, so the positions do not shift and an axis
      // named twice does no harm.
      std::vector<bool> drop(static_cast<size_t>(rank), false);
      for (int64_t a : axes) {
        if (a < -rank || a >= rank) return false;
        const int64_t at = a < 0 ? a + rank : a;
        if (shape[static_cast<size_t>(at)] != 1) return false;
        drop[static_cast<size_t>(at)] = true;
      }
      std::vector<int64_t> kept;
      for (int64_t i = 0; i < rank; ++i) {
        if (!drop[static_cast<size_t>(i)]) kept.push_back(shape[static_cast<size_t>(i)]);
      }
      shape = std::move(kept);
    }
  }
  x.shape = std::move(shape);
  // The recogniser also counts a computed shape or axes input as read; the graph form counts input
  // 0 alone.
  return f.Complete(node.inputs[0],
                    recognizer ? From(1, node.inputs.size()) : std::vector<size_t>{});
}

bool ExpandGeluProject(Frame& f, const Node& node) {
  if (node.op_type != "FusedExpandGeluProjectAdd" || !InPlaceOnInput0(f, node, 5)) return false;
  Tensor& x = f.Value(node.inputs[0]);
  if (x.shape.size() != 4 || node.AttrInt("group", 1) != 1 ||
      node.AttrString("auto_pad", "NOTSET") != "NOTSET") {
    return false;
  }
  const int64_t N = x.shape[0], C = x.shape[1], plane = x.shape[2] * x.shape[3];
  const Tensor *w1 = f.Initializer(node.inputs[1]), *w2 = f.Initializer(node.inputs[3]);
  if (w1 == nullptr || w2 == nullptr || w1->shape.size() != 4 || w1->shape[1] != C ||
      w1->shape[2] != 1 || w1->shape[3] != 1) {
    return false;
  }
  const int64_t E = w1->shape[0];
  // The first weight takes C channels to E and the second takes E back to C, so the result has the
  // input's shape and fits in its buffer.
  if (w2->shape != std::vector<int64_t>{C, E, 1, 1} || C <= 0 || E <= 0 || C > INT32_MAX ||
      E > INT32_MAX || N < 0 || static_cast<uint64_t>(N * C * plane) != x.data.size()) {
    return false;
  }
  // An omitted bias is accepted as a null pointer. A named one must be an initializer with one
  // value per output channel, or the path declines.
  auto bias = [&f](const std::string& name, int64_t count, const float** out) {
    *out = nullptr;
    if (name.empty()) return true;
    const Tensor* b = f.Initializer(name);
    if (b == nullptr || b->data.size() != static_cast<size_t>(count)) return false;
    *out = b->data.data();
    return true;
  };
  const float *b1 = nullptr, *b2 = nullptr;
  if (!bias(node.inputs[2], E, &b1) || !bias(node.inputs[4], C, &b2)) return false;
  const size_t image = static_cast<size_t>(C * plane);
  for (int64_t i = 0; i < N; ++i) {
    // The images of a batch are handled one after another, each read from and written to its own C
    // * H * W elements.
    float* xi = x.data.data() + static_cast<size_t>(i) * image;
    k::ExpandGeluProjectAdd(xi, xi, w1->data.data(), b1, w2->data.data(), b2, static_cast<int>(C),
                            static_cast<int>(E), static_cast<size_t>(plane));
  }
  return f.Complete(node.inputs[0], {});
}

// The recogniser's 1x1 convolution with residual: computed into a fresh tensor, and its input
// dropped at once.
bool PointwiseConvResidual(Frame& f, const Node& node) {
  const std::string& op = node.op_type;
  if (op != "FusedPointwiseConvAdd" && op != "FusedPointwiseConvAddRelu" &&
      op != "FusedPointwiseConvAddSwish") {
    return false;
  }
  if (!InPlaceOnInput0(f, node, 4)) return false;
  auto r_it = f.state().values().find(node.inputs[3]);
  if (r_it == f.state().values().end() || node.inputs[3] == node.inputs[0]) return false;
  const Tensor& X = f.Value(node.inputs[0]);
  const Tensor& R = r_it->second;
  const Tensor* W = f.Initializer(node.inputs[1]);
  if (X.shape.size() != 4 || W == nullptr || W->shape.size() != 4) return false;
  const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], Wd = X.shape[3];
  const int64_t M = W->shape[0];
  // The weights must be {M, C, 1, 1} and the residual must have the shape of the result. Stride,
  // padding and dilation must be neutral, because the kernel is given none of them.
  if (W->shape != std::vector<int64_t>{M, C, 1, 1} || node.AttrInt("group", 1) != 1 ||
      node.AttrString("auto_pad", "NOTSET") != "NOTSET" ||
      node.AttrInts("strides", {1, 1}) != std::vector<int64_t>{1, 1} ||
      node.AttrInts("pads", {0, 0, 0, 0}) != std::vector<int64_t>{0, 0, 0, 0} ||
      node.AttrInts("dilations", {1, 1}) != std::vector<int64_t>{1, 1} ||
      R.shape != std::vector<int64_t>{N, M, H, Wd} || N <= 0 || M <= 0 || C <= 0 || N > INT32_MAX ||
      M > INT32_MAX || C > INT32_MAX || static_cast<uint64_t>(N * C * H * Wd) != X.data.size()) {
    return false;
  }
  const float* bias = nullptr;
  if (!node.inputs[2].empty()) {
    const Tensor* b = f.Initializer(node.inputs[2]);
    if (b == nullptr || b->data.size() != static_cast<size_t>(M)) return false;
    bias = b->data.data();
  }
  // The result has M channels where the input has C, so in general it does not fit in the input's
  // buffer.
  Tensor out({N, M, H, Wd}, std::vector<float>(static_cast<size_t>(N * M * H * Wd)));
  auto run = op == "FusedPointwiseConvAdd"       ? k::PointwiseConvAddBatch
             : op == "FusedPointwiseConvAddRelu" ? k::PointwiseConvAddReluBatch
                                                 : k::PointwiseConvAddSwishBatch;
  run(out.data.data(), X.data.data(), W->data.data(), bias, R.data.data(), static_cast<int>(N),
      static_cast<int>(M), static_cast<int>(C), static_cast<size_t>(H * Wd));
  RunState& state = f.state();
  const std::string x_name = node.inputs[0];
  // From here on X refers to an erased entry and must not be used. The erase has to follow the
  // kernel call, and it comes before the result is stored.
  state.values().erase(x_name);
  state.ConsumeUse(x_name);
  state.Store(node.outputs[0], std::move(out));
  // The residual may have more readers, unlike input 0, so it is erased only with its last use.
  if (state.ConsumeUse(node.inputs[3])) state.values().erase(node.inputs[3]);
  return true;
}

}  // namespace

// Tells whether a node is a 2x2, stride 1 convolution that keeps the size of its input. That needs
// one extra row and column, which SAME_UPPER puts at the end, the same as pads {0, 0, 1, 1}. A
// missing kernel_shape counts as 2x2, so callers also check the shape of the weights.
bool IsConv2x2SameUpper(const Node& node) {
  const std::vector<int64_t> kernel = node.AttrInts("kernel_shape", {2, 2});
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  if (kernel.size() < 2 || strides.size() < 2 || kernel[0] != 2 || kernel[1] != 2 ||
      strides[0] != 1 || strides[1] != 1) {
    return false;
  }
  return node.AttrString("auto_pad", "") == "SAME_UPPER" ||
         node.AttrInts("pads", {}) == std::vector<int64_t>{0, 0, 1, 1};
}

namespace {

using Path = bool (*)(Frame&, const Node&);

// A table row holds a plain function pointer, which cannot carry the extra flag, so each value of
// it gets a function of its own.
bool LayerNormGraph(Frame& f, const Node& n) { return LayerNormPath(f, n, false); }
bool LayerNormCtc(Frame& f, const Node& n) { return LayerNormPath(f, n, true); }
bool ShapeOnlyGraph(Frame& f, const Node& n) { return ShapeOnly(f, n, false); }
bool ShapeOnlyCtc(Frame& f, const Node& n) { return ShapeOnly(f, n, true); }

// One entry in the list of paths given to Offer; the order of the entries is the order in which
// they are tried.
struct Row {
  Path path;
  bool profiled;  // makes a profile entry when it completes the node
};

// Tries the rows in turn and stops at the first that completes the node. False means that none did
// and the node is still to be run.
bool Offer(RunState& state, const Node& node, std::initializer_list<Row> rows) {
  Frame f(state, node);
  // Taken before the first row, so a profile entry includes the short time spent in the rows that
  // declined.
  const auto start = std::chrono::steady_clock::now();
  for (const Row& row : rows) {
    if (!row.path(f, node)) continue;
    if (row.profiled && state.profile().on()) {
      state.profile().Add(ProfileKey(node, state.profile_prefix()),
                          std::chrono::steady_clock::now() - start);
    }
    // The in-place SE gate is the one fast path a checkpoint sees, by its dump alone.
    if (row.path == SeGate && !state.checkpoint().empty() &&
        state.checkpoint() == node.outputs[0]) {
      DumpTensorToFile(state.values().at(node.outputs[0]));
    }
    return true;
  }
  return false;
}

const Tensor* InitializerOf(const RunState& state, const std::string& name) {
  auto it = state.graph().initializers.find(name);
  return it == state.graph().initializers.end() ? nullptr : &it->second;
}

// Tells a bias from convolution weights, which have four dimensions.
bool Rank1Initializer(const RunState& state, const std::string& name) {
  const Tensor* t = InitializerOf(state, name);
  return t != nullptr && t->shape.size() == 1;
}

bool UnitDilationsGroup1(const Node& n) {
  return n.AttrInts("dilations", {1, 1}) == std::vector<int64_t>{1, 1} &&
         n.AttrInt("group", 1) == 1;
}

// The detector stem's two 2x2 convolutions and its max-pool-concat convolution in one kernel.
bool DetStemTailPath(RunState& state, size_t i) {
  // Read once, at the first call in the process; changing the switch after that has no effect
  // here.
  static const bool disabled = k::SwitchPresent(sw::kDisableDetStemTail);
  const std::vector<Node>& nodes = state.graph().nodes;
  if (disabled || i + 2 >= nodes.size()) return false;
  const Node &a = nodes[i], &b = nodes[i + 1], &c = nodes[i + 2];
  const auto& outputs = state.output_set();
  if (a.op_type != "FusedConvRelu" || a.outputs.size() != 1 || a.inputs.size() < 3 ||
      outputs.contains(a.outputs[0]) || b.op_type != "FusedConvRelu" || b.outputs.size() != 1 ||
      b.inputs.size() < 3 || b.inputs[0] != a.outputs[0] || outputs.contains(b.outputs[0]) ||
      (c.op_type != "FusedMaxPoolConcatConv" && c.op_type != "FusedMaxPoolConcatConvRelu") ||
      c.outputs.size() != 1 || c.inputs.size() < 3) {
    return false;
  }
  // The kernel never writes out the results between the convolutions, so each may have only the
  // next node as its reader. An unknown count is not equal to 1 and also declines.
  if (state.RemainingUses(a.outputs[0]) != 1 || state.RemainingUses(b.outputs[0]) != 1) {
    return false;
  }
  auto x_it = state.values().find(a.inputs[0]);
  if (x_it == state.values().end() || x_it->second.shape.size() != 4 ||
      x_it->second.shape[0] != 1 || x_it->second.shape[1] != 16) {
    return false;
  }
  const Tensor& X = x_it->second;
  const Tensor *w1 = InitializerOf(state, a.inputs[1]), *b1 = InitializerOf(state, a.inputs[2]);
  const Tensor *w2 = InitializerOf(state, b.inputs[1]), *b2 = InitializerOf(state, b.inputs[2]);
  // The bias is optional and comes last. With inputs x, conv, w, b the weights are second from the
  // end, and without b they are the last.
  const bool has_b3 = Rank1Initializer(state, c.inputs.back());
  const Tensor* b3 = has_b3 ? InitializerOf(state, c.inputs.back()) : nullptr;
  const Tensor* w3 = InitializerOf(state, c.inputs[c.inputs.size() - (has_b3 ? 2 : 1)]);
  if (w1 == nullptr || b1 == nullptr || w2 == nullptr || b2 == nullptr || w3 == nullptr ||
      w1->shape != std::vector<int64_t>{8, 16, 2, 2} || b1->data.size() != 8 ||
      w2->shape != std::vector<int64_t>{16, 8, 2, 2} || b2->data.size() != 16 ||
      w3->shape != std::vector<int64_t>{16, 32, 3, 3} || (b3 != nullptr && b3->data.size() != 16)) {
    return false;
  }
  // The kernel reads X as the pooled branch and node i+1's output as the convolved one, in this
  // order, and computes undilated, ungrouped 2x2 convolutions.
  size_t computed = 0;
  for (const std::string& in : c.inputs) {
    if (!in.empty() && !state.IsInitializer(in)) ++computed;
  }
  if (c.inputs[0] != a.inputs[0] || c.inputs[1] != b.outputs[0] || computed != 2 ||
      !IsConv2x2SameUpper(a) || !IsConv2x2SameUpper(b) || !UnitDilationsGroup1(a) ||
      !UnitDilationsGroup1(b)) {
    return false;
  }
  const std::vector<int64_t> strides = c.AttrInts("strides", {1, 1});
  const std::vector<int64_t> pads = c.AttrInts("pads", {0, 0, 0, 0});
  if (strides.size() < 2 || strides[0] != 2 || strides[1] != 2 || pads.size() < 4 || pads[0] != 1 ||
      pads[1] != 1 || pads[2] != 1 || pads[3] != 1) {
    return false;
  }
  // Kernel 3, stride 2 and padding 1 give (H + 2 - 3) / 2 + 1, which is (H - 1) / 2 + 1: 960 rows
  // become 480.
  const int64_t H = X.shape[2], W = X.shape[3];
  const int64_t OH = (H - 1) / 2 + 1, OW = (W - 1) / 2 + 1;
  // Smaller maps and processors without SIMD support go through the ordinary paths. The element
  // count is checked because the kernel gets only a pointer and the sizes.
  if (OH <= 0 || OW <= 0 || H < 512 || W < 64 || H > INT32_MAX || W > INT32_MAX || !k::HasSimd() ||
      X.data.size() != static_cast<size_t>(16 * H * W)) {
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  Tensor out({1, 16, OH, OW}, std::vector<float>(static_cast<size_t>(16 * OH * OW)));
  // The kernel can still decline. Nothing has been stored or counted by then, so the three nodes
  // can run one by one.
  if (!k::DetStemTail(out.data.data(), X.data.data(), w1->data.data(), b1->data.data(),
                      w2->data.data(), b2->data.data(), w3->data.data(),
                      b3 != nullptr ? b3->data.data() : nullptr, static_cast<int>(H),
                      static_cast<int>(W), c.op_type == "FusedMaxPoolConcatConvRelu")) {
    return false;
  }
  if (state.profile().on()) {
    state.profile().Add("FusedDetStemTail", std::chrono::steady_clock::now() - start);
  }
  // The first two results never exist as whole tensors, so empty ones stand under their names
  // beside the real third result. Only the first node's inputs are counted as read here.
  state.Store(a.outputs[0], Tensor());
  state.Store(b.outputs[0], Tensor());
  state.Store(c.outputs[0], std::move(out));
  state.ConsumeInputs(a);
  return true;
}

// The learnable affine block, HardSwish and affine block of nodes i to i + 2 over one computed
// value that only they read, none of their results wanted for itself: the chain's scales and
// shifts, or nothing.
std::optional<k::AffineHardSwish> AffineHardSwishChainAt(const RunState& state, size_t i) {
  const std::vector<Node>& nodes = state.graph().nodes;
  if (i + 2 >= nodes.size()) return std::nullopt;
  const Node &a = nodes[i], &b = nodes[i + 1], &c = nodes[i + 2];
  // The results, the last one included, may not be graph outputs.
  const auto one_to_one = [&](const Node& n, const char* op) {
    return n.op_type == op && n.inputs.size() == 1 && n.outputs.size() == 1 &&
           !state.output_set().contains(n.outputs[0]);
  };
  // The first input is overwritten or never written out by the callers, so it may not be an
  // initializer or have another reader. With any checkpoint set the chain declines, because the
  // values between the nodes are never made. Whether the first input is in the table is not tested
  // here: the convolution path asks before that value exists.
  if (!one_to_one(a, "FusedScaleShift") || !one_to_one(b, "FusedHardSwish") ||
      !one_to_one(c, "FusedScaleShift") || b.inputs[0] != a.outputs[0] ||
      c.inputs[0] != b.outputs[0] || state.IsInitializer(a.inputs[0]) ||
      state.RemainingUses(a.inputs[0]) != 1 || state.RemainingUses(a.outputs[0]) != 1 ||
      state.RemainingUses(b.outputs[0]) != 1 || !state.checkpoint().empty()) {
    return std::nullopt;
  }
  return k::AffineHardSwish{a.Attr("scale").f, a.Attr("shift").f, c.Attr("scale").f,
                            c.Attr("shift").f};
}

// The chain's results are counted as read where its nodes would have read them; the later two
// nodes (three, when the convolution before it applied it) meet the loop done.
void CountChainAhead(RunState& state, size_t i, bool with_first) {
  const std::vector<Node>& nodes = state.graph().nodes;
  const Node &a = nodes[i], &b = nodes[i + 1], &c = nodes[i + 2];
  // The returned flags are not needed: these names have no entry in the table at this point, so
  // there is nothing to erase.
  state.ConsumeUse(a.inputs[0]);
  state.ConsumeUse(a.outputs[0]);
  state.ConsumeUse(b.outputs[0]);
  // Without a convolution in front, the first node is the one being run now and will not be met
  // again, so it needs no mark.
  if (with_first) state.MarkCountedAhead(a.outputs[0]);
  state.MarkCountedAhead(b.outputs[0]);
  state.MarkCountedAhead(c.outputs[0]);
}

// A learnable affine block, a HardSwish and another affine block over one buffer in one pass, its
// result left in the buffer.
bool AffineHardSwishChain(RunState& state, size_t i, bool profiled) {
  const std::optional<k::AffineHardSwish> chain = AffineHardSwishChainAt(state, i);
  if (!chain) return false;
  const std::vector<Node>& nodes = state.graph().nodes;
  const Node &a = nodes[i], &c = nodes[i + 2];
  auto entry = state.values().extract(a.inputs[0]);
  // The chain can match while its input is not in the table. Nothing has changed yet, so declining
  // is still possible.
  if (entry.empty()) return false;
  const auto start = std::chrono::steady_clock::now();
  k::AffineHardSwishPass(entry.mapped().data.data(), entry.mapped().data.size(), *chain);
  if (profiled && state.profile().on()) {
    state.profile().Add(state.profile_prefix() + "FusedAffineHardSwishChain",
                        std::chrono::steady_clock::now() - start);
  }
  // The buffer now holds the result of the third node and is filed under that name; the two
  // results between never get an entry.
  entry.key() = c.outputs[0];
  state.values().insert(std::move(entry));
  CountChainAhead(state, i, false);
  return true;
}

// A plain convolution whose one reader is an affine-HardSwish chain: the 1x1 and depthwise
// drivers apply the chain to each value as they store it, where the chain's own pass would read
// the whole result back and write it again (at the detector's 480 x 480 maps, from memory).
bool ConvWithAffineHardSwish(RunState& state, const Node& node, size_t i) {
  static const bool off = k::SwitchPresent(sw::kDisableConvAffineChain);
  if (off || node.op_type != "Conv" || node.outputs.size() != 1) return false;
  // The chain has to start right after the convolution, at i + 1. A match also proves that i + 3
  // is a valid index, which the store below relies on.
  const std::optional<k::AffineHardSwish> chain = AffineHardSwishChainAt(state, i + 1);
  const std::vector<Node>& nodes = state.graph().nodes;
  if (!chain || nodes[i + 1].inputs[0] != node.outputs[0]) return false;
  const auto start = std::chrono::steady_clock::now();
  ConvOptions options;
  options.backend = state.backend();
  options.constant_weights = state.ConstantWeights(node);
  // Points to the local chain, which lives until the function returns and so outlasts the call to
  // ConvOp.
  options.affine_hard_swish = &*chain;
  Tensor result = ConvOp(node, state.Gather(node), options);
  if (state.profile().on()) {
    state.profile().Add(state.profile_prefix() + "FusedConvAffineHardSwish:" + node.name,
                        std::chrono::steady_clock::now() - start);
  }
  // The convolution has already applied the chain, so its result is that of the chain's last node.
  // The convolution's own output name is never stored.
  state.Store(nodes[i + 3].outputs[0], std::move(result));
  state.ConsumeInputs(node);
  CountChainAhead(state, i + 1, true);
  return true;
}

// The graph's initializers, as the upsampling test asks for them.
struct GraphInitializers {
  // Gives IsStride2Upsampling the Initializer lookup it calls, without making a Frame for a node.
  const RunState& state;
  const Tensor* Initializer(const std::string& name) const { return InitializerOf(state, name); }
};

// A 2x2 stride-2 upsampling, its batch normalisation, ReLU and the sigmoid upsampling after them
// (the detector's head), each result read only by the next and none wanted for itself: the chain
// kernel runs both upsamplings row by row, so the first one's result (at a 960 x 960 page 24
// channels of 480 x 480) is never written out whole to be read back by the normalisation, the
// ReLU and the second upsampling in turn. The values are the four nodes' own.
bool UpsamplingHead(RunState& state, const Node& node, size_t i) {
  static const bool off = k::SwitchPresent(sw::kDisableUpsamplingHeadChain);
  const std::vector<Node>& nodes = state.graph().nodes;
  // A checkpoint could name one of the results this path never makes, so it declines when one is
  // set. It also runs on the CPU backend only.
  if (off || node.op_type != "ConvTranspose" || i + 3 >= nodes.size() ||
      state.backend() != Backend::Cpu || !state.checkpoint().empty()) {
    return false;
  }
  const Node &bn = nodes[i + 1], &relu = nodes[i + 2], &up = nodes[i + 3];
  const GraphInitializers initializers{state};
  if (!IsStride2Upsampling(initializers, node) || !IsStride2Upsampling(initializers, up) ||
      bn.op_type != "BatchNormalization" || bn.inputs.size() != 5 || bn.outputs.size() != 1 ||
      bn.inputs[0] != node.outputs[0] || relu.op_type != "Relu" || relu.inputs.size() != 1 ||
      relu.outputs.size() != 1 || relu.inputs[0] != bn.outputs[0] ||
      up.op_type != "FusedConvTransposeSigmoid" || up.inputs[0] != relu.outputs[0]) {
    return false;
  }
  // None of the three results between the nodes is stored, so nobody but the next node may want
  // them.
  for (const std::string* name : {&node.outputs[0], &bn.outputs[0], &relu.outputs[0]}) {
    if (state.output_set().contains(*name) || state.RemainingUses(*name) != 1) return false;
  }
  // The first place stays null to keep the other four at the positions of the normalisation's own
  // inputs, since its real input does not exist yet.
  std::vector<const Tensor*> bn_inputs = {nullptr};
  for (size_t k = 1; k < 5; ++k) {
    const Tensor* t = InitializerOf(state, bn.inputs[k]);
    if (t == nullptr) return false;
    bn_inputs.push_back(t);
  }
  const Tensor* X = state.Gather(node)[0];
  const Tensor &w1 = *InitializerOf(state, node.inputs[1]),
               &w2 = *InitializerOf(state, up.inputs[1]);
  const Tensor &b1 = *InitializerOf(state, node.inputs[2]),
               &b2 = *InitializerOf(state, up.inputs[2]);
  // The weights are laid out as input channels, then output channels, so the first ones must
  // accept the channels of X and the second ones those the first produce.
  if (X == nullptr || X->shape.size() != 4 || !Consistent(*X) || X->shape[1] != w1.shape[0] ||
      w2.shape[0] != w1.shape[1]) {
    return false;
  }
  const int64_t N = X->shape[0], C = X->shape[1], H = X->shape[2], W = X->shape[3];
  const int64_t C1 = w1.shape[1], C2 = w2.shape[1];
  for (int64_t d : {N, C, H, W, C1, C2}) {
    // The bound leaves room for the sizes after two upsamplings, 4 * H and 4 * W, within an int.
    if (d < 1 || d > INT32_MAX / 16) return false;
  }
  std::vector<float> scale, shift;
  BatchNormCoefficients(bn, bn_inputs, static_cast<int>(C1), scale, shift);
  const auto start = std::chrono::steady_clock::now();
  // Each upsampling doubles both sides, so 240 x 240 becomes 960 x 960.
  const std::vector<int64_t> shape = {N, C2, 4 * H, 4 * W};
  Tensor out(shape, ActivationPool::Acquire(ShapeElementCount(shape)));
  // An output image has C2 * 4H * 4W elements, hence the 16.
  const size_t in_image = static_cast<size_t>(C * H * W),
               out_image = static_cast<size_t>(C2 * 16 * H * W);
  for (int64_t n = 0; n < N; ++n) {
    k::ConvTranspose2x2Chain(out.data.data() + n * out_image, X->data.data() + n * in_image,
                             w1.data.data(), b1.data.data(), scale.data(), shift.data(),
                             w2.data.data(), b2.data.data(), static_cast<int>(C),
                             static_cast<int>(C1), static_cast<int>(C2), static_cast<int>(H),
                             static_cast<int>(W));
  }
  if (state.profile().on()) {
    state.profile().Add(state.profile_prefix() + "FusedUpsamplingHead:" + node.name,
                        std::chrono::steady_clock::now() - start);
  }
  state.Store(up.outputs[0], std::move(out));
  // The last use of X, so to speak, may end here, and X and the pointers into its data must not be
  // used after this call.
  state.ConsumeInputs(node);
  // The later three nodes meet the loop done, their computed inputs counted as read.
  for (const Node* n : {&bn, &relu, &up}) {
    state.ConsumeUse(n->inputs[0]);
    state.MarkCountedAhead(n->outputs[0]);
  }
  return true;
}

}  // namespace

// The weights must be an initializer, so that the shape of the kernel is known from the graph
// before the node runs.
bool IsPointwiseConv(const RunState& state, const Node& node) {
  if ((node.op_type != "Conv" && node.op_type != "FusedConvRelu") || node.outputs.size() != 1 ||
      node.inputs.size() < 2) {
    return false;
  }
  const Tensor* w = InitializerOf(state, node.inputs[1]);
  return w != nullptr && w->shape.size() == 4 && w->shape[2] == 1 && w->shape[3] == 1 &&
         node.AttrInt("group", 1) == 1;
}

// Tells whether a node could run now: each named input is an initializer or already in the value
// table.
bool InputsAvailable(RunState& state, const Node& node) {
  for (const std::string& in : node.inputs) {
    if (!in.empty() && !state.IsInitializer(in) && !state.values().contains(in)) return false;
  }
  return true;
}

bool TryConvolutionWave(RunState& state, const Node& node, size_t position) {
  // The wave runs only when its switches select it, and the choice is made once per process.
  static const bool on = k::SwitchOptIn(sw::kEnableConvWave, sw::kDisableConvWave);
  if (!on || !IsPointwiseConv(state, node) || !InputsAvailable(state, node)) return false;
  constexpr size_t kMaxMembers = 8;
  const std::vector<Node>& nodes = state.graph().nodes;
  std::vector<const Node*> members = {&node};
  std::unordered_set<std::string> produced = {node.outputs[0]};
  // The search goes past nodes that do not qualify, to the end of the graph if need be, and stops
  // once eight members are found.
  for (size_t j = position + 1; j < nodes.size() && members.size() < kMaxMembers; ++j) {
    const Node& n = nodes[j];
    // Computed already (its output may even be gone again, read by a later wave).
    if (!n.outputs.empty() && (state.values().contains(n.outputs[0]) || state.CountedAhead(n))) {
      continue;
    }
    if (!IsPointwiseConv(state, n) || !InputsAvailable(state, n)) continue;
    bool independent = true;
    // The members run at the same time, so none may read what another one produces.
    for (const std::string& in : n.inputs) independent = independent && !produced.contains(in);
    if (!independent) continue;
    members.push_back(&n);
    produced.insert(n.outputs[0]);
  }
  // A single convolution gains nothing from the wave and is left to the other paths.
  if (members.size() < 2) return false;
  const auto start = std::chrono::steady_clock::now();
  // Inputs and flags are gathered before the loop, so the threads work on prepared lists and do
  // not touch the run state.
  std::vector<std::vector<const Tensor*>> inputs(members.size());
  std::vector<bool> constant(members.size());
  std::vector<Tensor> results(members.size());
  for (size_t m = 0; m < members.size(); ++m) {
    inputs[m] = state.Gather(*members[m]);
    constant[m] = state.ConstantWeights(*members[m]);
  }
  const int opset = static_cast<int>(state.graph().opset_version);
  const Backend backend = state.backend();
  k::ParallelFor(static_cast<int>(members.size()), [&](int begin, int end) {
    for (int m = begin; m < end; ++m) {
      const size_t at = static_cast<size_t>(m);
      // Each member writes only its own slot of `results`, which was sized beforehand, so no lock
      // is needed.
      results[at] = Execute(*members[at], inputs[at], opset, backend, constant[at]);
    }
  });
  if (state.profile().on()) {
    state.profile().Add("ConvWave", std::chrono::steady_clock::now() - start);
  }
  // Storing and consuming wait until all members are done, because consuming may erase a tensor
  // that several of them read.
  for (size_t m = 0; m < members.size(); ++m) {
    state.Store(members[m]->outputs[0], std::move(results[m]));
    state.ConsumeInputs(*members[m]);
    // The first member is the node the caller is running now. The others are met later in the node
    // list, and the mark keeps their inputs from being counted a second time.
    if (m > 0) state.MarkCountedAhead(members[m]->outputs[0]);
  }
  return true;
}

// The paths over several nodes come first. Otherwise a single-node path would take the first node
// alone: a FusedScaleShift that opens a chain, for example, would be completed by UnaryActivation
// and the chain would no longer match.
bool TryGraphFastPaths(RunState& state, const Node& node, size_t position) {
  if (DetStemTailPath(state, position)) return true;
  if (ConvWithAffineHardSwish(state, node, position)) return true;
  if (UpsamplingHead(state, node, position)) return true;
  if (AffineHardSwishChain(state, position, true)) return true;
  return Offer(state, node,
               {{SeGate, true},
                {AveragePool, true},
                {ElementwiseBinary, true},
                {Pow, true},
                {UnaryActivation, true},
                {Concat, true},
                {Softmax, true},
                {BatchNorm, true},
                {LayerNormGraph, true},
                {BatchNormSwishAdd, true},
                {BatchNormActivation, true},
                {Sigmoid, true},
                {ShapeOnlyGraph, true},
                {ExpandGeluProject, true}});
}

// The recogniser's selection: it has the 1x1 convolution with residual, but no path for the
// detector's stem or upsampling head and none for Softmax or Sigmoid. Several rows, and the affine
// chain, make no profile entry here.
bool TryRecognizerFastPaths(RunState& state, const Node& node, size_t position) {
  if (ConvWithAffineHardSwish(state, node, position)) return true;
  if (AffineHardSwishChain(state, position, false)) return true;
  return Offer(state, node,
               {{SeGate, true},
                {AveragePool, true},
                {ExpandGeluProject, true},
                {PointwiseConvResidual, true},
                {LayerNormCtc, true},
                {ElementwiseBinary, false},
                {Pow, true},
                {UnaryActivation, false},
                {Concat, false},
                {BatchNormActivation, false},
                {BatchNorm, true},
                {BatchNormSwishAdd, true},
                {ShapeOnlyCtc, false}});
}

}  // namespace tavix::detail
