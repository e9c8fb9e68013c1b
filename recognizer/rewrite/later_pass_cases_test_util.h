// Small graphs for the passes that run after the main fusion pass, in the form of the main
// table (fusion_cases_test_util.h); AllCases() is both tables.
#pragma once

#include <string>
#include <vector>

#include "recognizer/rewrite/fusion_cases_test_util.h"

namespace tavix::detail::fusion_cases {

using Inputs = std::vector<std::pair<std::string, Dims>>;

// GELU as an export without a Gelu operator spells it: 0.5 * x * (1 + erf(x / sqrt 2)). For x = 1
// the Erf gives about 0.6827, the Add 1.6827 and the final Mul 0.8413. The names of the constants
// and of the values in between are fixed, so a graph can hold one such chain; a second would
// define them again.
inline void ErfGelu(GraphBuilder& b, const std::string& in, const std::string& out) {
  Scalar(b, "sqrt2", 1.41421f);
  Scalar(b, "one", 1.0f);
  Scalar(b, "half", 0.5f);
  b.Node("Div", {in, "sqrt2"}, {"gq"});
  b.Node("Erf", {"gq"}, {"ge"});
  b.Node("Add", {"ge", "one"}, {"ge1"});
  // The input is read here a second time, after the Div, so a producer fused with this GELU has
  // two readers inside the pattern.
  b.Node("Mul", {in, "ge1"}, {"gm"});
  b.Node("Mul", {"gm", "half"}, {out});
}

// HardSwish as x * HardSigmoid(x). ONNX defaults alpha to 0.2, so 1/6 has to be set, while beta
// keeps its default of 0.5; x = 1 gives 1/6 + 0.5 = 0.667. Like the GELU above, the input has two
// readers.
inline void HardSwishOf(GraphBuilder& b, const std::string& in, const std::string& out) {
  b.Node("HardSigmoid", {in}, {"hs"}, {AttrFloat("alpha", 1.0f / 6.0f)});
  b.Node("Mul", {in, "hs"}, {out});
}

// Conv "conv" of x (C channels in, M out, group g, 3x3 with one pixel of padding unless `kernel`
// says otherwise), BatchNormalization, HardSwish.
struct ConvBn {
  int64_t C = 8, M = 8, group = 1;
  Dims kernel = {3, 3};
  Dims pads = {1, 1, 1, 1};
  std::string bias;  // "" none, "cb" an initializer, else a graph input's name
  // Puts a Squeeze of `squeeze_axis` between the Conv and the BatchNormalization.
  bool squeeze = false;
  int64_t squeeze_axis = 2;
  // Adds a Relu that reads the Conv's output, so that value has to survive any rewrite.
  bool extra_reader = false;
};

// The parameters are taken and captured by value because the returned function runs later, when
// the caller's temporary ConvBn is gone.
inline std::function<void(GraphBuilder&)> ConvBnHardSwish(ConvBn p) {
  return [p](GraphBuilder& b) {
    // ONNX lays a Conv weight out as outputs, inputs per group, height, width: the defaults give
    // {8, 8, 3, 3}, group 2 gives {8, 4, 3, 3} and group 8 the depthwise {8, 1, 3, 3}.
    Weight(b, "w", {p.M, p.C / p.group, p.kernel[0], p.kernel[1]});
    std::vector<std::string> in = {"x", "w"};
    // Only "cb" gets constant values here. With another name the Conv input is still added, and
    // the case must list that name among its graph inputs.
    if (p.bias == "cb") Weight(b, "cb", {p.M});
    if (!p.bias.empty()) in.push_back(p.bias);
    b.Node(
        "Conv", in, {"c"},
        {AttrInt("group", p.group), AttrInts("kernel_shape", p.kernel), AttrInts("pads", p.pads)},
        "conv");
    std::string bn_in = "c";
    int64_t channels = p.M;
    if (p.squeeze) {
      // The axes are passed as an input tensor, the newer ONNX form; the QKV graph below uses the
      // older attribute form.
      b.Initializer(
          onnx_test::IntTensor("axes", onnx_test::DataType::kInt64, {1}, {p.squeeze_axis}));
      b.Node("Squeeze", {"c", "axes"}, {"q"});
      bn_in = "q";
      // BatchNormalization takes axis 1 as its channels. Once the batch axis is gone, {1, 4, 4, 5}
      // has become {4, 4, 5} and axis 1 is the height, so the scale and offset need one value per
      // row.
      if (p.squeeze_axis == 0) channels = 4;  // the height of the case below
    }
    BatchNorm(b, bn_in, "n", channels);
    HardSwishOf(b, "n", "y");
    if (p.extra_reader) b.Node("Relu", {"c"}, {"z"});
  };
}

// 1x1 expansion of C to H channels with GELU, 1x1 projection back to P channels, Add of
// `residual`.
struct Block {
  // P equal to C makes the Add work channel for channel; a different P shows what happens when the
  // projection does not return to the input's width.
  int64_t C = 8, H = 32, P = 8;
  bool expand_bias = true;
  std::string residual = "x";
  // The kernel is 1x1, so any padding enlarges the output: one pixel on each side turns 4x4 into
  // 6x6.
  Dims expand_pads = {0, 0, 0, 0};
  // The block's input. It is separate from `residual`, so a case can add back another value than
  // the one the block expands.
  std::string x = "x";
};

// Every tensor name but the input and the residual is fixed, so a graph can hold one block. Its
// result is always "y".
inline void ExpandGeluProject(GraphBuilder& b, const Block& p) {
  Weight(b, "we", {p.H, p.C, 1, 1});
  std::vector<std::string> in = {p.x, "we"};
  if (p.expand_bias) {
    Weight(b, "be", {p.H});
    in.push_back("be");
  }
  // There is no kernel_shape attribute on either Conv of the block; ONNX infers the 1x1 kernel
  // from the last two dimensions of the weight.
  b.Node("Conv", in, {"h"}, {AttrInts("pads", p.expand_pads)}, "expand");
  ErfGelu(b, "h", "g");
  Weight(b, "wp", {p.P, p.H, 1, 1});
  Weight(b, "bp", {p.P});
  b.Node("Conv", {"g", "wp", "bp"}, {"p"}, {}, "project");
  b.Node("Add", {"p", p.residual}, {"y"});
}

// A 3x3 depthwise Conv "dw" of g groups (and `multiplier` outputs per group) before the block.
struct DwBlock {
  int64_t g = 16, multiplier = 1;
  bool bias = true;
  // The padding attributes are replaced as a whole, so a case can give auto_pad instead of pads;
  // ONNX does not allow both on one node.
  std::vector<onnx_test::AttrSpec> geometry = {AttrInts("pads", {1, 1, 1, 1})};
  // Name of the depthwise result, which the block then uses both as input and as residual.
  std::string output = "d";
};

inline std::function<void(GraphBuilder&)> DepthwiseBlock(DwBlock p) {
  return [p](GraphBuilder& b) {
    // With 16 groups and a multiplier of 2 the weight is {32, 1, 3, 3}, and the block after it
    // works on 32 channels.
    const int64_t out = p.g * p.multiplier;
    Weight(b, "wd", {out, 1, 3, 3});
    std::vector<std::string> in = {"x", "wd"};
    if (p.bias) {
      Weight(b, "bd", {out});
      in.push_back("bd");
    }
    // Works on a copy: the captured parameters are const inside the lambda, and a second call must
    // not find the two attributes already appended.
    std::vector<onnx_test::AttrSpec> attrs = p.geometry;
    attrs.push_back(AttrInt("group", p.g));
    attrs.push_back(AttrInts("kernel_shape", {3, 3}));
    b.Node("Conv", in, {p.output}, attrs, "dw");
    // The fields are set by position: C = out, H = 4, P = out, with a bias, the residual, no
    // padding, then the input. Residual and input are both the depthwise output, so that value has
    // two readers, the expansion and the Add. Reordering the fields of Block would silently change
    // this graph.
    ExpandGeluProject(b, Block{out, 4, out, true, p.output, {0, 0, 0, 0}, p.output});
  };
}

// Depthwise and pointwise convolutions (fused by the main pass), then `activation` into "y".
inline std::function<void(GraphBuilder&)> DepthwisePointwiseThen(std::string activation,
                                                                 std::string out = "y") {
  // HardSwish and Gelu are spelled out in elementary nodes; any other name is taken as the
  // operator type of a single node.
  return [activation, out](GraphBuilder& b) {
    Depthwise(b, 8, true);
    Pointwise(b, "d", "p", 8, 6, true);
    if (activation == "HardSwish") {
      HardSwishOf(b, "p", out);
    } else if (activation == "Gelu") {
      ErfGelu(b, "p", out);
    } else {
      b.Node(activation, {"p"}, {out});
    }
  };
}

// Each case gives a name, the graph inputs with their shapes, the graph outputs, the function that
// builds the graph, and the expected node list, followed where needed by environment settings. The
// node list is written "Op:name(inputs)->outputs;" per node, in order. A node built without a name
// appears as its type and first output, such as Relu_z.
inline std::vector<Case> LaterPassCases() {
  std::vector<Case> cases;
  const Inputs x8 = {{"x", kX}};

  // The QKV split of an attention block.
  auto qkv = [](bool extra_reader) {
    return [extra_reader](GraphBuilder& b) {
      // Moves the axis of length 3 to the front: {2, 4, 3, 2, 5} with this perm becomes {3, 2, 2,
      // 4, 5}.
      b.Node("Transpose", {"x"}, {"t"}, {AttrInts("perm", {2, 0, 3, 1, 4})}, "qkv_t");
      const char* names[] = {"q", "k", "v"};
      for (int64_t k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k);
        b.Initializer(onnx_test::IntTensor("s" + n, onnx_test::DataType::kInt64, {1}, {k}));
        b.Initializer(onnx_test::IntTensor("e" + n, onnx_test::DataType::kInt64, {1}, {k + 1}));
        // Slice k takes the range [k, k + 1) of axis 0, leaving {1, 2, 2, 4, 5}; the Squeeze then
        // drops the leading 1, so q, k and v are each {2, 2, 4, 5}.
        b.Node("Slice", {"t", "s" + n, "e" + n, "ax"}, {"sl" + n}, {}, "slice" + n);
        b.Node("Squeeze", {"sl" + n}, {names[k]}, {AttrInts("axes", {0})}, "squeeze" + n);
      }
      // One axes tensor serves all three Slice nodes.
      b.Initializer(onnx_test::IntTensor("ax", onnx_test::DataType::kInt64, {1}, {0}));
      // Reads the middle slice before its Squeeze, a value the fused node does not produce.
      if (extra_reader) b.Node("Relu", {"sl1"}, {"z"});
    };
  };
  const Inputs x5 = {{"x", {2, 4, 3, 2, 5}}};
  cases.push_back(
      {"qkv split", x5, {"q", "k", "v"}, qkv(false), "FusedQkvSplit:slice0_qkv_split(x)->q,k,v;"});
  // One outside reader of sl1 keeps the whole group of seven nodes as it was; the slices for q and
  // v are not fused on their own.
  cases.push_back({"qkv split, a slice read twice",
                   x5,
                   {"q", "k", "v", "z"},
                   qkv(true),
                   "Transpose:qkv_t(x)->t;Slice:slice0(t,s0,e0,ax)->sl0;Squeeze:squeeze0(sl0)->q;"
                   "Slice:slice1(t,s1,e1,ax)->sl1;Squeeze:squeeze1(sl1)->k;"
                   "Slice:slice2(t,s2,e2,ax)->sl2;Squeeze:squeeze2(sl2)->v;Relu:Relu_z(sl1)->z;"});
  // The variable is set to "0" and the fusion is still off: having it set is what counts, not a
  // true or false value.
  cases.push_back({"qkv split switched off",
                   x5,
                   {"q", "k", "v"},
                   qkv(false),
                   "Transpose:qkv_t(x)->t;Slice:slice0(t,s0,e0,ax)->sl0;Squeeze:squeeze0(sl0)->q;"
                   "Slice:slice1(t,s1,e1,ax)->sl1;Squeeze:squeeze1(sl1)->k;"
                   "Slice:slice2(t,s2,e2,ax)->sl2;Squeeze:squeeze2(sl2)->v;",
                   {{"DIRUV_DISABLE_QKV_SLICE_FUSION", "0"}}});

