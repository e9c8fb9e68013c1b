/*
 * Maps an operator name to the function that runs it. Execute looks up node.op_type in a table
 * built once, wraps the node, its inputs and the run settings in a Context, and calls the handler
 * found there. Most handlers only unpack the Context into an operator call, while small ones such
 * as Relu, Pow or HardSigmoid compute their result here. Several fused names share one operator
 * and differ only in an activation flag or code passed to it. Missing required inputs and unknown
 * names end in ThrowOnnxError.
 */
#include "recognizer/ops/dispatch.h"

#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/ops/batch_norm.h"
#include "recognizer/ops/binary_ops.h"
#include "recognizer/ops/concat.h"
#include "recognizer/ops/conv.h"
#include "recognizer/ops/conv_transpose.h"
#include "recognizer/ops/fused_blocks.h"
#include "recognizer/ops/fused_misc.h"
#include "recognizer/ops/fused_pointwise_conv.h"
#include "recognizer/ops/matmul.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/pool.h"
#include "recognizer/ops/reshape.h"
#include "recognizer/ops/resize.h"
#include "recognizer/ops/shape_ops.h"
#include "recognizer/ops/transpose.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

using Inputs = std::vector<const Tensor*>;

// Holds references to the caller's node and input list, so it is valid only during the Execute
// call that made it. A handler must not store it or return anything that refers to it.
struct Context {
  const Node& node;
  const Inputs& in;
  int opset;
  Backend backend;
  bool constant_weights;
  // Input 0 is required by the handlers that call this. The error starts with the operator name,
  // so a failing "Softmax" node reports "Softmax inputs".
  const Tensor& X() const {
    if (in.empty() || in[0] == nullptr) ThrowOnnxError(node.op_type + " inputs");
    return *in[0];
  }
  // For required inputs beyond the first. Handlers with an optional input call InputAt themselves
  // and pass the null on.
  const Tensor& Input(size_t i) const {
    const Tensor* t = InputAt(in, i);
    if (t == nullptr) ThrowOnnxError(node.op_type + " inputs");
    return *t;
  }
};

using Handler = std::function<Tensor(const Context&)>;

// A fresh copy of input 0 that `fill` rewrites from input 0's values.
Tensor CopyThen(const Context& c, const std::function<void(float*, const float*, size_t)>& fill) {
  // The output starts as a copy, so it has the right size, and fill receives separate source and
  // destination buffers plus the element count. Any kernel with that three-argument signature can
  // be passed directly.
  const Tensor& x = c.X();
  Tensor out(x.shape, x.data);
  fill(out.data.data(), x.data.data(), x.data.size());
  return out;
}

// Serves the plain, ReLU and other activation forms of convolution. When relu is set, act is
// ignored, so a caller sets one or the other.
Tensor Conv(const Context& c, FusedActivation act, bool relu) {
  ConvOptions options;
  options.backend = c.backend;
  options.constant_weights = c.constant_weights;
  if (relu) {
    // Asks ConvOp to fuse the ReLU where its chosen path can, and applied reports whether it did.
    options.relu = true;
    bool applied = false;
    Tensor out = ConvOp(c.node, c.in, options, &applied);
    // Every path says whether it fused the ReLU (the 1x1 paths always do), so this flag alone
    // decides the second pass.
    if (!applied) kernels::Relu(out.data.data(), out.data.data(), out.data.size());
    return out;
  }
  // No flag is requested on this route, and no second pass follows, so ConvOp alone is responsible
  // for the activation.
  options.activation = act;
  return ConvOp(c.node, c.in, options);
}

bool PlaneActivationOff(int which) {
  // Read once per op type, as two separate process-wide reads.
  static const bool relu_off =
      kernels::SwitchPresent(kernels::switches::kDisableConvtransposePlaneAct);
  static const bool sigmoid_off =
      kernels::SwitchPresent(kernels::switches::kDisableConvtransposePlaneAct);
  // Any code other than 1 gets the second value, including 0 for no activation. That is harmless
  // to the result, because for 0 both routes of ConvTransposeWith make the same call.
  return which == 1 ? relu_off : sigmoid_off;
}

