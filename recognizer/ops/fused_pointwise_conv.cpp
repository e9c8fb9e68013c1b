#include "recognizer/ops/fused_pointwise_conv.h"

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/ops/binary_ops.h"
#include "recognizer/ops/conv.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

enum class Tail { kNone, kRelu, kSwish };

using ImageKernel = void (*)(float*, const float*, const float*, const float*, const float*, int,
                             int, size_t);
using BatchKernel = void (*)(float*, const float*, const float*, const float*, const float*, int,
                             int, int, size_t);

struct Member {
  const char* input_error;
  Tail tail;
  ImageKernel image;
  BatchKernel batch;
};

constexpr Member kAdd{"FusedPointwiseConvAdd inputs", Tail::kNone, kernels::PointwiseConvAdd,
                      kernels::PointwiseConvAddBatch};
constexpr Member kAddRelu{"FusedPointwiseConvAddRelu inputs", Tail::kRelu,
                          kernels::PointwiseConvAddRelu, kernels::PointwiseConvAddReluBatch};
constexpr Member kAddSwish{"FusedPointwiseConvAddSwish inputs", Tail::kSwish,
                           kernels::PointwiseConvAddSwish, kernels::PointwiseConvAddSwishBatch};

// An absent bias is a null entry or an empty tensor.
const Tensor* BiasOf(const Tensor* t) { return t != nullptr && !t->data.empty() ? t : nullptr; }

// The kernels' counts of a plain 1x1 convolution, after the bias length check.
struct PointwiseDims {
  int N, Cin, Cout;
  size_t plane;
};

PointwiseDims CheckedDims(const Tensor& X, const Tensor& W, const Tensor* bias) {
  const int64_t cout = W.shape[0];
  if (bias != nullptr && static_cast<int64_t>(bias->data.size()) != cout) {
    ThrowOnnxError("Conv bias shape");
  }
  return {DimAsInt(X.shape[0], "invalid Conv parameters"),
          DimAsInt(X.shape[1], "invalid Conv parameters"),
          DimAsInt(cout, "invalid Conv parameters"),
          static_cast<size_t>(X.shape[2]) * static_cast<size_t>(X.shape[3])};
}

Tensor Fallback(const Tensor& X, const Tensor& W, const Tensor* bias, const Node& node,
                ConvOptions options) {
  std::vector<const Tensor*> conv_inputs = {&X, &W};
  if (bias != nullptr) conv_inputs.push_back(bias);
  return ConvOp(node, conv_inputs, options);
}

Tensor Residual(const Member& m, const Node& node, const std::vector<const Tensor*>& in,
                Backend backend, bool constant_weights) {
  if (in.size() != 4 || in[0] == nullptr || in[1] == nullptr || in[3] == nullptr) {
    ThrowOnnxError(m.input_error);
  }
  const Tensor &X = *in[0], &W = *in[1], &R = *in[3];
  const Tensor* bias = BiasOf(in[2]);
  const bool fast = IsPlainPointwise(node, X, W) && Consistent(R) &&
                    R.shape == std::vector<int64_t>{X.shape[0], W.shape[0], X.shape[2], X.shape[3]};
  if (!fast) {
    ConvOptions options;
    options.backend = backend;
    options.constant_weights = constant_weights;
    // The residual may broadcast here (a [1, C, H, W] one against a batch of two, say), so every
    // member adds it with the broadcasting add before its activation.
    Tensor out = BinaryElementwiseOp(Fallback(X, W, bias, node, options), R, BinaryOp::kAdd);
    float* d = out.data.data();
    if (m.tail == Tail::kRelu) kernels::Relu(d, d, out.data.size());
    if (m.tail == Tail::kSwish) kernels::Swish(d, d, out.data.size());
    return out;
  }
  const auto [N, Cin, Cout, plane] = CheckedDims(X, W, bias);
  Tensor out(R.shape, ActivationPool::Acquire(R.data.size()));
  const float* b = bias != nullptr ? bias->data.data() : nullptr;
  if (TryOffloadPointwiseConvAdd(backend, out, X, W, bias, R, m.tail == Tail::kRelu,
                                 constant_weights, m.tail == Tail::kSwish)) {
    return out;
  }
  if (N > 1 && !kernels::SwitchPresent(kernels::switches::kDisableResidualPointwiseBatch)) {
    m.batch(out.data.data(), X.data.data(), W.data.data(), b, R.data.data(), N, Cout, Cin, plane);
    return out;
  }
  const size_t in_image = static_cast<size_t>(Cin) * plane,
               out_image = static_cast<size_t>(Cout) * plane;
  for (int n = 0; n < N; ++n) {
    m.image(out.data.data() + n * out_image, X.data.data() + n * in_image, W.data.data(), b,
            R.data.data() + n * out_image, Cout, Cin, plane);
  }
  return out;
}

}  // namespace

bool IsPlainPointwise(const Node& node, const Tensor& X, const Tensor& W) {
  return X.shape.size() == 4 && W.shape.size() == 4 && W.shape[2] == 1 && W.shape[3] == 1 &&
         node.AttrInt("group", 1) == 1 && node.AttrString("auto_pad", "NOTSET") == "NOTSET" &&
         node.AttrInts("strides", {1, 1}) == std::vector<int64_t>{1, 1} &&
         node.AttrInts("pads", {0, 0, 0, 0}) == std::vector<int64_t>{0, 0, 0, 0} &&
         node.AttrInts("dilations", {1, 1}) == std::vector<int64_t>{1, 1} &&
         X.shape[1] == W.shape[1] && Consistent(X) && Consistent(W);
}

Tensor FusedPointwiseConvAddOp(const Node& node, const std::vector<const Tensor*>& inputs,
                               Backend backend, bool constant_weights) {
  return Residual(kAdd, node, inputs, backend, constant_weights);
}

Tensor FusedPointwiseConvAddReluOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                   Backend backend, bool constant_weights) {
  return Residual(kAddRelu, node, inputs, backend, constant_weights);
}

Tensor FusedPointwiseConvAddSwishOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                    Backend backend, bool constant_weights) {
  return Residual(kAddSwish, node, inputs, backend, constant_weights);
}

Tensor FusedConvHardSwishOp(const Node& node, const std::vector<const Tensor*>& inputs,
                            Backend backend, bool constant_weights) {
  if (inputs.size() < 2 || inputs[0] == nullptr || inputs[1] == nullptr) {
    ThrowOnnxError("FusedConvHardSwish inputs");
  }
  const Tensor &X = *inputs[0], &W = *inputs[1];
  const Tensor* bias = BiasOf(InputAt(inputs, 2));
  if (!IsPlainPointwise(node, X, W)) {
    ConvOptions options;
    options.backend = backend;
    options.constant_weights = constant_weights;
    options.activation.hard_swish = true;
    return Fallback(X, W, bias, node, options);
  }
  const auto [N, Cin, Cout, plane] = CheckedDims(X, W, bias);
  const std::vector<int64_t> shape = {X.shape[0], W.shape[0], X.shape[2], X.shape[3]};
  Tensor out(shape, ActivationPool::Acquire(ShapeElementCount(shape)));
  if (TryOffloadPointwiseConv(backend, out, X, W, bias, false, constant_weights, false, false,
                              false, 0.0f, 0.0f, true)) {
    return out;
  }
  kernels::PointwiseConvHardSwishBatch(out.data.data(), X.data.data(), W.data.data(),
                                       bias != nullptr ? bias->data.data() : nullptr, N, Cout, Cin,
                                       plane);
  return out;
}

}  // namespace tavix::detail