  // A 1x1 convolution with ReLU and the 3x3 depthwise convolution after it (opt-in).
  auto pw_dw = [](bool biases, Dims strides) {
    return [biases, strides](GraphBuilder& b) {
      Pointwise(b, "x", "c", 8, 8, biases);
      b.Node("Relu", {"c"}, {"a"});
      Weight(b, "wd", {8, 1, 3, 3});
      std::vector<std::string> in = {"a", "wd"};
      if (biases) {
        Weight(b, "bd", {8});
        in.push_back("bd");
      }
      b.Node("Conv", in, {"y"},
             {AttrInt("group", 8), AttrInts("pads", {1, 1, 1, 1}), AttrInts("strides", strides)},
             "dw");
    };
  };
  // An empty value is enough to turn the fusion on.
  const Case::Env pw_dw_on = {{"DIRUV_ENABLE_POINTWISE_DEPTHWISE", ""}};
  cases.push_back({"pointwise depthwise",
                   x8,
                   {"y"},
                   pw_dw(true, {1, 1}),
                   "FusedPointwiseDepthwiseConvRelu:pw_relu_depthwise(x,pw_w,pw_b,wd,bd)->y;",
                   pw_dw_on});
  // The fused node keeps its five input positions. Where a convolution has no bias, a generated
  // initializer name stands in its place.
  cases.push_back({"pointwise depthwise without biases",
                   x8,
                   {"y"},
                   pw_dw(false, {1, 1}),
                   "FusedPointwiseDepthwiseConvRelu:pw_relu_depthwise(x,pw_w,"
                   "__diruv_zero_pwdw_pw_bias_0,wd,__diruv_zero_pwdw_dw_bias_0)->y;",
                   pw_dw_on});
  // Stride 2 in the depthwise Conv rules the long fusion out even when enabled, but the pointwise
  // Conv still takes in its Relu.
  cases.push_back({"pointwise depthwise, stride 2",
                   x8,
                   {"y"},
                   pw_dw(true, {2, 2}),
                   "FusedConvRelu:pw_relu(x,pw_w,pw_b)->a;Conv:dw(a,wd,bd)->y;",
                   pw_dw_on});
  // Same graph as the first of these cases without the variable, which pins the fusion as off
  // unless asked for.
  cases.push_back({"pointwise depthwise by default",
                   x8,
                   {"y"},
                   pw_dw(true, {1, 1}),
                   "FusedConvRelu:pw_relu(x,pw_w,pw_b)->a;Conv:dw(a,wd,bd)->y;"});
  // With both variables set, the disabling one wins.
  cases.push_back(
      {"pointwise depthwise enabled and disabled",
       x8,
       {"y"},
       pw_dw(true, {1, 1}),
       "FusedConvRelu:pw_relu(x,pw_w,pw_b)->a;Conv:dw(a,wd,bd)->y;",
       {{"DIRUV_ENABLE_POINTWISE_DEPTHWISE", ""}, {"DIRUV_DISABLE_POINTWISE_DEPTHWISE", ""}}});