// Codes are 0 none, 1 ReLU and 2 sigmoid. Normally the operator applies the activation itself;
// with the switch present it runs with code 0 and the activation follows as a pass over the whole
// output. Both routes are meant to describe the same operator, so a new code needs a line in the
// second one too.
Tensor ConvTransposeWith(const Context& c, int activation) {
  if (!PlaneActivationOff(activation)) {
    return ConvTransposeOp(c.node, c.in, c.backend, c.constant_weights, activation);
  }
  Tensor out = ConvTransposeOp(c.node, c.in, c.backend, c.constant_weights, 0);
  if (activation == 1) kernels::Relu(out.data.data(), out.data.data(), out.data.size());
  if (activation == 2) kernels::Sigmoid(out.data.data(), out.data.data(), out.data.size());
  return out;
}

// X() and Input(1) may be evaluated in either order, but both report a missing input with the same
// text, so the error does not depend on it.
Tensor Binary(const Context& c, kernels::BinaryOp op) {
  return BinaryElementwiseOp(c.X(), c.Input(1), op);
}

// These codes are not those of ConvTransposeWith: here 1 is GELU, 2 hard swish and 3 ReLU, while
// there 1 is ReLU and 2 sigmoid. Check which helper an entry uses before copying its number.
Tensor DepthwisePointwise(const Context& c, int activation) {
  return FusedDepthwisePointwiseConvOp(c.node, c.in, c.backend, c.constant_weights, activation);
}

