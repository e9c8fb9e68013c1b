// Small graphs for the fusion passes, each with the node list the rewrite pipeline must make of
// it. The rewrite tests compare the structure; the executor tests run every case rewritten and
// plain on random inputs and compare the values, so one table states both.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail::fusion_cases {

using onnx_test::AttrFloat;
using onnx_test::AttrInt;
using onnx_test::AttrInts;
using onnx_test::AttrString;
using onnx_test::GraphBuilder;

// Deterministic values in [-1, 1); `positive` moves them into [0.5, 1.5).
inline std::vector<float> Pattern(size_t n, uint32_t seed, bool positive = false) {
  std::vector<float> v(n);
  // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform and a
  // failing case can be repeated exactly.
  uint32_t s = seed * 2654435761u + 17u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly. Dividing by 2^23 gives a range from 0 to just under
    // 2: a shifted value of 0 becomes -1, 8388608 becomes 0, and 16777215 ends just below 1.
    x = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    if (positive) x = std::fabs(x) + 0.5f;
  }
  return v;
}

inline size_t Elements(const std::vector<int64_t>& dims) {
  // Starting at 1 makes an empty shape count as one element, which is what a scalar needs; a
  // dimension of 0 gives 0.
  size_t n = 1;
  for (int64_t d : dims) n *= static_cast<size_t>(d);
  return n;
}

inline void Weight(GraphBuilder& b, const std::string& name, std::vector<int64_t> dims,
                   bool positive = false) {
  // The count is taken before dims is moved into the tensor. Together with the length of the name
  // it forms the seed, so two weights with equally long names and equal counts hold the same
  // values: "w1" and "w2" of 256 elements both get seed 318.
  const size_t n = Elements(dims);
  b.Initializer(onnx_test::FloatTensor(
      name, std::move(dims), Pattern(n, static_cast<uint32_t>(name.size() * 31 + n), positive)));
}

// Without dims the tensor has rank 0; {1} makes a one-element vector instead. Some patterns are
// tried with both spellings of a constant.
inline void Scalar(GraphBuilder& b, const std::string& name, float value,
                   std::vector<int64_t> dims = {}) {
  b.Initializer(onnx_test::FloatTensor(name, std::move(dims), {value}));
}

// BatchNormalization "bn" of C channels named `node`, reading `in`, writing `out`.
inline void BatchNorm(GraphBuilder& b, const std::string& in, const std::string& out, int64_t C,
                      const std::string& node = "bn") {
  Weight(b, node + "_scale", {C});
  Weight(b, node + "_offset", {C});
  Weight(b, node + "_mean", {C});
  // The variance goes under a square root, so it must be positive; the other three may have either
  // sign.
  Weight(b, node + "_var", {C}, true);
  b.Node("BatchNormalization",
         {in, node + "_scale", node + "_offset", node + "_mean", node + "_var"}, {out},
         {AttrFloat("epsilon", 1e-3f)}, node);
}

// The entries below fill these fields by position, so their order is part of the table's format.
// An entry that sets `runs` has to pass an empty `env` before it.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::vector<int64_t>>> inputs;
  std::vector<std::string> outputs;
  // Adds initializers and nodes only; Build declares the inputs and outputs. Matchers look at
  // neighbouring nodes, so the order in which nodes are added decides what can fuse.
  std::function<void(GraphBuilder&)> build;
  // The rewritten graph, one "op:name(inputs)->outputs;" per node.
  std::string want;
  // Environment switches set while the case loads, unset after.
  using Env = std::vector<std::pair<std::string, std::string>>;
  Env env = {};
  // False for graphs the plain run cannot compute either (an operator the engine lacks).
  bool runs = true;
};

// A value named "y" is read by a closing Softmax, whose output the graph exports in its place:
// most patterns leave a chain alone whose result is a graph output.
inline bool Closes(const Case& c) {
  for (const std::string& o : c.outputs) {
    if (o == "y") return true;
  }
  return false;
}
// The closing node is added without a name, and unnamed nodes are listed as operator, underscore,
// first output. The same rule explains names such as Relu_y and Mul_g in the expectations.
constexpr const char* kClosing = "Softmax:Softmax_out(y)->out;";

inline GraphBuilder Build(const Case& c) {
  GraphBuilder b;
  for (const auto& [name, dims] : c.inputs) b.Input(name, dims);
  // The exported name changes from y to out here, and the Softmax that produces it is added after
  // the case's own nodes. Both depend on the same test for "y", so a case must write a value of
  // that name if it lists it.
  for (const std::string& o : c.outputs) b.Output(o == "y" ? "out" : o);
  c.build(b);
  if (Closes(c)) b.Node("Softmax", {"y"}, {"out"});
  return b;
}

inline std::string Want(const Case& c) { return c.want + (Closes(c) ? kClosing : ""); }

// Attributes are not part of the text. A rewrite that loses a stride or an alpha still matches
// `want` and shows up only when the executor tests compare values. An omitted optional input
// appears as nothing between two commas, as in (x,pw_w,,r).
inline std::string Describe(const Graph& g) {
  std::string s;
  for (const Node& n : g.nodes) {
    s += n.op_type + ":" + n.name + "(";
    for (size_t i = 0; i < n.inputs.size(); ++i) s += (i ? "," : "") + n.inputs[i];
    s += ")->";
    for (size_t i = 0; i < n.outputs.size(); ++i) s += (i ? "," : "") + n.outputs[i];
    s += ";";
  }
  return s;
}

using Dims = std::vector<int64_t>;
// With an odd side, stride 2 is told apart from stride 1: a padded 3x3 convolution gives 5x5 at
// stride 1 and floor((5 + 2 - 3) / 2) + 1 = 3 at stride 2.
const Dims kX = {1, 8, 5, 5};

// squeeze-excitation gates, depthwise-pointwise pairs, residual pointwise convolutions.
inline void SeBlock(GraphBuilder& b, int64_t C, Dims axes, const std::string& y = "y") {
  // The first convolution squeezes to a quarter of the channels and the second restores them: 32
  // to 8 and back to 32. C should therefore be a multiple of 4.
  Weight(b, "w1", {C / 4, C, 1, 1});
  Weight(b, "b1", {C / 4});
  Weight(b, "w2", {C, C / 4, 1, 1});
  Weight(b, "b2", {C});
  b.Node("ReduceMean", {"x"}, {"m"}, {AttrInts("axes", std::move(axes)), AttrInt("keepdims", 1)},
         "r");
  b.Node("Conv", {"m", "w1", "b1"}, {"c1"}, {}, "c1");
  b.Node("Relu", {"c1"}, {"a"});
  b.Node("Conv", {"a", "w2", "b2"}, {"c2"}, {}, "c2");
  b.Node("HardSigmoid", {"c2"}, {"h"}, {AttrFloat("alpha", 0.2f), AttrFloat("beta", 0.5f)});
  b.Node("Mul", {"x", "h"}, {y});
}

inline void Depthwise(GraphBuilder& b, int64_t C, bool bias, Dims dilations = {1, 1},
                      Dims strides = {1, 1}) {
  // One input channel per filter together with group = C is what makes the convolution depthwise.
  // The result is named "d", which the Pointwise call after it has to read.
  Weight(b, "wd", {C, 1, 3, 3});
  if (bias) Weight(b, "bd", {C});
  std::vector<std::string> in = {"x", "wd"};
  if (bias) in.push_back("bd");
  b.Node("Conv", in, {"d"},
         {AttrInt("group", C), AttrInts("kernel_shape", {3, 3}), AttrInts("pads", {1, 1, 1, 1}),
          AttrInts("strides", std::move(strides)), AttrInts("dilations", std::move(dilations))},
         "dw");
}