  // The two 2x2 stride-2 transposed convolutions of the detector head (opt-in), alone and after
  // the concat-conv.
  struct Upsampling {
    int64_t C = 8;
    Dims pads = {0, 0, 0, 0};
    Dims strides = {2, 2};
    bool bias = true;
    std::string in = "x";
  };
  // Two steps that each double height and width: a side of 4 becomes (4 - 1) * 2 + 2 = 8, then 16.
  // The parameters alter the first step only; the second is the same in every case.
  auto upsampling = [](GraphBuilder& b, const Upsampling& p) {
    // ConvTranspose weights put the input channels first, unlike Conv: C in and 4 out here, then 4
    // in and 1 out for the second.
    Weight(b, "w1", {p.C, 4, 2, 2});
    Weight(b, "b1", {4});
    Weight(b, "w2", {4, 1, 2, 2});
    Weight(b, "b2", {1});
    std::vector<std::string> in1 = {p.in, "w1"};
    if (p.bias) in1.push_back("b1");
    b.Node("ConvTranspose", in1, {"t1"},
           {AttrInts("kernel_shape", {2, 2}), AttrInts("strides", p.strides),
            AttrInts("pads", p.pads)},
           "ct1");
    b.Node("Relu", {"t1"}, {"r1"});
    b.Node("ConvTranspose", {"r1", "w2", "b2"}, {"t2"},
           {AttrInts("kernel_shape", {2, 2}), AttrInts("strides", {2, 2})}, "ct2");
    b.Node("Sigmoid", {"t2"}, {"y"});
  };
  const Case::Env chain_on = {{"DIRUV_ENABLE_CONVTRANSPOSE_CHAIN", ""}};
  // What the second transposed convolution becomes whenever the chain is not formed; it is fused
  // with its Sigmoid alone.
  const std::string ct2 = "FusedConvTransposeSigmoid:ct2_act(r1,w2,b2)->y;";
  // The weights and biases of both steps are reduced to three names: the first step's w1 and b1
  // stay as they are and one generated initializer is added, while w2 and b2 no longer appear as
  // inputs.
  cases.push_back({"transposed convolution chain",
                   x8,
                   {"y"},
                   [upsampling](GraphBuilder& b) { upsampling(b, {}); },
                   "FusedConvTransposeChain:ct1_act_chain(x,w1,b1,__diruv_ct_chain_w1b1_0)->y;",
                   chain_on});
  cases.push_back({"transposed convolution chain by default",
                   x8,
                   {"y"},
                   [upsampling](GraphBuilder& b) { upsampling(b, {}); },
                   "FusedConvTransposeRelu:ct1_act(x,w1,b1)->r1;" + ct2});
  cases.push_back({"transposed convolution chain, padded",
                   x8,
                   {"y"},
                   [upsampling](GraphBuilder& b) {
                     // A pad of 1 on each side trims the first output from 2n to 2n - 2, so it is
                     // no longer a plain doubling.
                     upsampling(b, {.pads = {1, 1, 1, 1}});
                   },
                   "FusedConvTransposeRelu:ct1_act(x,w1,b1)->r1;" + ct2,
                   chain_on});
  cases.push_back({"transposed convolution chain, stride 1",
                   x8,
                   {"y"},
                   [upsampling](GraphBuilder& b) {
                     // At stride 1 the 2x2 kernels overlap and a side of n gives n + 1 instead of
                     // 2n.
                     upsampling(b, {.strides = {1, 1}});
                   },
                   "FusedConvTransposeRelu:ct1_act(x,w1,b1)->r1;" + ct2,
                   chain_on});
  // No zero bias is made up here, unlike in the pointwise-depthwise fusion: without b1 the two
  // steps stay apart even though the chain is enabled.
  cases.push_back({"transposed convolution chain, first without bias",
                   x8,
                   {"y"},
                   [upsampling](GraphBuilder& b) { upsampling(b, {.bias = false}); },
                   "FusedConvTransposeRelu:ct1_act(x,w1)->r1;" + ct2,
                   chain_on});
  const Inputs xp = {{"x", kX}, {"p", kX}};
  auto head = [upsampling](GraphBuilder& b) {
    // Joins two 8-channel inputs along the channels, which is why the Conv weight below expects
    // 16.
    b.Node("Concat", {"x", "p"}, {"k"}, {AttrInt("axis", 1)}, "cat");
    Weight(b, "w", {6, 16, 3, 3});
    Weight(b, "cb", {6});
    b.Node("Conv", {"k", "w", "cb"}, {"c"}, {AttrInts("pads", {1, 1, 1, 1})}, "conv");
    b.Node("Relu", {"c"}, {"a"});
    // C = 6 matches the 6 output channels of the Conv, and "a" is its result after the Relu.
    upsampling(b, {.C = 6, .in = "a"});
  };
  // Seven nodes, from the Concat to the Sigmoid, become one. Its inputs are the two graph inputs
  // followed by weight and bias of the three convolutions in graph order.
  cases.push_back({"concat conv and both transposed convolutions",
                   xp,
                   {"y"},
                   head,
                   "FusedConcatConvDualTranspose:cat_conv_dual_transpose(x,p,w,cb,w1,b1,w2,b2)->y;",
                   {{"DIRUV_ENABLE_CONCAT_DUAL_TRANSPOSE", ""}}});
  // Without the variable the same graph still gets three shorter fusions, which together cover all
  // seven nodes.
  cases.push_back({"concat conv and both transposed convolutions by default",
                   xp,
                   {"y"},
                   head,
                   "FusedConcatConvRelu:cat_conv(x,p,w,cb)->a;"
                   "FusedConvTransposeRelu:ct1_act(a,w1,b1)->r1;" +
                       ct2});