// Built on the first call, with initialisation guarded by the language for concurrent callers, and
// only read afterwards. The map is never deleted, so nodes can still run while other statics are
// destroyed at exit. Keys are string views and must point at string literals or other storage that
// lives as long. A name listed twice would silently keep a single entry.
const std::unordered_map<std::string_view, Handler>& Table() {
  static const auto* table = new std::unordered_map<std::string_view, Handler>{
      {"Conv", [](const Context& c) { return Conv(c, {}, false); }},
      {"FusedConvChannelBias", [](const Context& c) { return Conv(c, {}, false); }},
      {"FusedConvRelu", [](const Context& c) { return Conv(c, {}, true); }},
      {"FusedConvSigmoid",
       [](const Context& c) {
         FusedActivation a;
         a.sigmoid = true;
         return Conv(c, a, false);
       }},
      {"FusedConvHardSigmoid",
       [](const Context& c) {
         FusedActivation a;
         a.hard_sigmoid = true;
         // The fused node carries the slope and offset under its own private attribute names, not
         // the "alpha" and "beta" that the standalone HardSigmoid entry reads. No defaults are
         // supplied here.
         a.alpha = c.node.Attr("__diruv_fused_alpha").f;
         a.beta = c.node.Attr("__diruv_fused_beta").f;
         return Conv(c, a, false);
       }},
      {"FusedConvSwish",
       [](const Context& c) {
         FusedActivation a;
         a.swish = true;
         return Conv(c, a, false);
       }},
      {"FusedConvGelu",
       [](const Context& c) {
         FusedActivation a;
         a.gelu = true;
         return Conv(c, a, false);
       }},
      {"FusedDepthwiseHardSwish",
       [](const Context& c) {
         // Despite its own name, this one runs through the general Conv helper, whereas
         // FusedConvHardSwish below has a dedicated operator.
         FusedActivation a;
         a.hard_swish = true;
         return Conv(c, a, false);
       }},
      {"ConvTranspose", [](const Context& c) { return ConvTransposeWith(c, 0); }},
      {"FusedConvTransposeRelu", [](const Context& c) { return ConvTransposeWith(c, 1); }},
      {"FusedConvTransposeSigmoid", [](const Context& c) { return ConvTransposeWith(c, 2); }},
      {"FusedConvTranspose2x2Add",
       [](const Context& c) {
         return FusedConvTranspose2x2AddOp(c.node, c.in, c.backend, c.constant_weights);
       }},
      {"FusedConvTransposeChain",
       [](const Context& c) { return FusedConvTransposeChainOp(c.node, c.in); }},
      {"MatMul",
       [](const Context& c) {
         // The null third argument means no bias; the fused form below shares the same operator.
         return MatMulOp(c.X(), c.Input(1), nullptr, c.backend, c.constant_weights);
       }},
      {"FusedMatMulBias",
       [](const Context& c) {
         // The bias is fetched with InputAt, so a null is passed through to MatMulOp instead of
         // being rejected here.
         return MatMulOp(c.X(), c.Input(1), InputAt(c.in, 2), c.backend, c.constant_weights);
       }},
      {"FusedMatMulBiasSwish",
       [](const Context& c) {
         // Here the bias goes through Input(2), so a node without it fails with the inputs error.
         return FusedMatMulBiasSwishOp(c.X(), c.Input(1), c.Input(2), c.backend,
                                       c.constant_weights);
       }},
      {"FusedPointwiseConvAdd",
       [](const Context& c) {
         return FusedPointwiseConvAddOp(c.node, c.in, c.backend, c.constant_weights);
       }},
      {"FusedPointwiseConvAddRelu",
       [](const Context& c) {
         return FusedPointwiseConvAddReluOp(c.node, c.in, c.backend, c.constant_weights);
       }},
      {"FusedPointwiseConvAddSwish",
       [](const Context& c) {
         return FusedPointwiseConvAddSwishOp(c.node, c.in, c.backend, c.constant_weights);
       }},
      {"FusedConvHardSwish",
       [](const Context& c) {
         return FusedConvHardSwishOp(c.node, c.in, c.backend, c.constant_weights);
       }},
      {"FusedPointwiseDepthwiseConv",
       [](const Context& c) {
         // The literal false or true is the ReLU flag, and it is all that separates this entry
         // from the Relu one after it. The concat and max-pool-concat pairs below follow the same
         // pattern.
         return FusedPointwiseDepthwiseConvOp(c.node, c.in, false, c.backend, c.constant_weights);
       }},
      {"FusedPointwiseDepthwiseConvRelu",
       [](const Context& c) {
         return FusedPointwiseDepthwiseConvOp(c.node, c.in, true, c.backend, c.constant_weights);
       }},
      {"FusedMaxPoolConcat", [](const Context& c) { return FusedMaxPoolConcatOp(c.node, c.in); }},
      {"FusedMaxPoolConcatConv",
       [](const Context& c) {
         return FusedMaxPoolConcatConvOp(c.node, c.in, false, c.backend, c.constant_weights);
       }},
      {"FusedMaxPoolConcatConvRelu",
       [](const Context& c) {
         return FusedMaxPoolConcatConvOp(c.node, c.in, true, c.backend, c.constant_weights);
       }},
      {"FusedLayerNorm", [](const Context& c) { return FusedLayerNormOp(c.node, c.in); }},
      {"FusedExpandGeluProjectAdd",
       [](const Context& c) { return FusedExpandGeluProjectAddOp(c.node, c.in); }},
      {"FusedDepthwiseExpandGeluProjectAdd",
       [](const Context& c) { return FusedDepthwiseExpandGeluProjectAddOp(c.node, c.in); }},
      {"FusedDepthwisePointwiseConv", [](const Context& c) { return DepthwisePointwise(c, 0); }},
      {"FusedDepthwisePointwiseConvGelu",
       [](const Context& c) { return DepthwisePointwise(c, 1); }},
      {"FusedDepthwisePointwiseConvHardSwish",
       [](const Context& c) { return DepthwisePointwise(c, 2); }},
      {"FusedDepthwisePointwiseConvRelu",
       [](const Context& c) { return DepthwisePointwise(c, 3); }},
      {"FusedConvMaxPoolConcat",
       [](const Context& c) { return FusedConvMaxPoolConcatOp(c.node, c.in); }},
      {"MaxPool", [](const Context& c) { return PoolOp(c.node, c.X(), false); }},
      {"AveragePool", [](const Context& c) { return PoolOp(c.node, c.X(), true); }},
      {"GlobalAveragePool", [](const Context& c) { return GlobalAveragePoolOp(c.X()); }},
      {"FusedConcatConv",
       [](const Context& c) {
         return FusedConcatConvOp(c.node, c.in, false, c.backend, c.constant_weights);
       }},
      {"FusedConcatConvRelu",
       [](const Context& c) {
         return FusedConcatConvOp(c.node, c.in, true, c.backend, c.constant_weights);
       }},
      {"FusedConcatConvDualTranspose",
       [](const Context& c) {
         return FusedConcatConvDualTransposeOp(c.node, c.in, c.backend, c.constant_weights);
       }},
      {"Concat", [](const Context& c) { return ConcatOp(c.node, c.in); }},
      {"BatchNormalization", [](const Context& c) { return BatchNormalizationOp(c.node, c.in); }},
      {"FusedBatchNormGelu", [](const Context& c) { return FusedBatchNormGeluOp(c.node, c.in); }},
      {"FusedBatchNormSwish", [](const Context& c) { return FusedBatchNormSwishOp(c.node, c.in); }},
      {"FusedBatchNormSwishAdd",
       [](const Context& c) { return FusedBatchNormSwishAddOp(c.node, c.in); }},
      {"FusedBatchNormHardSwish",
       [](const Context& c) { return FusedBatchNormHardSwishOp(c.node, c.in); }},
      {"Add", [](const Context& c) { return Binary(c, kernels::BinaryOp::kAdd); }},
      {"Sub", [](const Context& c) { return Binary(c, kernels::BinaryOp::kSub); }},
      {"Mul", [](const Context& c) { return Binary(c, kernels::BinaryOp::kMul); }},
      {"Div", [](const Context& c) { return Binary(c, kernels::BinaryOp::kDiv); }},
      {"Reshape", [](const Context& c) { return ReshapeOp(c.X(), c.Input(1)); }},
      {"Resize", [](const Context& c) { return ResizeOp(c.node, c.in); }},
      {"FusedNearestResizeAdd",
       [](const Context& c) { return FusedNearestResizeAddOp(c.node, c.in, c.backend); }},
      {"ReduceMean", [](const Context& c) { return ReduceMeanOp(c.node, c.in); }},
      {"FusedQkvSlice", [](const Context& c) { return FusedQkvSliceOp(c.node, c.X()); }},
      {"Softmax", [](const Context& c) { return SoftmaxOp(c.node, c.X(), c.opset); }},
      {"Transpose", [](const Context& c) { return TransposeOp(c.node, c.X()); }},
      {"Shape", [](const Context& c) { return ShapeOp(c.X()); }},
      {"Slice", [](const Context& c) { return SliceOp(c.X(), c.in); }},
      {"Squeeze", [](const Context& c) { return SqueezeUnsqueezeOp(c.node, c.in, false); }},
      {"Unsqueeze", [](const Context& c) { return SqueezeUnsqueezeOp(c.node, c.in, true); }},
      {"Clip", [](const Context& c) { return ClipOp(c.in); }},
      {"Cast", [](const Context& c) { return CastOp(c.node, c.X()); }},
      {"Identity", [](const Context& c) { return Tensor(c.X().shape, c.X().data); }},
      {"Relu", [](const Context& c) { return CopyThen(c, kernels::Relu); }},
      {"Sigmoid", [](const Context& c) { return CopyThen(c, kernels::Sigmoid); }},
      {"FusedHardSwish", [](const Context& c) { return CopyThen(c, kernels::HardSwish); }},
      {"FusedGelu",
       [](const Context& c) {
         // Gelu wants an element count per group, taken as everything under one index of the first
         // dimension. Shape {2, 3, 4} gives 24 / 2 = 12. A scalar has no first dimension and a
         // zero one cannot be divided by, so both use the whole size.
         const Tensor& x = c.X();
         const size_t group = x.shape.empty() || x.shape[0] == 0
                                  ? x.data.size()
                                  : x.data.size() / static_cast<size_t>(x.shape[0]);
         // The lambda binds group to fit the three-argument form CopyThen expects.
         return CopyThen(
             c, [group](float* o, const float* i, size_t n) { kernels::Gelu(o, i, n, group); });
       }},
      {"FusedScaleShift",
       [](const Context& c) {
         // Both values are read before the copy and captured by value, so the inner lambda does
         // not look up attributes again.
         const float scale = c.node.Attr("scale").f, shift = c.node.Attr("shift").f;
         return CopyThen(c, [=](float* o, const float* i, size_t n) {
           kernels::ScaleShift(o, i, n, scale, shift);
         });
       }},
      {"Erf",
       [](const Context& c) { return MapUnary(c.X(), [](float x) { return std::erf(x); }); }},
      {"Sqrt",
       [](const Context& c) { return MapUnary(c.X(), [](float x) { return std::sqrt(x); }); }},
      {"HardSigmoid",
       [](const Context& c) {
         // Used when the node leaves the attributes out. With 0.2 and 0.5, x = 1 gives 0.7, x = 3
         // gives 1.1 and is cut to 1, and x = -3 gives -0.1 and is raised to 0.
         const float alpha = AttrFloat(c.node, "alpha", 0.2f);
         const float beta = AttrFloat(c.node, "beta", 0.5f);
         // The order of the clamp matters for NaN: std::fmax returns its other argument, so a NaN
         // input comes out as 0.
         return MapUnary(
             c.X(), [=](float x) { return std::fmin(std::fmax(alpha * x + beta, 0.0f), 1.0f); });
       }},
      {"Pow",
       [](const Context& c) {
         const Tensor& e = c.Input(1);
         // Squaring is common enough to have its own kernel, which avoids a std::pow call per
         // element. The test is exact, so an exponent of 2.0001, or several exponents that all
         // equal 2, take the broadcast route below.
         if (e.data.size() == 1 && e.data[0] == 2.0f) {
           return CopyThen(c, kernels::Square);
         }
         return BroadcastBinaryMap(c.X(), e, [](float a, float b) { return std::pow(a, b); });
       }},
      {"FusedSEGateMul",
       [](const Context& c) {
         // This operator writes into a tensor supplied by the caller, so the handler hands it a
         // copy of input 0. The caller's input keeps its values for other nodes that read it.
         Tensor out(c.X().shape, c.X().data);
         FusedSEGateMulOp(c.node, c.in, out);
         return out;
       }},
  };
  return *table;
}

}  // namespace

// Entry point for running one node. Inputs are borrowed for the duration of the call and the
// result is returned by value. Only "Softmax" passes opset on; the other handlers ignore it.
Tensor Execute(const Node& node, const std::vector<const Tensor*>& inputs, int opset,
               Backend backend, bool constant_weights) {
  const auto& table = Table();
  auto it = table.find(node.op_type);
  // Names must match exactly, including case, so a new fused operator cannot run until it has an
  // entry in the table. The message includes the name that was not found.
  if (it == table.end()) ThrowOnnxError("unsupported PP-OCRv6 operator " + node.op_type);
  // The temporary Context lives until the end of this full expression, long enough for the handler
  // to finish. Exceptions thrown by an operator pass through to the caller unchanged.
  return it->second(Context{node, inputs, opset, backend, constant_weights});
}

}  // namespace tavix::detail