inline void Pointwise(GraphBuilder& b, const std::string& in, const std::string& out, int64_t Cin,
                      int64_t Cout, bool bias, const std::string& node = "pw") {
  // No kernel_shape is given, so the 1x1 kernel follows from the weight's shape. The initializer
  // names derive from the node name; the expected strings rely on pw_w and pw_b.
  Weight(b, node + "_w", {Cout, Cin, 1, 1});
  std::vector<std::string> inputs = {in, node + "_w"};
  if (bias) {
    Weight(b, node + "_b", {Cout});
    inputs.push_back(node + "_b");
  }
  b.Node("Conv", inputs, {out}, {}, node);
}

// The table is built anew on each call. Most groups put a chain that fuses next to near misses
// that differ in one property, so when a matcher is loosened or tightened the case that changes
// names the condition.
inline std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto x32 = std::vector<std::pair<std::string, Dims>>{{"x", {1, 32, 4, 4}}};
  // 32 channels meet the main pass's default limit exactly, so five operators plus their Mul end
  // in a single node that takes both weights and both biases.
  cases.push_back({"se gate 32 channels",
                   x32,
                   {"y"},
                   [](GraphBuilder& b) {
                     SeBlock(b, 32, {2, 3});
                   },
                   "FusedSEGateMul:r_se_gate_mul(x,w1,b1,w2,b2)->y;"});
  // Even when the block as a whole is refused, its convolutions fuse with their activations. This
  // is what the later pass on fused convolutions gets to see.
  const std::string unfused_gate =
      "ReduceMean:r(x)->m;FusedConvRelu:c1_relu(m,w1,b1)->a;"
      "FusedConvHardSigmoid:c2_gate(a,w2,b2)->h;Mul:Mul_y(x,h)->y;";
  const auto x16 = std::vector<std::pair<std::string, Dims>>{{"x", {1, 16, 4, 4}}};
  // 16 is below the main pass's default of 32 and also below the fixed 24 of the later pass, so
  // neither takes the block.
  cases.push_back({"se gate 16 channels",
                   x16,
                   {"y"},
                   [](GraphBuilder& b) {
                     SeBlock(b, 16, {2, 3});
                   },
                   unfused_gate});
  // The limit is inclusive: 16 channels pass a threshold of 16. The switch affects the main pass,
  // which is enough, as the block is gone before the later pass looks.
  cases.push_back({"se gate 16 channels, threshold 16",
                   x16,
                   {"y"},
                   [](GraphBuilder& b) {
                     SeBlock(b, 16, {2, 3});
                   },
                   "FusedSEGateMul:r_se_gate_mul(x,w1,b1,w2,b2)->y;",
                   {{"DIRUV_SE_GATE_FUSION_MIN_CHANNELS", "16"}}});
  // The enabling switch drops the channel limit altogether. It is set to an empty string here,
  // since being present is what counts.
  cases.push_back({"se gate 16 channels, any count",
                   x16,
                   {"y"},
                   [](GraphBuilder& b) {
                     SeBlock(b, 16, {2, 3});
                   },
                   "FusedSEGateMul:r_se_gate_mul(x,w1,b1,w2,b2)->y;",
                   {{"DIRUV_ENABLE_SE_GATE_FUSION", ""}}});
  // One below the range, one above it, a number with trailing text and an empty value. Each is
  // ignored as a whole, so the default of 32 holds and 16 channels stay unfused; "16x" must not be
  // read as 16.
  for (const char* bad : {"0", "65537", "16x", ""}) {
    cases.push_back({std::string("se gate 16 channels, threshold '") + bad + "'",
                     x16,
                     {"y"},
                     [](GraphBuilder& b) {
                       SeBlock(b, 16, {2, 3});
                     },
                     unfused_gate,
                     {{"DIRUV_SE_GATE_FUSION_MIN_CHANNELS", bad}}});
  }
  // The main pass takes only axes [2, 3]; the pass on fused convolutions takes [-2, -1] too.
  cases.push_back({"se gate axes -2 -1",
                   x32,
                   {"y"},
                   [](GraphBuilder& b) {
                     SeBlock(b, 32, {-2, -1});
                   },
                   "FusedSEGateMul:r_se_gate_mul(x,w1,b1,w2,b2)->y;"});
  // Averaging over axis 2 alone leaves a width of 4 and so a separate gate value for each column.
  // That is no global pooling, and a fused gate would compute something else.
  cases.push_back({"se gate axes 2 only",
                   x32,
                   {"y"},
                   [](GraphBuilder& b) { SeBlock(b, 32, {2}); },
                   "ReduceMean:r(x)->m;FusedConvRelu:c1_relu(m,w1,b1)->a;"
                   "FusedConvHardSigmoid:c2_gate(a,w2,b2)->h;Mul:Mul_y(x,h)->y;"});
  // The gate value h is exported as well. Fusing would remove the node that computes it, so the
  // block has to stay apart although its shape and channel count fit.
  cases.push_back({"se gate product is an output",
                   x32,
                   {"y", "h"},
                   [](GraphBuilder& b) {
                     SeBlock(b, 32, {2, 3});
                   },
                   "ReduceMean:r(x)->m;FusedConvRelu:c1_relu(m,w1,b1)->a;"
                   "FusedConvHardSigmoid:c2_gate(a,w2,b2)->h;Mul:Mul_y(x,h)->y;"});
  // The value "0" is deliberate input for the presence rule: it still switches the fusion off. The
  // same switch stops the later pass, otherwise that one would pick up the 32 channels.
  cases.push_back({"se gate, switched off",
                   x32,
                   {"y"},
                   [](GraphBuilder& b) {
                     SeBlock(b, 32, {2, 3});
                   },
                   unfused_gate,
                   {{"DIRUV_DISABLE_SE_GATE_FUSION", "0"}}});
  // Residual form after the main pass fused the convolutions.
  auto residual = [](int64_t C) {
    // C is captured by value because the returned builder runs after the enclosing call has ended.
    return [C](GraphBuilder& b) {
      Weight(b, "w1", {C / 2, C, 1, 1});
      Weight(b, "b1", {C / 2});
      Weight(b, "w2", {C, C / 2, 1, 1});
      Weight(b, "b2", {C});
      b.Node("GlobalAveragePool", {"x"}, {"m"}, {}, "gap");
      b.Node("Conv", {"m", "w1", "b1"}, {"c1"}, {}, "c1");
      b.Node("Relu", {"c1"}, {"a"});
      b.Node("Conv", {"a", "w2", "b2"}, {"c2"}, {}, "c2");
      // An alpha of 1/6 differs from the operator's default of 0.2, so a fused node that drops the
      // attribute produces other values.
      b.Node("HardSigmoid", {"c2"}, {"h"}, {AttrFloat("alpha", 1.0f / 6), AttrFloat("beta", 0.5f)});
      // The operands are the other way round than in SeBlock; the match has to accept the product
      // and the sum in either order.
      b.Node("Mul", {"h", "x"}, {"g"});
      b.Node("Add", {"x", "g"}, {"y"});
    };
  };
  // 8 channels meet the residual form's minimum exactly. The main pass joins the convolutions with
  // their activations first, and the later pass then replaces the remaining five nodes.
  cases.push_back({"se residual 8 channels",
                   {{"x", {2, 8, 3, 3}}},
                   {"y"},
                   residual(8),
                   "FusedSEGateMul:gap_se_residual(x,w1,b1,w2,b2)->y;"});
  // 4 channels are below the minimum of 8, so the graph stops at what the main pass made of it.
  cases.push_back(
      {"se residual 4 channels",
       {{"x", {2, 4, 3, 3}}},
       {"y"},
       residual(4),
       "GlobalAveragePool:gap(x)->m;FusedConvRelu:c1_relu(m,w1,b1)->a;"
       "FusedConvHardSigmoid:c2_gate(a,w2,b2)->h;Mul:Mul_g(h,x)->g;Add:Add_y(x,g)->y;"});
  cases.push_back({"se residual, residual switched off",
                   {{"x", {2, 8, 3, 3}}},
                   {"y"},
                   residual(8),
                   "GlobalAveragePool:gap(x)->m;FusedConvRelu:c1_relu(m,w1,b1)->a;"
                   "FusedConvHardSigmoid:c2_gate(a,w2,b2)->h;Mul:Mul_g(h,x)->g;Add:Add_y(x,g)->y;",
                   {{"DIRUV_DISABLE_SE_RESIDUAL_FUSION", ""}}});

  const auto x8 = std::vector<std::pair<std::string, Dims>>{{"x", kX}};
  // Neither convolution has a bias, but the fused node lists five inputs, so two zero biases are
  // added under generated names.
  cases.push_back({"depthwise pointwise without biases",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     Depthwise(b, 8, false);
                     Pointwise(b, "d", "y", 8, 6, false);
                   },
                   "FusedDepthwisePointwiseConv:dw_pointwise(x,wd,__diruv_zero_depthwise_bias_0,"
                   "pw_w,__diruv_zero_pointwise_bias_0)->y;"});
  // A strided depthwise part is accepted; 5x5 becomes 3x3 and the 1x1 convolution keeps that size.
  cases.push_back({"depthwise pointwise stride 2",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     Depthwise(b, 8, true, {1, 1}, {2, 2});
                     Pointwise(b, "d", "y", 8, 6, true);
                   },
                   "FusedDepthwisePointwiseConv:dw_pointwise(x,wd,bd,pw_w,pw_b)->y;"});
  // A dilation of 2 stretches the 3x3 kernel to 5x5, and the result shrinks to 5 + 2 - 5 + 1 = 3.
  // The pair is refused and both nodes stay as they are.
  cases.push_back({"depthwise pointwise dilated",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     Depthwise(b, 8, true, {2, 2});
                     Pointwise(b, "d", "y", 8, 6, true);
                   },
                   "Conv:dw(x,wd,bd)->d;Conv:pw(d,pw_w,pw_b)->y;"});
  cases.push_back({"depthwise pointwise switched off",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     Depthwise(b, 8, true);
                     Pointwise(b, "d", "y", 8, 6, true);
                   },
                   "Conv:dw(x,wd,bd)->d;Conv:pw(d,pw_w,pw_b)->y;",
                   {{"DIRUV_DISABLE_DEPTHWISE_POINTWISE_FUSION", ""}}});

  const auto xr = std::vector<std::pair<std::string, Dims>>{{"x", kX}, {"r", {1, 6, 5, 5}}};
  // The convolution has no bias, yet the residual must stay the fourth input, so an empty name
  // fills the third place. The convolution is the Add's second operand here, which must not
  // matter.
  cases.push_back({"pointwise add",
                   xr,
                   {"y"},
                   [](GraphBuilder& b) {
                     Pointwise(b, "x", "c", 8, 6, false);
                     b.Node("Add", {"r", "c"}, {"y"});
                   },
                   "FusedPointwiseConvAdd:pw_add(x,pw_w,,r)->y;"});
  cases.push_back({"pointwise add relu",
                   xr,
                   {"y"},
                   [](GraphBuilder& b) {
                     Pointwise(b, "x", "c", 8, 6, true);
                     b.Node("Add", {"c", "r"}, {"s"});
                     b.Node("Relu", {"s"}, {"y"});
                   },
                   "FusedPointwiseConvAddRelu:pw_add_relu(x,pw_w,pw_b,r)->y;"});
  // The sum s is exported, so it cannot vanish inside a chain that ends at the Relu. The shorter
  // fusion still applies, because it ends at s and goes on producing it.
  cases.push_back({"pointwise add relu, sum read twice",
                   xr,
                   {"y", "s"},
                   [](GraphBuilder& b) {
                     Pointwise(b, "x", "c", 8, 6, true);
                     b.Node("Add", {"c", "r"}, {"s"});
                     b.Node("Relu", {"s"}, {"y"});
                   },
                   "FusedPointwiseConvAdd:pw_add(x,pw_w,pw_b,r)->s;Relu:Relu_y(s)->y;"});
  // The sum has two readers here, Sigmoid and Mul. That is the normal shape of swish, x *
  // sigmoid(x), so the matcher must count two uses and not insist on one.
  auto add_swish = [](GraphBuilder& b) {
    Pointwise(b, "x", "c", 8, 6, true);
    b.Node("Add", {"c", "r"}, {"s"});
    b.Node("Sigmoid", {"s"}, {"g"});
    b.Node("Mul", {"g", "s"}, {"y"});
  };
  cases.push_back({"pointwise add swish",
                   xr,
                   {"y"},
                   add_swish,
                   "FusedPointwiseConvAddSwish:pw_add_swish(x,pw_w,pw_b,r)->y;"});
  // With the long chain switched off the scan falls through to the plain convolution-and-add
  // match, and the activation remains as two separate nodes.
  cases.push_back(
      {"pointwise add swish switched off",
       xr,
       {"y"},
       add_swish,
       "FusedPointwiseConvAdd:pw_add(x,pw_w,pw_b,r)->s;Sigmoid:Sigmoid_g(s)->g;Mul:Mul_y(g,s)->y;",
       {{"DIRUV_DISABLE_POINTWISE_ADD_SWISH_FUSION", "1"}}});
  cases.push_back({"pointwise add of a constant",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     // The convolution already has a bias, so folding the constant means adding
                     // the two: new bias[c] = pw_b[c] + k[c].
                     Pointwise(b, "x", "c", 8, 6, true);
                     Weight(b, "k", {1, 6, 1, 1});
                     b.Node("Add", {"c", "k"}, {"y"});
                   },
                   // Not a residual: the channel-bias fold takes it.
                   "Conv:pw_bias(x,pw_w,__diruv_folded_channel_bias_direct_0)->y;"});
  // The 1x1 convolution skips every second pixel, giving 3x3, and r has that shape, so the graph
  // itself is valid. The residual fusion still declines the stride, and r is not a constant that
  // could be folded.
  cases.push_back({"pointwise add, stride 2",
                   {{"x", kX}, {"r", {1, 6, 3, 3}}},
                   {"y"},
                   [](GraphBuilder& b) {
                     Weight(b, "w", {6, 8, 1, 1});
                     b.Node("Conv", {"x", "w"}, {"c"}, {AttrInts("strides", {2, 2})}, "pw");
                     b.Node("Add", {"c", "r"}, {"y"});
                   },
                   "Conv:pw(x,w)->c;Add:Add_y(c,r)->y;"});

  // folds into weights and biases.
  cases.push_back(
      {"conv batchnorm",
       x8,
       {"y"},
       [](GraphBuilder& b) {
         // Normalisation is linear per output channel, so it can move into the convolution: the
         // weight is multiplied by f = scale / sqrt(var + epsilon), and the bias becomes (bias -
         // mean) * f + offset. A missing bias counts as 0, which is why the result has one.
         Weight(b, "w", {6, 8, 3, 3});
         b.Node("Conv", {"x", "w"}, {"c"}, {AttrInts("pads", {1, 1, 1, 1})}, "conv");
         BatchNorm(b, "c", "y", 6);
       },
       "Conv:fused_conv_batchnorm(x,__diruv_folded_weight_0,__diruv_folded_bias_0)->y;"});
  // The convolution yields 8 channels but the normalisation holds values for 4. The fold must
  // notice this and not read past the shorter arrays; the plain graph cannot run either, hence the
  // final false.
  cases.push_back(
      {"conv batchnorm, channels disagree",
       x8,
       {"y"},
       [](GraphBuilder& b) {
         Weight(b, "w", {8, 8, 1, 1});
         b.Node("Conv", {"x", "w"}, {"c"}, {}, "conv");
         BatchNorm(b, "c", "y", 4);
       },
       "Conv:conv(x,w)->c;BatchNormalization:bn(c,bn_scale,bn_offset,bn_mean,bn_var)->y;",
       {},
       false});
  auto channel_add = [](bool bias, bool relu, Dims k) {
    return [bias, relu, k](GraphBuilder& b) {
      Weight(b, "w", {6, 8, 3, 3});
      std::vector<std::string> in = {"x", "w"};
      if (bias) {
        Weight(b, "cb", {6});
        in.push_back("cb");
      }
      b.Node("Conv", in, {"c"}, {AttrInts("pads", {1, 1, 1, 1})}, "conv");
      Weight(b, "k", k);
      // The constant comes first in the Add, so the fold has to look for it on both sides.
      b.Node("Add", {"k", "c"}, {relu ? "s" : "y"});
      if (relu) b.Node("Relu", {"s"}, {"y"});
    };
  };
  // The whole chain collapses to one node: the constant is merged into cb, then the Relu is
  // attached. The suffixes in the name record both steps.
  cases.push_back({"conv channel constant relu",
                   x8,
                   {"y"},
                   channel_add(true, true, {1, 6, 1, 1}),
                   "FusedConvRelu:conv_bias_relu(x,w,__diruv_folded_channel_bias_direct_0)->y;"});
  cases.push_back({"conv channel constant",
                   x8,
                   {"y"},
                   channel_add(false, false, {1, 6, 1, 1}),
                   "Conv:conv_bias(x,w,__diruv_folded_channel_bias_direct_0)->y;"});
  // Six values in a rank-1 tensor line up with the last axis, the width of 5, and not with the 6
  // channels. The graph is invalid as it stands, and folding would silently give it a meaning.
  cases.push_back({"conv rank-1 constant",
                   x8,
                   {"y"},
                   channel_add(false, false, {6}),
                   "Conv:conv(x,w)->c;Add:Add_y(k,c)->y;",
                   {},
                   false});
  // The bias is a graph input, so its value is unknown when the graph is rewritten and the
  // constant cannot be added to it. The Add stays.
  cases.push_back({"conv with computed bias",
                   {{"x", kX}, {"cb", {6}}},
                   {"y"},
                   [](GraphBuilder& b) {
                     Weight(b, "w", {6, 8, 1, 1});
                     b.Node("Conv", {"x", "w", "cb"}, {"c"}, {}, "conv");
                     Weight(b, "k", {1, 6, 1, 1});
                     b.Node("Add", {"c", "k"}, {"y"});
                   },
                   "Conv:conv(x,w,cb)->c;Add:Add_y(c,k)->y;"});
  // The Identity stands between the Add and the Relu and must be gone before the chain is matched.
  // The stride of 2 does not hinder a bias fold. The result z is itself a graph output here, and
  // the fusion keeps that name.
  cases.push_back({"conv channel constant, identity removed first",
                   x8,
                   {"z"},
                   [](GraphBuilder& b) {
                     Weight(b, "w", {6, 8, 1, 1});
                     b.Node("Conv", {"x", "w"}, {"c"}, {AttrInts("strides", {2, 2})}, "conv");
                     Weight(b, "k", {1, 6, 1, 1});
                     b.Node("Add", {"c", "k"}, {"s"});
                     b.Node("Identity", {"s"}, {"t"});
                     b.Node("Relu", {"t"}, {"z"});
                   },
                   "FusedConvRelu:conv_bias_relu(x,w,__diruv_folded_channel_bias_direct_0)->z;"});
  // The raw convolution result is exported next to its Sigmoid, so the convolution must go on
  // writing c and cannot absorb the activation.
  cases.push_back({"conv gate, conv output exported",
                   x8,
                   {"y", "c"},
                   [](GraphBuilder& b) {
                     Weight(b, "w", {6, 8, 1, 1});
                     b.Node("Conv", {"x", "w"}, {"c"}, {}, "conv");
                     b.Node("Sigmoid", {"c"}, {"y"});
                   },
                   "Conv:conv(x,w)->c;Sigmoid:Sigmoid_y(c)->y;"});
  cases.push_back({"convtranspose group 2 channel constant",
                   {{"x", {1, 16, 3, 3}}},
                   {"y"},
                   [](GraphBuilder& b) {
                     // A transposed convolution stores its output channels per group on the second
                     // axis: 4 * 2 groups = 8 channels, the length of k. Comparing k with the
                     // weight's 4 or 16 would miss the match.
                     Weight(b, "w", {16, 4, 2, 2});
                     b.Node("ConvTranspose", {"x", "w"}, {"t"},
                            {AttrInt("group", 2), AttrInts("strides", {2, 2}),
                             AttrInts("kernel_shape", {2, 2})},
                            "up");
                     Weight(b, "k", {1, 8, 1, 1});
                     b.Node("Add", {"t", "k"}, {"y"});
                   },
                   "ConvTranspose:up_bias(x,w,__diruv_folded_transpose_bias_0)->y;"});

  // BatchNormalization with its activation.
  auto bn_gate = [](const char* gate, float alpha, bool extra) {
    // Alpha matters only for HardSigmoid, whose beta is left at its default of 0.5. With `extra`
    // the normalised value gets a third reader beside the gate and the Mul.
    return [gate, alpha, extra](GraphBuilder& b) {
      BatchNorm(b, "x", "n", 8);
      if (std::string(gate) == "HardSigmoid") {
        b.Node(gate, {"n"}, {"g"}, {AttrFloat("alpha", alpha)});
      } else {
        b.Node(gate, {"n"}, {"g"});
      }
      b.Node("Mul", {"n", "g"}, {"y"});
      if (extra) b.Node("Relu", {"n"}, {"z"});
    };
  };
  // Per channel the normalisation can be written as x * factor + offset, with factor = scale /
  // sqrt(var + epsilon) and the mean worked into the offset. Two new initializers thus take the
  // place of four.
  cases.push_back({"batchnorm swish",
                   x8,
                   {"y"},
                   bn_gate("Sigmoid", 0, false),
                   "FusedBatchNormSwish:bn_swish(x,__diruv_bn_factor_swish_0,"
                   "__diruv_bn_offset_swish_0)->y;"});
  // The additional Relu still needs the normalised value n, which the fused node would no longer
  // produce.
  cases.push_back(
      {"batchnorm swish, third reader",
       x8,
       {"y", "z"},
       bn_gate("Sigmoid", 0, true),
       "BatchNormalization:bn(x,bn_scale,bn_offset,bn_mean,bn_var)->n;Sigmoid:Sigmoid_g(n)->g;"
       "Mul:Mul_y(n,g)->y;Relu:Relu_z(n)->z;"});
  // The alpha is 1/6 rounded to seven digits, so the comparison has to allow a small tolerance.
  // Hard-swish is x * clip(x / 6 + 0.5, 0, 1).
  cases.push_back({"batchnorm hardswish",
                   x8,
                   {"y"},
                   bn_gate("HardSigmoid", 0.1666667f, false),
                   "FusedBatchNormHardSwish:bn_hardswish(x,__diruv_bn_factor_hswish_0,"
                   "__diruv_bn_offset_hswish_0)->y;"});
  // With 0.2 the product is a different function: at x = 1 it gives 0.7, while hard-swish gives
  // about 0.667. It must stay as separate nodes.
  cases.push_back({"batchnorm hardsigmoid alpha 0.2",
                   x8,
                   {"y"},
                   bn_gate("HardSigmoid", 0.2f, false),
                   "BatchNormalization:bn(x,bn_scale,bn_offset,bn_mean,bn_var)->n;"
                   "HardSigmoid:HardSigmoid_g(n)->g;Mul:Mul_y(n,g)->y;"});
  const auto xr8 = std::vector<std::pair<std::string, Dims>>{{"x", kX}, {"r", kX}};
  auto bn_swish_add = [](GraphBuilder& b) {
    BatchNorm(b, "x", "n", 8);
    b.Node("Sigmoid", {"n"}, {"g"});
    b.Node("Mul", {"g", "n"}, {"s"});
    b.Node("Add", {"s", "r"}, {"y"});
  };
  // The first run makes one node of the normalisation and its swish; in the second run that node
  // is the head and the Add follows it directly.
  cases.push_back({"batchnorm swish add, second run",
                   xr8,
                   {"y"},
                   bn_swish_add,
                   "FusedBatchNormSwishAdd:bn_swish_add(x,__diruv_bn_factor_swish_0,"
                   "__diruv_bn_offset_swish_0,r)->y;"});
  cases.push_back({"batchnorm swish add switched off",
                   xr8,
                   {"y"},
                   bn_swish_add,
                   "FusedBatchNormSwish:bn_swish(x,__diruv_bn_factor_swish_0,"
                   "__diruv_bn_offset_swish_0)->s;Add:Add_y(s,r)->y;",
                   {{"DIRUV_DISABLE_BN_SWISH_ADD_FUSION", ""}}});
  // Exact GELU written out: 0.5 * in * (1 + erf(in / sqrt(2))). For 1 this is 0.5 * 1.6827 =
  // 0.8413. The root is given to six digits, as exported models round it, so the match needs a
  // tolerance.
  auto erf_gelu = [](GraphBuilder& b, const std::string& in, const std::string& out) {
    Scalar(b, "sqrt2", 1.41421f);
    Scalar(b, "one", 1.0f);
    Scalar(b, "half", 0.5f);
    b.Node("Div", {in, "sqrt2"}, {"q"});
    b.Node("Erf", {"q"}, {"e"});
    b.Node("Add", {"e", "one"}, {"e1"});
    b.Node("Mul", {in, "e1"}, {"m"});
    b.Node("Mul", {"m", "half"}, {out});
  };
  // The first run turns the five arithmetic nodes into one FusedGelu. Only then does the
  // activation directly follow the normalisation as a single node that the second run can match.
  cases.push_back({"batchnorm gelu, second run",
                   x8,
                   {"y"},
                   [erf_gelu](GraphBuilder& b) {
                     BatchNorm(b, "x", "n", 8);
                     erf_gelu(b, "n", "y");
                   },
                   "FusedBatchNormGelu:fused_batchnorm_gelu(x,__diruv_bn_factor_gelu_0,"
                   "__diruv_bn_offset_gelu_0)->y;"});

  // convolutions with their activation.
  auto conv_then = [](std::function<void(GraphBuilder&)> tail, Dims w = {6, 8, 3, 3}) {
    return [tail, w](GraphBuilder& b) {
      // The bias length follows the weight's first dimension, and the padding of 1 keeps 5x5 for
      // the default 3x3 kernel. The tail gets the convolution's result under the name "c".
      Weight(b, "w", w);
      Weight(b, "cb", {w[0]});
      b.Node("Conv", {"x", "w", "cb"}, {"c"}, {AttrInts("pads", {1, 1, 1, 1})}, "conv");
      tail(b);
    };
  };
  cases.push_back({"conv gelu, second run",
                   x8,
                   {"y"},
                   conv_then([erf_gelu](GraphBuilder& b) { erf_gelu(b, "c", "y"); }),
                   "FusedConvGelu:conv_gelu(x,w,cb)->y;"});
  // Switching off the join with the convolution leaves the GELU fusion itself working.
  cases.push_back({"conv gelu switched off",
                   x8,
                   {"y"},
                   conv_then([erf_gelu](GraphBuilder& b) { erf_gelu(b, "c", "y"); }),
                   "Conv:conv(x,w,cb)->c;FusedGelu:fused_gelu(c)->y;",
                   {{"DIRUV_DISABLE_CONV_GELU_FUSION", ""}}});
  cases.push_back({"conv relu, conv output exported",
                   x8,
                   {"y", "c"},
                   conv_then([](GraphBuilder& b) { b.Node("Relu", {"c"}, {"y"}); }),
                   "Conv:conv(x,w,cb)->c;Relu:Relu_y(c)->y;"});
  // Without attributes the HardSigmoid means alpha 0.2 and beta 0.5, and the fused node has to
  // compute with these values.
  cases.push_back({"conv hardsigmoid without attributes",
                   x8,
                   {"y"},
                   conv_then([](GraphBuilder& b) { b.Node("HardSigmoid", {"c"}, {"y"}); }),
                   "FusedConvHardSigmoid:conv_gate(x,w,cb)->y;"});
  cases.push_back({"conv sigmoid",
                   x8,
                   {"y"},
                   conv_then([](GraphBuilder& b) { b.Node("Sigmoid", {"c"}, {"y"}); }),
                   "FusedConvSigmoid:conv_gate(x,w,cb)->y;"});
  auto conv_hswish = conv_then([](GraphBuilder& b) {
    b.Node("HardSigmoid", {"c"}, {"g"}, {AttrFloat("alpha", 1.0f / 6.0f)});
    b.Node("Mul", {"c", "g"}, {"y"});
  });
  cases.push_back(
      {"conv hardswish", x8, {"y"}, conv_hswish, "FusedConvHardSwish:conv_hardswish(x,w,cb)->y;"});
  // The switch is the one for folded channel biases, but it also guards this fusion. HardSigmoid
  // and Mul are then joined without the convolution.
  cases.push_back({"conv hardswish switched off",
                   x8,
                   {"y"},
                   conv_hswish,
                   "Conv:conv(x,w,cb)->c;FusedHardSwish:fused_hardswish(c)->y;",
                   {{"DIRUV_DISABLE_FOLDED_CHANNEL_BIAS", ""}}});
  // Alpha 0.2 rules out hard-swish, and the second reader of c rules out fusing the convolution
  // with the HardSigmoid alone, so nothing is rewritten.
  cases.push_back({"conv hardsigmoid alpha 0.2 product",
                   x8,
                   {"y"},
                   conv_then([](GraphBuilder& b) {
                     b.Node("HardSigmoid", {"c"}, {"g"}, {AttrFloat("alpha", 0.2f)});
                     b.Node("Mul", {"g", "c"}, {"y"});
                   }),
                   "Conv:conv(x,w,cb)->c;HardSigmoid:HardSigmoid_g(c)->g;Mul:Mul_y(g,c)->y;"});
  cases.push_back({"conv swish",
                   x8,
                   {"y"},
                   conv_then([](GraphBuilder& b) {
                     b.Node("Sigmoid", {"c"}, {"g"});
                     b.Node("Mul", {"g", "c"}, {"y"});
                   }),
                   "FusedConvSwish:conv_swish(x,w,cb)->y;"});
  // The first run folds the normalisation into new weights and leaves an ordinary Conv; the second
  // run finds the Relu behind it. The name collects both suffixes.
  cases.push_back({"conv batchnorm relu, second run",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     Weight(b, "w", {6, 8, 1, 1});
                     b.Node("Conv", {"x", "w"}, {"c"}, {}, "conv");
                     BatchNorm(b, "c", "n", 6);
                     b.Node("Relu", {"n"}, {"y"});
                   },
                   "FusedConvRelu:fused_conv_batchnorm_relu(x,__diruv_folded_weight_0,"
                   "__diruv_folded_bias_0)->y;"});
  auto transpose_then = [](const char* act) {
    return [act](GraphBuilder& b) {
      // Eight input and four output channels. With stride 2 and a 2x2 kernel the side grows from 5
      // to (5 - 1) * 2 + 2 = 10.
      Weight(b, "w", {8, 4, 2, 2});
      b.Node("ConvTranspose", {"x", "w"}, {"t"},
             {AttrInts("strides", {2, 2}), AttrInts("kernel_shape", {2, 2})}, "up");
      b.Node(act, {"t"}, {"y"});
    };
  };
  cases.push_back({"convtranspose relu",
                   x8,
                   {"y"},
                   transpose_then("Relu"),
                   "FusedConvTransposeRelu:up_act(x,w)->y;"});
  cases.push_back({"convtranspose sigmoid switched off",
                   x8,
                   {"y"},
                   transpose_then("Sigmoid"),
                   "ConvTranspose:up(x,w)->t;Sigmoid:Sigmoid_y(t)->y;",
                   {{"DIRUV_DISABLE_CONVTRANSPOSE_ACT_FUSION", ""}}});
  // Tanh is not among the activations that fuse with a transposed convolution, so the graph keeps
  // its two nodes.
  cases.push_back({"convtranspose tanh",
                   x8,
                   {"y"},
                   transpose_then("Tanh"),
                   "ConvTranspose:up(x,w)->t;Tanh:Tanh_y(t)->y;",
                   {},
                   false});

  // pooling and concatenation.
  const auto xp = std::vector<std::pair<std::string, Dims>>{{"x", kX}, {"p", kX}};
  auto pool = [](GraphBuilder& b, Dims kernel, const char* pad) {
    // Strides default to 1. With SAME_UPPER a 2x2 kernel gets its one pixel of padding at the
    // bottom and right, so 5x5 stays 5x5 and can be joined with p.
    std::vector<onnx_test::AttrSpec> attrs = {AttrInts("kernel_shape", std::move(kernel))};
    if (*pad) attrs.push_back(AttrString("auto_pad", pad));
    b.Node("MaxPool", {"x"}, {"mp"}, attrs, "pool");
  };
  auto stem = [pool](Dims w, int64_t axis, Dims dilations, bool relu) {
    return [pool, w, axis, dilations, relu](GraphBuilder& b) {
      // The pooled value and p bring 8 channels each, hence the 16 input channels of the weights
      // passed in.
      pool(b, {2, 2}, "SAME_UPPER");
      b.Node("Concat", {"mp", "p"}, {"k"}, {AttrInt("axis", axis)});
      Weight(b, "w", w);
      Weight(b, "cb", {w[0]});
      b.Node("Conv", {"k", "w", "cb"}, {"c"},
             {AttrInts("pads", {1, 1, 1, 1}), AttrInts("dilations", dilations)}, "conv");
      if (relu) b.Node("Relu", {"c"}, {"y"});
    };
  };
  cases.push_back({"maxpool concat conv relu",
                   xp,
                   {"y"},
                   stem({6, 16, 3, 3}, 1, {1, 1}, true),
                   "FusedMaxPoolConcatConvRelu:pool_concat_conv(x,p,w,cb)->y;"});
  // In a rank-4 tensor axis -3 is axis 1, so both spellings must match. Without the Relu the
  // convolution's own output c is exported, and the fused node writes it.
  cases.push_back({"maxpool concat conv, axis -3",
                   xp,
                   {"c"},
                   stem({6, 16, 3, 3}, -3, {1, 1}, false),
                   "FusedMaxPoolConcatConv:pool_concat_conv(x,p,w,cb)->c;"});
  // The long chain wants a 3x3 kernel. For a 1x1 kernel the scan settles for pool and concat, then
  // fuses the convolution with its Relu as a separate pair.
  cases.push_back({"maxpool concat, 1x1 conv behind",
                   xp,
                   {"y"},
                   stem({6, 16, 1, 1}, 1, {1, 1}, true),
                   "FusedMaxPoolConcat:pool_concat(x,p)->k;FusedConvRelu:conv_relu(k,w,cb)->y;"});
  cases.push_back({"maxpool concat, dilated conv behind",
                   xp,
                   {"y"},
                   stem({6, 16, 3, 3}, 1, {2, 2}, true),
                   "FusedMaxPoolConcat:pool_concat(x,p)->k;FusedConvRelu:conv_relu(k,w,cb)->y;"});
  cases.push_back({"maxpool concat conv switched off",
                   xp,
                   {"y"},
                   stem({6, 16, 3, 3}, 1, {1, 1}, true),
                   "FusedMaxPoolConcat:pool_concat(x,p)->k;FusedConvRelu:conv_relu(k,w,cb)->y;",
                   {{"DIRUV_DISABLE_MAXPOOL_CONCAT_CONV", ""}}});
  // Without the pool fusion the scan moves on to the Concat, where the next pattern takes the
  // rest. The Concat has no name of its own, so the fused one starts with Concat_k.
  cases.push_back({"maxpool concat switched off",
                   xp,
                   {"y"},
                   stem({6, 16, 3, 3}, 1, {1, 1}, true),
                   "MaxPool:pool(x)->mp;FusedConcatConvRelu:Concat_k_conv(mp,p,w,cb)->y;",
                   {{"DIRUV_DISABLE_MAXPOOL_CONCAT_FUSION", ""}}});
  cases.push_back({"maxpool 3x3 concat",
                   xp,
                   {"k"},
                   [pool](GraphBuilder& b) {
                     pool(b, {3, 3}, "SAME_UPPER");
                     b.Node("Concat", {"mp", "p"}, {"k"}, {AttrInt("axis", 1)});
                   },
                   "FusedMaxPoolConcat:pool_concat(x,p)->k;"});
  // The order of the operands fixes the order of the channels. The fused node puts the pooled part
  // first, so fusing this graph would swap its two halves.
  cases.push_back({"maxpool as second concat input",
                   xp,
                   {"k"},
                   [pool](GraphBuilder& b) {
                     pool(b, {2, 2}, "SAME_UPPER");
                     b.Node("Concat", {"p", "mp"}, {"k"}, {AttrInt("axis", 1)});
                   },
                   "MaxPool:pool(x)->mp;Concat:Concat_k(p,mp)->k;"});
  auto conv_pool_concat = [pool](Dims pads, const char* conv_pad) {
    // The convolution works on p and the pool on x, two independent branches that meet in the
    // Concat. Their nodes must stand in the order Conv, Relu, MaxPool, Concat for the match.
    return [pool, pads, conv_pad](GraphBuilder& b) {
      Weight(b, "wc", {4, 8, 2, 2});
      Weight(b, "bc", {4});
      std::vector<onnx_test::AttrSpec> attrs = {AttrInts("kernel_shape", {2, 2})};
      if (*conv_pad) {
        attrs.push_back(AttrString("auto_pad", conv_pad));
      } else {
        attrs.push_back(AttrInts("pads", pads));
      }
      b.Node("Conv", {"p", "wc", "bc"}, {"c"}, attrs, "stem");
      b.Node("Relu", {"c"}, {"r"});
      pool(b, {2, 2}, "SAME_UPPER");
      b.Node("Concat", {"mp", "r"}, {"y"}, {AttrInt("axis", 1)});
    };
  };
  // Pads {0, 0, 1, 1} add one pixel at the bottom and right, the same as SAME_UPPER for a 2x2
  // kernel. The side stays 5 + 1 - 2 + 1 = 5.
  cases.push_back({"conv maxpool concat",
                   xp,
                   {"y"},
                   conv_pool_concat({0, 0, 1, 1}, ""),
                   "FusedConvMaxPoolConcat:stem_relu_maxpool_concat(x,p,wc,bc)->y;"});
  cases.push_back({"conv maxpool concat, conv same_upper",
                   xp,
                   {"y"},
                   conv_pool_concat({}, "SAME_UPPER"),
                   "FusedConvMaxPoolConcat:stem_relu_maxpool_concat(x,p,wc,bc)->y;"});
  // Here p is 4x4, and one pixel on all sides gives 4 + 2 - 2 + 1 = 5, so the Concat is valid. The
  // padding is not the bottom-right kind, though, and the convolution stays outside the fused
  // node.
  cases.push_back({"conv maxpool concat, conv pads 1",
                   {{"x", kX}, {"p", {1, 8, 4, 4}}},
                   {"y"},
                   conv_pool_concat({1, 1, 1, 1}, ""),
                   "FusedConvRelu:stem_relu(p,wc,bc)->r;FusedMaxPoolConcat:pool_concat(x,r)->y;"});
  cases.push_back({"conv maxpool concat switched off",
                   xp,
                   {"y"},
                   conv_pool_concat({0, 0, 1, 1}, ""),
                   "FusedConvRelu:stem_relu(p,wc,bc)->r;FusedMaxPoolConcat:pool_concat(x,r)->y;",
                   {{"DIRUV_DISABLE_CONV_MAXPOOL_CONCAT", ""}}});
  auto concat_conv = [](int64_t axis, Dims dilations, const char* auto_pad) {
    return [axis, dilations, auto_pad](GraphBuilder& b) {
      b.Node("Concat", {"x", "p"}, {"k"}, {AttrInt("axis", axis)}, "cat");
      Weight(b, "w", {6, 16, 3, 3});
      std::vector<onnx_test::AttrSpec> attrs = {AttrInts("dilations", dilations)};
      if (*auto_pad) {
        attrs.push_back(AttrString("auto_pad", auto_pad));
      } else {
        attrs.push_back(AttrInts("pads", {1, 1, 1, 1}));
      }
      b.Node("Conv", {"k", "w"}, {"c"}, attrs, "conv");
      b.Node("Relu", {"c"}, {"y"});
    };
  };
  // The convolution has no bias, and unlike the depthwise pair no zeros are added: the input list
  // simply ends with the weight.
  cases.push_back({"concat conv relu",
                   xp,
                   {"y"},
                   concat_conv(1, {1, 1}, ""),
                   "FusedConcatConvRelu:cat_conv(x,p,w)->y;"});
  cases.push_back({"concat conv switched off",
                   xp,
                   {"y"},
                   concat_conv(1, {1, 1}, ""),
                   "Concat:cat(x,p)->k;FusedConvRelu:conv_relu(k,w)->y;",
                   {{"DIRUV_DISABLE_CONCAT_CONV", ""}}});
  // Joining on axis 2 stacks the images to a height of 10 and leaves 8 channels. The fused form
  // joins channels, so it must not take this one.
  cases.push_back({"concat on axis 2 then conv",
                   {{"x", kX}, {"p", kX}},
                   {"y"},
                   [](GraphBuilder& b) {
                     b.Node("Concat", {"x", "p"}, {"k"}, {AttrInt("axis", 2)}, "cat");
                     Weight(b, "w", {6, 8, 3, 3});
                     b.Node("Conv", {"k", "w"}, {"y"}, {AttrInts("pads", {1, 1, 1, 1})}, "conv");
                   },
                   "Concat:cat(x,p)->k;Conv:conv(k,w)->y;"});
  cases.push_back({"concat then dilated conv",
                   xp,
                   {"y"},
                   concat_conv(1, {2, 2}, ""),
                   "Concat:cat(x,p)->k;FusedConvRelu:conv_relu(k,w)->y;"});
  // For a 3x3 kernel at stride 1 this padding equals one pixel all round, but the fusion wants it
  // written as explicit pads.
  cases.push_back({"concat then same_upper conv",
                   xp,
                   {"y"},
                   concat_conv(1, {1, 1}, "SAME_UPPER"),
                   "Concat:cat(x,p)->k;FusedConvRelu:conv_relu(k,w)->y;"});

  // matrix products and the layer normalisation.
  const auto xm = std::vector<std::pair<std::string, Dims>>{{"x", {2, 5, 12}}};
  auto matmul = [](Dims w, int64_t bias, bool swish) {
    return [w, bias, swish](GraphBuilder& b) {
      Weight(b, "w", w);
      Weight(b, "b", {bias});
      b.Node("MatMul", {"x", "w"}, {"f"}, {}, "mm");
      // The bias is the first operand of the Add. The swish tail reads the sum twice, in Sigmoid
      // and in Mul.
      b.Node("Add", {"b", "f"}, {swish ? "a" : "y"});
      if (swish) {
        b.Node("Sigmoid", {"a"}, {"g"});
        b.Node("Mul", {"a", "g"}, {"y"});
      }
    };
  };
  cases.push_back({"matmul bias",
                   xm,
                   {"y"},
                   matmul({12, 7}, 7, false),
                   "FusedMatMulBias:fused_matmul_bias(x,w,b)->y;"});
  // The product has 7 columns, and 12 values cannot be broadcast to them. The length check must
  // refuse the pair, or the fused kernel would get a bias that does not fit.
  cases.push_back({"matmul bias of the wrong length",
                   xm,
                   {"y"},
                   matmul({12, 7}, 12, false),
                   "MatMul:mm(x,w)->f;Add:Add_y(b,f)->y;",
                   {},
                   false});
  cases.push_back({"matmul bias swish",
                   xm,
                   {"y"},
                   matmul({12, 7}, 7, true),
                   "FusedMatMulBiasSwish:fused_matmul_bias_swish(x,w,b)->y;"});
  // Both the long and the short matrix pattern must check the length; if the long one alone did,
  // the first two nodes would still be fused.
  cases.push_back({"matmul swish of the wrong length",
                   xm,
                   {"y"},
                   matmul({12, 7}, 12, true),
                   "MatMul:mm(x,w)->f;Add:Add_a(b,f)->a;Sigmoid:Sigmoid_g(a)->g;Mul:Mul_y(a,g)->y;",
                   {},
                   false});
  auto layer_norm = [](Dims axes, float exponent, bool extra_reader) {
    return [axes, exponent, extra_reader](GraphBuilder& b) {
      Scalar(b, "two", exponent);
      Scalar(b, "eps", 1e-5f);
      Weight(b, "gamma", {12});
      Weight(b, "beta", {12});
      // The normalisation written out in nine nodes: (x - mean) / sqrt(variance + eps) * gamma +
      // beta. The difference d is read twice, by Pow and by Div, and that count is part of the
      // match.
      b.Node("ReduceMean", {"x"}, {"m"}, {AttrInts("axes", axes)});
      b.Node("Sub", {"x", "m"}, {"d"});
      b.Node("Pow", {"d", "two"}, {"p"});
      b.Node("ReduceMean", {"p"}, {"v"}, {AttrInts("axes", axes)});
      b.Node("Add", {"v", "eps"}, {"e"});
      b.Node("Sqrt", {"e"}, {"q"});
      b.Node("Div", {"d", "q"}, {"r"});
      b.Node("Mul", {"r", "gamma"}, {"g"});
      b.Node("Add", {"beta", "g"}, {"y"});
      if (extra_reader) b.Node("Relu", {"d"}, {"z"});
    };
  };
  cases.push_back({"layer norm",
                   xm,
                   {"y"},
                   layer_norm({-1}, 2.0f, false),
                   "FusedLayerNorm:fused_layernorm(x,gamma,beta)->y;"});
  const std::string plain_norm =
      "ReduceMean:ReduceMean_m(x)->m;Sub:Sub_d(x,m)->d;Pow:Pow_p(d,two)->p;ReduceMean:ReduceMean_v("
      "p)->v;Add:Add_e(v,eps)->e;"
      "Sqrt:Sqrt_q(e)->q;Div:Div_r(d,q)->r;Mul:Mul_g(r,gamma)->g;Add:Add_y(beta,g)->y;";
  // For a rank-3 input axis 2 is the last axis, just as -1 is, but the matcher takes only the
  // spelling -1. The graph is left as it was, so the values do not change.
  cases.push_back(
      {"layer norm over axes [2]", xm, {"y"}, layer_norm({2}, 2.0f, false), plain_norm});
  // With exponent 3 the value under the root is no longer a variance, so the constant itself has
  // to be compared and not merely the operator.
  cases.push_back(
      {"layer norm with exponent 3", xm, {"y"}, layer_norm({-1}, 3.0f, false), plain_norm});
  // The extra Relu needs d after the normalisation, so the nodes that produce it cannot be
  // dropped.
  cases.push_back({"layer norm, difference read thrice",
                   xm,
                   {"y", "z"},
                   layer_norm({-1}, 2.0f, true),
                   plain_norm + "Relu:Relu_z(d)->z;"});

  // element-wise chains.
  const auto xs =
      std::vector<std::pair<std::string, Dims>>{{"x", {1, 4, 3, 3}}, {"s", {1, 4, 6, 6}}};
  auto resize_add = [](bool constant) {
    return [constant](GraphBuilder& b) {
      // The roi input is present but empty. The scales double height and width alone, 3x3 to 6x6,
      // which is the shape of both s and k.
      b.Initializer(onnx_test::FloatTensor("roi", {0}, {}));
      b.Initializer(onnx_test::FloatTensor("scales", {4}, {1, 1, 2, 2}));
      b.Node("Resize", {"x", "roi", "scales"}, {"z"}, {AttrString("mode", "nearest")}, "up");
      if (constant) Weight(b, "k", {1, 4, 6, 6});
      b.Node("Add", {"z", constant ? "k" : "s"}, {"y"});
    };
  };
  cases.push_back({"resize add",
                   xs,
                   {"y"},
                   resize_add(false),
                   "FusedNearestResizeAdd:up_add(x,roi,scales,s)->y;"});
  // Only a computed second operand is fused; with an initializer the two nodes remain.
  cases.push_back({"resize add of a constant",
                   xs,
                   {"y"},
                   resize_add(true),
                   "Resize:up(x,roi,scales)->z;Add:Add_y(z,k)->y;"});
  auto transposes = [](Dims p1, Dims p2) {
    return [p1, p2](GraphBuilder& b) {
      // The two permutations used below undo one another: applying {0, 2, 3, 1} and then {0, 3, 1,
      // 2} restores the axis order.
      b.Node("Transpose", {"x"}, {"t"}, {AttrInts("perm", p1)});
      b.Node("Relu", {"t"}, {"u"});
      b.Node("Transpose", {"u"}, {"y"}, {AttrInts("perm", p2)});
    };
  };
  cases.push_back({"gelu",
                   x8,
                   {"y"},
                   [erf_gelu](GraphBuilder& b) { erf_gelu(b, "x", "y"); },
                   "FusedGelu:fused_gelu(x)->y;"});
  cases.push_back({"hardswish",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     b.Node("HardSigmoid", {"x"}, {"g"}, {AttrFloat("alpha", 1.0f / 6.0f)});
                     b.Node("Mul", {"g", "x"}, {"y"});
                   },
                   "FusedHardSwish:fused_hardswish(x)->y;"});
  // No alpha is given, so the default of 0.2 applies; the matcher must use this default and not
  // take a missing attribute for 1/6.
  cases.push_back({"hardsigmoid alpha 0.2 product",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     b.Node("HardSigmoid", {"x"}, {"g"});
                     b.Node("Mul", {"x", "g"}, {"y"});
                   },
                   "HardSigmoid:HardSigmoid_g(x)->g;Mul:Mul_y(x,g)->y;"});
  cases.push_back({"scale shift",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     // One constant is a one-element vector and the other a scalar; both count as
                     // a single number. They no longer appear as inputs of the fused node, which
                     // reads x alone.
                     Scalar(b, "two", 2.0f, {1});
                     Scalar(b, "one", 1.0f);
                     b.Node("Mul", {"two", "x"}, {"u"});
                     b.Node("Add", {"u", "one"}, {"y"});
                   },
                   "FusedScaleShift:fused_scale_shift(x)->y;"});
  // Both elements are 2, but the shape {2, 1, 1, 1} stretches the batch from 1 to 2. Treating it
  // as the number 2 would change the shape of the result.
  cases.push_back({"scale by two elements",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     b.Initializer(onnx_test::FloatTensor("two", {2, 1, 1, 1}, {2, 2}));
                     Scalar(b, "one", 1.0f);
                     b.Node("Mul", {"x", "two"}, {"u"});
                     b.Node("Add", {"u", "one"}, {"y"});
                   },
                   "Mul:Mul_u(x,two)->u;Add:Add_y(u,one)->y;"});
  // The pair would cancel out if it were adjacent. With a Relu in between the scan does not join
  // them, even though an element-wise operator would allow it.
  cases.push_back({"inverse transposes apart",
                   x8,
                   {"y"},
                   transposes({0, 2, 3, 1}, {0, 3, 1, 2}),
                   "Transpose:Transpose_t(x)->t;Relu:Relu_u(t)->u;Transpose:Transpose_y(u)->y;"});
  return cases;
}

}  // namespace tavix::detail::fusion_cases