  // Conv, batch normalisation and HardSwish folded into one convolution.
  const std::string bn_hs =
      "FusedBatchNormHardSwish:bn_hardswish(c,__diruv_bn_factor_hswish_1,"
      "__diruv_bn_offset_hswish_1)->y;";
  // The scale and offset of the normalisation are folded into the weight and bias, so the node
  // reads generated initializers instead of "w". It has a bias although the Conv had none, because
  // the offset needs a place to go.
  cases.push_back(
      {"conv bn hardswish",
       x8,
       {"y"},
       ConvBnHardSwish({}),
       "FusedConvHardSwish:conv_bn_hswish(x,__diruv_hswish_w_0,__diruv_hswish_b_0)->y;"});
  cases.push_back(
      {"conv bn hardswish with conv bias",
       x8,
       {"y"},
       ConvBnHardSwish({.bias = "cb"}),
       "FusedConvHardSwish:conv_bn_hswish(x,__diruv_hswish_w_0,__diruv_hswish_b_0)->y;"});
  // One input channel per group makes this the depthwise operator: 8 groups for 8 channels.
  cases.push_back({"depthwise bn hardswish",
                   x8,
                   {"y"},
                   ConvBnHardSwish({.group = 8}),
                   "FusedDepthwiseHardSwish:conv_bn_hswish(x,__diruv_hswish_w_0,"
                   "__diruv_hswish_b_0)->y;"});
  // With one channel, group = 1 is also one channel per group, and the depthwise form is expected
  // over the plain one.
  cases.push_back({"one channel bn hardswish",
                   {{"x", {1, 1, 5, 5}}},
                   {"y"},
                   ConvBnHardSwish({.C = 1, .M = 1}),
                   "FusedDepthwiseHardSwish:conv_bn_hswish(x,__diruv_hswish_w_0,"
                   "__diruv_hswish_b_0)->y;"});
  // Two groups of 4 channels are neither plain nor depthwise. The Conv stays, and only
  // BatchNormalization and HardSwish are joined.
  cases.push_back({"grouped conv bn hardswish",
                   x8,
                   {"y"},
                   ConvBnHardSwish({.group = 2}),
                   "Conv:conv(x,w)->c;" + bn_hs});
  // The bias is known only at run time, so a new constant bias cannot be computed from it.
  cases.push_back({"conv bias a graph input",
                   {{"x", kX}, {"cbi", {8}}},
                   {"y"},
                   ConvBnHardSwish({.bias = "cbi"}),
                   "Conv:conv(x,w,cbi)->c;" + bn_hs});
  // The added Relu needs the Conv's raw output, which would be gone after folding the
  // normalisation into the Conv.
  cases.push_back({"conv bn hardswish, conv read twice",
                   x8,
                   {"y", "z"},
                   ConvBnHardSwish({.extra_reader = true}),
                   "Conv:conv(x,w)->c;" + bn_hs + "Relu:Relu_z(c)->z;"});
  cases.push_back({"conv bn hardswish switched off",
                   x8,
                   {"y"},
                   ConvBnHardSwish({}),
                   "Conv:conv(x,w)->c;" + bn_hs,
                   {{"DIRUV_DISABLE_CONV_BN_HSWISH", ""}}});
  // The height is 1 both before and after the Conv, so axis 2 can be squeezed: {1, 8, 1, 5}
  // becomes {1, 8, 5}. The channels stay on axis 1, so the Squeeze may move behind the fused node;
  // it keeps its name Squeeze_q but now writes "y".
  cases.push_back({"conv squeeze bn hardswish",
                   {{"x", {1, 8, 1, 5}}},
                   {"y"},
                   ConvBnHardSwish({.kernel = {1, 3}, .pads = {0, 1, 0, 1}, .squeeze = true}),
                   "FusedConvHardSwish:conv_bn_hswish(x,__diruv_hswish_w_0,__diruv_hswish_b_0)->c;"
                   "Squeeze:Squeeze_q(c,axes)->y;"});
  // Here the normalisation runs over the height, not over the Conv's output channels, so it must
  // not be folded into the Conv. Both lengths are 4 on purpose: comparing sizes alone would not
  // tell the two apart.
  cases.push_back({"conv squeeze of the batch axis",
                   {{"x", {1, 4, 4, 5}}},
                   {"y"},
                   ConvBnHardSwish({.C = 4, .M = 4, .squeeze = true, .squeeze_axis = 0}),
                   "Conv:conv(x,w)->c;Squeeze:Squeeze_q(c,axes)->q;"
                   "FusedBatchNormHardSwish:bn_hardswish(q,__diruv_bn_factor_hswish_2,"
                   "__diruv_bn_offset_hswish_2)->y;"});

  // Conv with GELU, then the expand-GELU-project block.
  cases.push_back({"conv gelu, conv exported",
                   x8,
                   {"c", "y"},
                   [](GraphBuilder& b) {
                     Weight(b, "w", {6, 8, 3, 3});
                     // The output "c" is also a graph output, so the Conv must remain and the GELU
                     // is fused by itself.
                     b.Node("Conv", {"x", "w"}, {"c"}, {AttrInts("pads", {1, 1, 1, 1})}, "conv");
                     ErfGelu(b, "c", "y");
                   },
                   "Conv:conv(x,w)->c;FusedGelu:fused_gelu(c)->y;"});
  // The two shorter fusions that cover the same nodes when the block is not taken as a whole.
  const std::string block_apart =
      "FusedConvGelu:expand_gelu(x,we,be)->g;FusedPointwiseConvAdd:project_add(g,wp,bp,x)->y;";
  cases.push_back({"expand gelu project",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) { ExpandGeluProject(b, {}); },
                   "FusedExpandGeluProjectAdd:expand_gelu_project_add(x,we,be,wp,bp)->y;"});
  // The missing bias leaves an empty name between "we" and "wp", so the later inputs keep their
  // positions.
  cases.push_back({"expand gelu project without expansion bias",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) { ExpandGeluProject(b, {.expand_bias = false}); },
                   "FusedExpandGeluProjectAdd:expand_gelu_project_add(x,we,,wp,bp)->y;"});
  // The single fused node has no input for a separate residual, so it is valid only when the Add
  // reads the block's own input.
  cases.push_back({"expand gelu project adding another value",
                   {{"x", kX}, {"r", kX}},
                   {"y"},
                   [](GraphBuilder& b) { ExpandGeluProject(b, {.residual = "r"}); },
                   "FusedConvGelu:expand_gelu(x,we,be)->g;"
                   "FusedPointwiseConvAdd:project_add(g,wp,bp,r)->y;"});
  // The one-channel projection still broadcasts against the 8 channels of x in the Add, so the
  // graph is valid but no longer has the block's C to H to C form.
  cases.push_back({"expand gelu project, channels not mirrored",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) { ExpandGeluProject(b, {.P = 1}); },
                   "FusedConvGelu:expand_gelu(x,we,be)->g;"
                   "FusedPointwiseConvAdd:project_add(g,wp,bp,x)->y;"});
  cases.push_back({"expand gelu project, padded expansion",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) {
                     ExpandGeluProject(b, {.expand_pads = {1, 1, 1, 1}});
                   },
                   "FusedConvGelu:expand_gelu(x,we,be)->g;"
                   "FusedPointwiseConvAdd:project_add(g,wp,bp,x)->y;",
                   {},
                   false});
  cases.push_back({"expand gelu project switched off",
                   x8,
                   {"y"},
                   [](GraphBuilder& b) { ExpandGeluProject(b, {}); },
                   block_apart,
                   {{"DIRUV_DISABLE_EXPAND_GELU_PROJECT", ""}}});

  // The depthwise convolution before the block.
  const Inputs x16 = {{"x", {1, 16, 4, 4}}};
  // The depthwise output does not appear in this text, so it also fits graphs in which that value
  // has another name.
  const std::string dw_fused =
      "FusedDepthwiseExpandGeluProjectAdd:dw_expand_gelu(x,wd,bd,we,be,wp,bp)->y;";
  const std::string dw_apart =
      "Conv:dw(x,wd,bd)->d;FusedExpandGeluProjectAdd:expand_gelu_project_add(d,we,be,wp,bp)->y;";
  const std::string dw8_apart = dw_apart;
  cases.push_back({"depthwise expand gelu", x16, {"y"}, DepthwiseBlock({}), dw_fused});
  // A missing depthwise bias is replaced by a generated initializer, whereas the block itself
  // leaves an empty name for a missing expansion bias.
  cases.push_back({"depthwise expand gelu without bias",
                   x16,
                   {"y"},
                   DepthwiseBlock({.bias = false}),
                   "FusedDepthwiseExpandGeluProjectAdd:dw_expand_gelu(x,wd,"
                   "__diruv_zero_dw_expand_bias_0,we,be,wp,bp)->y;"});
  // 8 groups are too few by default, while the 16 of the case before are enough; the block after
  // the depthwise Conv is fused all the same.
  cases.push_back(
      {"depthwise expand gelu, 8 groups", x8, {"y"}, DepthwiseBlock({.g = 8}), dw8_apart});
  cases.push_back({"depthwise expand gelu, 8 groups, minimum 8",
                   x8,
                   {"y"},
                   DepthwiseBlock({.g = 8}),
                   dw_fused,
                   {{"DIRUV_DW_EXPAND_MIN_GROUP", "8"}}});
  // The enabling variable also admits 8 groups, with no minimum given.
  cases.push_back({"depthwise expand gelu, 8 groups, enabled",
                   x8,
                   {"y"},
                   DepthwiseBlock({.g = 8}),
                   dw_fused,
                   {{"DIRUV_ENABLE_DEPTHWISE_EXPAND_GELU", ""}}});
  // Values that must be ignored, leaving the default minimum in force. "8x" shows that a leading
  // number is not enough, since a plain 8 would fuse this graph.
  for (const char* bad : {"0", "2000", "8x", ""}) {
    cases.push_back({std::string("depthwise expand gelu, minimum '") + bad + "'",
                     x8,
                     {"y"},
                     DepthwiseBlock({.g = 8}),
                     dw8_apart,
                     {{"DIRUV_DW_EXPAND_MIN_GROUP", bad}}});
  }
  cases.push_back({"depthwise expand gelu switched off",
                   x16,
                   {"y"},
                   DepthwiseBlock({}),
                   dw_apart,
                   {{"DIRUV_DISABLE_DEPTHWISE_EXPAND_GELU", ""}}});
  // For a 3x3 kernel at stride 1 SAME_UPPER pads two pixels per axis, one on each side, which
  // equals the explicit pads of 1.
  cases.push_back({"depthwise expand gelu, same upper",
                   x16,
                   {"y"},
                   DepthwiseBlock({.geometry = {AttrString("auto_pad", "SAME_UPPER")}}),
                   dw_fused});
  // Without padding the depthwise Conv shrinks 4x4 to 2x2, and the fused operator is not used; the
  // next case says the same with explicit zero pads.
  cases.push_back({"depthwise expand gelu, valid",
                   x16,
                   {"y"},
                   DepthwiseBlock({.geometry = {AttrString("auto_pad", "VALID")}}),
                   dw_apart,
                   {},
                   false});
  cases.push_back({"depthwise expand gelu, no pads",
                   x16,
                   {"y"},
                   DepthwiseBlock({.geometry = {AttrInts("pads", {0, 0, 0, 0})}}),
                   dw_apart,
                   {},
                   false});
  // Two outputs per group give 32 channels from 16, so the Conv is no longer one filter per
  // channel.
  cases.push_back({"depthwise expand gelu, channel multiplier",
                   x16,
                   {"y"},
                   DepthwiseBlock({.multiplier = 2}),
                   dw_apart});
  const std::string excluded = "p2o.pd_op.depthwise_conv2d.12.0";
  // The depthwise Conv with this output name and 896 groups is left alone, although 896 is far
  // above the minimum. The block after it is still fused and reads the value under its long name.
  cases.push_back({"depthwise expand gelu, the excluded node",
                   {{"x", {1, 896, 2, 2}}},
                   {"y"},
                   DepthwiseBlock({.g = 896, .output = excluded}),
                   "Conv:dw(x,wd,bd)->" + excluded +
                       ";FusedExpandGeluProjectAdd:expand_gelu_project_add(" + excluded +
                       ",we,be,wp,bp)->y;"});
  // The name by itself excludes nothing: with 16 groups the same output name is fused as usual.
  cases.push_back({"depthwise expand gelu, the excluded name at 16 groups",
                   x16,
                   {"y"},
                   DepthwiseBlock({.output = excluded}),
                   dw_fused});

  // The activation after a depthwise-pointwise node.
  const std::string dwpw = "(x,wd,bd,pw_w,pw_b)->";
  cases.push_back({"depthwise pointwise relu",
                   x8,
                   {"y"},
                   DepthwisePointwiseThen("Relu"),
                   "FusedDepthwisePointwiseConvRelu:dw_pointwise_relu" + dwpw + "y;"});
  cases.push_back({"depthwise pointwise hardswish",
                   x8,
                   {"y"},
                   DepthwisePointwiseThen("HardSwish"),
                   "FusedDepthwisePointwiseConvHardSwish:dw_pointwise_hardswish" + dwpw + "y;"});
  cases.push_back({"depthwise pointwise gelu",
                   x8,
                   {"y"},
                   DepthwisePointwiseThen("Gelu"),
                   "FusedDepthwisePointwiseConvGelu:dw_pointwise_gelu" + dwpw + "y;"});
  // Two separate switches, one for the activations and one for GELU; the cases below check that
  // neither reaches into the other's area.
  const Case::Env act_off = {{"DIRUV_DISABLE_DEPTHWISE_POINTWISE_ACT_FUSION", ""}};
  const Case::Env gelu_off = {{"DIRUV_DISABLE_DEPTHWISE_POINTWISE_GELU_FUSION", ""}};
  cases.push_back({"depthwise pointwise relu, activations off",
                   x8,
                   {"y"},
                   DepthwisePointwiseThen("Relu"),
                   "FusedDepthwisePointwiseConv:dw_pointwise" + dwpw + "p;Relu:Relu_y(p)->y;",
                   act_off});
  // The activation switch leaves GELU fused.
  cases.push_back({"depthwise pointwise gelu, activations off",
                   x8,
                   {"y"},
                   DepthwisePointwiseThen("Gelu"),
                   "FusedDepthwisePointwiseConvGelu:dw_pointwise_gelu" + dwpw + "y;",
                   act_off});
  // With its own switch set, GELU falls back to a node of its own behind the depthwise-pointwise
  // one.
  cases.push_back(
      {"depthwise pointwise gelu, gelu off",
       x8,
       {"y"},
       DepthwisePointwiseThen("Gelu"),
       "FusedDepthwisePointwiseConv:dw_pointwise" + dwpw + "p;FusedGelu:fused_gelu(p)->y;",
       gelu_off});
  cases.push_back({"depthwise pointwise hardswish, gelu off",
                   x8,
                   {"y"},
                   DepthwisePointwiseThen("HardSwish"),
                   "FusedDepthwisePointwiseConvHardSwish:dw_pointwise_hardswish" + dwpw + "y;",
                   gelu_off});
  cases.push_back({"depthwise pointwise relu exported",
                   x8,
                   {"a"},
                   DepthwisePointwiseThen("Relu", "a"),
                   "FusedDepthwisePointwiseConv:dw_pointwise" + dwpw + "p;Relu:Relu_a(p)->a;"});
  // Sigmoid has no fused form here and stays behind as a separate node.
  cases.push_back(
      {"depthwise pointwise sigmoid",
       x8,
       {"y"},
       DepthwisePointwiseThen("Sigmoid"),
       "FusedDepthwisePointwiseConv:dw_pointwise" + dwpw + "p;Sigmoid:Sigmoid_y(p)->y;"});
  return cases;
}

// The main table comes first, then the later one. Both are built anew on each call, so the cases
// can be moved out of the temporary.
inline std::vector<Case> AllCases() {
  std::vector<Case> all = Cases();
  for (Case& c : LaterPassCases()) all.push_back(std::move(c));
  return all;
}

}  // namespace tavix::detail::fusion_cases
