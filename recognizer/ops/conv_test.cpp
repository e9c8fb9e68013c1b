/*
 * Checks the convolution operator against a plain reference loop and against hand-written tables.
 * Each row of the shared case table becomes random tensors and a node, its padding is resolved
 * here independently of the operator, and the result has to match the reference on both backends,
 * with and without a fused ReLU. Further tests compare fused activations with the same activation
 * applied to a plain result, pin padding, output size and chosen path per geometry, and match
 * error texts exactly. The last test repeats one convolution in a child process and reports the
 * comparison through the exit code.
 */
#include "recognizer/ops/conv.h"

#include <gtest/gtest.h>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

// One row describes both the node to build and the shapes of its random inputs. The reference loop
// and the operator read the same row, so a new geometry needs no code of its own.
struct ConvCase {
  const char* name;
  std::vector<int64_t> x;  // N, C, H, W
  std::vector<int64_t> w;  // M, Cg, kh, kw
  // Pads run top, left, bottom, right. An empty list leaves the attribute off the node and counts
  // as four zeros in ResolvePads; under the SAME modes the list has no effect on the expected
  // pads.
  std::vector<int64_t> strides, pads, dilations;
  int64_t group;
  const char* auto_pad;
  bool bias;
};

// The direct formula with explicit pads (SAME modes resolved by the caller).
Tensor NaiveConv(const Tensor& X, const Tensor& Wt, const Tensor* B, int64_t sh, int64_t sw,
                 int64_t top, int64_t left, int64_t bottom, int64_t right, int64_t dh, int64_t dw,
                 int64_t group) {
  const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], W = X.shape[3];
  const int64_t M = Wt.shape[0], Cg = Wt.shape[1], kh = Wt.shape[2], kw = Wt.shape[3];
  // Integer division drops a last partial stride. For 64 rows, pads 1 and 1, a 3-row kernel and
  // stride 2 this is (64 + 2 - 2 - 1) / 2 + 1 = 31 + 1 = 32.
  const int64_t OH = (H + top + bottom - (kh - 1) * dh - 1) / sh + 1;
  const int64_t OW = (W + left + right - (kw - 1) * dw - 1) / sw + 1;
  // Output channels per group. With M = 8 and group = 4 it is 2, so output channel 5 belongs to
  // group 2 and, with Cg = 1, reads input channel 2 only.
  const int64_t mg = M / group;
  Tensor out({N, M, OH, OW}, std::vector<float>(N * M * OH * OW));
  for (int64_t n = 0; n < N; ++n)
    for (int64_t m = 0; m < M; ++m)
      for (int64_t oy = 0; oy < OH; ++oy)
        for (int64_t ox = 0; ox < OW; ++ox) {
          // The sum is kept in double and rounded to float once at the end, so the reference adds
          // little rounding error of its own to the 1e-4 tolerance.
          double v = B ? B->data[m] : 0.0;
          const int64_t g = m / mg;
          for (int64_t c = 0; c < Cg; ++c)
            for (int64_t ky = 0; ky < kh; ++ky)
              for (int64_t kx = 0; kx < kw; ++kx) {
                const int64_t iy = oy * sh + ky * dh - top, ix = ox * sw + kx * dw - left;
                // Padding is never stored: a position outside the image counts as zero and is
                // skipped. With top = 1, oy = 0 and ky = 0, iy is -1 and that kernel row adds
                // nothing.
                if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                v += double(Wt.data[((m * Cg + c) * kh + ky) * kw + kx]) *
                     X.data[((n * C + g * Cg + c) * H + iy) * W + ix];
              }
          out.data[((n * M + m) * OH + oy) * OW + ox] = static_cast<float>(v);
        }
  return out;
}

// FusedActivationsEqualTheirComposition takes row 0 and hands it three inputs, so the first row
// has to keep its bias. These rows are compared by value only; which path a geometry takes is
// asserted in ShapeAndPathTable.
const ConvCase kCases[] = {
    {"3x3 same", {1, 4, 9, 11}, {6, 4, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 1, "NOTSET", true},
    {"same upper s2", {1, 3, 15, 15}, {8, 3, 3, 3}, {2, 2}, {}, {1, 1}, 1, "SAME_UPPER", true},
    {"same lower 2x2", {1, 3, 8, 8}, {4, 3, 2, 2}, {1, 1}, {}, {1, 1}, 1, "SAME_LOWER", false},
    {"same upper 2x2", {1, 3, 8, 8}, {4, 3, 2, 2}, {1, 1}, {}, {1, 1}, 1, "SAME_UPPER", false},
    {"stride 2 general",
     {2, 3, 64, 66},
     {8, 3, 3, 3},
     {2, 2},
     {1, 1, 1, 1},
     {1, 1},
     1,
     "NOTSET",
     true},
    {"groups 2", {1, 8, 10, 10}, {6, 4, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 2, "NOTSET", true},
    {"depthwise", {2, 8, 12, 12}, {8, 1, 3, 3}, {2, 2}, {1, 1, 1, 1}, {1, 1}, 8, "NOTSET", true},
    {"depthwise multiplier 2",
     {1, 4, 9, 9},
     {8, 1, 3, 3},
     {1, 1},
     {1, 1, 1, 1},
     {1, 1},
     4,
     "NOTSET",
     true},
    {"dilation 2", {1, 3, 13, 13}, {5, 3, 3, 3}, {1, 1}, {2, 2, 2, 2}, {2, 2}, 1, "NOTSET", true},
    {"1x3 pads", {1, 4, 7, 9}, {5, 4, 1, 3}, {1, 1}, {0, 1, 0, 1}, {1, 1}, 1, "NOTSET", true},
    {"pointwise", {2, 16, 5, 7}, {24, 16, 1, 1}, {1, 1}, {}, {1, 1}, 1, "NOTSET", true},
    {"pointwise groups", {1, 8, 5, 5}, {8, 2, 1, 1}, {1, 1}, {}, {1, 1}, 4, "NOTSET", false},
    {"1x1 stride 2", {1, 6, 9, 9}, {6, 6, 1, 1}, {2, 2}, {}, {1, 1}, 1, "NOTSET", true},
    {"small conv H 48",
     {1, 8, 48, 20},
     {16, 8, 3, 3},
     {1, 1},
     {1, 1, 1, 1},
     {1, 1},
     1,
     "NOTSET",
     true},
    {"small conv H 48 s2",
     {2, 8, 48, 21},
     {16, 8, 3, 3},
     {2, 1},
     {1, 1, 1, 1},
     {1, 1},
     1,
     "NOTSET",
     true},
    {"direct H 49", {1, 8, 49, 20}, {16, 8, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 1, "NOTSET", true},
    {"2x2 valid", {1, 3, 10, 10}, {8, 3, 2, 2}, {1, 1}, {}, {1, 1}, 1, "NOTSET", false},
};

struct Resolved {
  int64_t top, left, bottom, right;
};

// Gives NaiveConv explicit pads. Modes other than the two SAME ones use the row's own list, filled
// up with zeros to four entries.
Resolved ResolvePads(const ConvCase& c) {
  const std::string mode = c.auto_pad;
  std::vector<int64_t> p = c.pads;
  p.resize(4, 0);
  if (mode != "SAME_UPPER" && mode != "SAME_LOWER") return {p[0], p[1], p[2], p[3]};
  // Total padding along one axis so that the output has ceil(in / s) positions. For in = 15, s =
  // 2, k = 3, d = 1: out = 8 and 7 * 2 + 2 + 1 - 15 = 2. The clamp at 0 covers strides that outrun
  // the kernel, as with a 1x1 kernel at stride 2 on an even size.
  auto total = [&](int64_t in, int64_t s, int64_t k, int64_t d) {
    const int64_t out = (in + s - 1) / s;
    return std::max<int64_t>(0, (out - 1) * s + (k - 1) * d + 1 - in);
  };
  const int64_t th = total(c.x[2], c.strides[0], c.w[2], c.dilations[0]);
  const int64_t tw = total(c.x[3], c.strides[1], c.w[3], c.dilations[1]);
  // The modes differ only when the total is odd. A 2x2 kernel at stride 1 needs 1 in all:
  // SAME_UPPER puts 0 on top and 1 at the bottom, SAME_LOWER the reverse.
  const int64_t top = mode == "SAME_UPPER" ? th / 2 : (th + 1) / 2;
  const int64_t left = mode == "SAME_UPPER" ? tw / 2 : (tw + 1) / 2;
  return {top, left, th - top, tw - left};
}

// The operator name is a parameter so that one row can run as the plain node and as its fused
// variants with identical attributes. The input count follows the bias flag, and callers must pass
// a matching number of tensors.
Node ConvNode(const ConvCase& c, const char* op) {
  std::vector<std::pair<std::string, Attribute>> attrs = {{"strides", Ints(c.strides)},
                                                          {"dilations", Ints(c.dilations)},
                                                          {"group", Int(c.group)},
                                                          {"auto_pad", Str(c.auto_pad)}};
  if (!c.pads.empty()) attrs.push_back({"pads", Ints(c.pads)});
  return MakeNode(op, attrs, c.bias ? 3 : 2);
}

TEST(ConvTest, GeometriesAgainstTheDirectFormula) {
  uint32_t seed = 1;
  for (const ConvCase& c : kCases) {
    const Tensor X = Random(c.x, seed++);
    const Tensor Wt = Random(c.w, seed++);
    // Drawn even for rows without a bias, so each row uses up three seeds and switching a bias on
    // or off leaves the data of later rows unchanged.
    const Tensor B = Random({c.w[0]}, seed++);
    const Resolved r = ResolvePads(c);
    const Tensor want =
        NaiveConv(X, Wt, c.bias ? &B : nullptr, c.strides[0], c.strides[1], r.top, r.left, r.bottom,
                  r.right, c.dilations[0], c.dilations[1], c.group);
    std::vector<const Tensor*> in = {&X, &Wt};
    if (c.bias) in.push_back(&B);
    for (Backend backend : {Backend::Cpu, Backend::Hybrid}) {
      ExpectClose(RunNode(ConvNode(c, "Conv"), in, 13, backend), want, 1e-4f, c.name);
    }
    // With ReLU every path ends without a negative value and equals the ReLU of the plain one.
    Tensor relu_want = want;
    for (float& v : relu_want.data) v = v > 0 ? v : 0;
    ExpectClose(RunNode(ConvNode(c, "FusedConvRelu"), in), relu_want, 1e-4f,
                std::string(c.name) + " relu");
    bool applied = true;
    // Called directly rather than through RunNode because the flag comes back through the last
    // argument.
    ConvOp(ConvNode(c, "FusedConvRelu"), in, ConvOptions{.relu = true}, &applied);
    // Same condition as the pointwise path: 1x1, stride 1, no pads. The "1x1 stride 2" row fails
    // it, and for such rows the flag's value is not checked.
    const bool pointwise =
        c.w[2] == 1 && c.w[3] == 1 && c.strides == std::vector<int64_t>{1, 1} && c.pads.empty();
    if (pointwise) {
      EXPECT_TRUE(applied) << c.name << ": the pointwise path reports its ReLU";
    }
  }
}

TEST(ConvTest, FusedActivationsEqualTheirComposition) {
  const ConvCase& c = kCases[0];
  const Tensor X = Random(c.x, 7), Wt = Random(c.w, 8), B = Random({c.w[0]}, 9);
  std::vector<const Tensor*> in = {&X, &Wt, &B};
  const Tensor plain = RunNode(ConvNode(c, "Conv"), in);
  Node hs = ConvNode(c, "FusedConvHardSigmoid");
  // Both values differ from the ONNX defaults of 0.2 and 0.5, so a fused operator that ignored
  // either attribute would miss the expected result.
  hs.attributes["__diruv_fused_alpha"] = Float(0.25f);
  hs.attributes["__diruv_fused_beta"] = Float(0.4f);
  Node hs_plain = MakeNode("HardSigmoid", {{"alpha", Float(0.25f)}, {"beta", Float(0.4f)}}, 1);
  ExpectClose(RunNode(hs, in), RunNode(hs_plain, {&plain}), 1e-5f, "hard sigmoid");
  ExpectClose(RunNode(ConvNode(c, "FusedConvSigmoid"), in),
              RunNode(MakeNode("Sigmoid", {}, 1), {&plain}), 1e-5f, "sigmoid");
  Tensor swish = plain;
  // Swish is v * sigmoid(v), written out here instead of being built from a node.
  for (float& v : swish.data) v = v / (1 + std::exp(-v));
  ExpectClose(RunNode(ConvNode(c, "FusedConvSwish"), in), swish, 1e-5f, "swish");
}

// Padding rules and the path each geometry takes; the small-image product is on by default.
TEST(ConvTest, ShapeAndPathTable) {
  // The numbers after auto_pad are the group, then top, left, bottom, right, then the output
  // height and width. No dilation is set on the node, so the expected sizes assume 1.
  struct Case {
    const char* name;
    std::vector<int64_t> x, w, strides, pads;
    const char* auto_pad;
    int64_t group;
    int64_t top, left, bottom, right, oh, ow;
    ConvPath path;
  } cases[] = {
      {"small 3x3",
       {1, 2, 20, 30},
       {4, 2, 3, 3},
       {1, 1},
       {1, 1, 1, 1},
       "NOTSET",
       1,
       1,
       1,
       1,
       1,
       20,
       30,
       ConvPath::kSmallGemm},
      {"tall 3x3",
       {1, 2, 64, 30},
       {4, 2, 3, 3},
       {2, 2},
       {1, 1, 1, 1},
       "NOTSET",
       1,
       1,
       1,
       1,
       1,
       32,
       15,
       ConvPath::kDirect},
      {"same upper",
       {1, 3, 64, 9},
       {4, 3, 2, 2},
       {1, 1},
       {},
       "SAME_UPPER",
       1,
       0,
       0,
       1,
       1,
       64,
       9,
       ConvPath::kDirect},
      {"same lower",
       {1, 3, 64, 9},
       {4, 3, 2, 2},
       {1, 1},
       {},
       "SAME_LOWER",
       1,
       1,
       1,
       0,
       0,
       64,
       9,
       ConvPath::kDirect},
      {"pointwise",
       {2, 8, 5, 7},
       {16, 8, 1, 1},
       {1, 1},
       {},
       "NOTSET",
       1,
       0,
       0,
       0,
       0,
       5,
       7,
       ConvPath::kPointwise},
      {"grouped pointwise",
       {1, 8, 5, 7},
       {4, 4, 1, 1},
       {1, 1},
       {},
       "NOTSET",
       2,
       0,
       0,
       0,
       0,
       5,
       7,
       ConvPath::kPointwise},
      {"depthwise",
       {1, 8, 64, 64},
       {8, 1, 5, 5},
       {2, 2},
       {2, 2, 2, 2},
       "NOTSET",
       8,
       2,
       2,
       2,
       2,
       32,
       32,
       ConvPath::kDepthwise},
      {"grouped",
       {1, 8, 64, 64},
       {4, 4, 3, 3},
       {1, 1},
       {1, 1, 1, 1},
       "NOTSET",
       2,
       1,
       1,
       1,
       1,
       64,
       64,
       ConvPath::kGeneric},
  };
  for (const Case& c : cases) {
    Node node;
    node.op_type = "Conv";
    node.attributes["strides"].ints = c.strides;
    if (!c.pads.empty()) node.attributes["pads"].ints = c.pads;
    node.attributes["auto_pad"].s = c.auto_pad;
    node.attributes["group"].i = c.group;
    // Zero-filled data of the matching length keeps the tensors consistent with their shapes; the
    // values play no part in the geometry.
    const Tensor X(c.x, std::vector<float>(ShapeElementCount(c.x)));
    const Tensor W(c.w, std::vector<float>(ShapeElementCount(c.w)));
    const ConvGeometry g = ConvShape(node, X, W);
    EXPECT_EQ((std::vector<int64_t>{g.top, g.left, g.bottom, g.right, g.OH, g.OW}),
              (std::vector<int64_t>{c.top, c.left, c.bottom, c.right, c.oh, c.ow}))
        << c.name;
    EXPECT_EQ(ChooseConvPath(g, Backend::Cpu), c.path) << c.name;
  }
}

TEST(ConvTest, Errors) {
  const Tensor X4 = Random({1, 4, 16, 16}, 1), X3 = Random({4, 16, 16}, 2);
  // W_bad takes 3 input channels where X4 has 4. The bias of 7 values is one short of the 8 output
  // channels of W.
  const Tensor W_bad = Random({8, 3, 3, 3}, 3), W = Random({8, 4, 3, 3}, 4);
  const Tensor B7 = Random({7}, 5);
  struct Case {
    const char* name;
    Node node;
    std::vector<const Tensor*> inputs;
    const char* message;
  };
  // The expected text is the whole message including its prefix. In "output below 1" a dilation of
  // 9 stretches the 3x3 kernel to 2 * 9 + 1 = 19 positions, more than the 16 unpadded input rows.
  const Case cases[] = {
      {"rank 3 input", MakeNode("Conv", {}, 2), {&X3, &W}, "diruv ONNX: Conv needs NCHW"},
      {"channels", MakeNode("Conv", {}, 2), {&X4, &W_bad}, "diruv ONNX: invalid Conv parameters"},
      {"stride 0",
       MakeNode("Conv", {{"strides", Ints({0, 1})}}, 2),
       {&X4, &W},
       "diruv ONNX: invalid Conv parameters"},
      {"dilation 0",
       MakeNode("Conv", {{"dilations", Ints({1, 0})}}, 2),
       {&X4, &W},
       "diruv ONNX: invalid Conv parameters"},
      {"output below 1",
       MakeNode("Conv", {{"dilations", Ints({9, 9})}}, 2),
       {&X4, &W},
       "diruv ONNX: invalid Conv parameters"},
      {"bias length", MakeNode("Conv", {}, 3), {&X4, &W, &B7}, "diruv ONNX: Conv bias shape"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { RunNode(c.node, c.inputs); }), c.message) << c.name;
  }
  // ReLU together with another activation breaks the rule of ConvOptions, so the options are
  // handed to ConvOp directly.
  EXPECT_EQ(ErrorOf([&] {
              ConvOp(MakeNode("Conv", {}, 2), {&X4, &W},
                     ConvOptions{.relu = true, .activation = {.swish = true}});
            }),
            "diruv ONNX: incompatible fused Conv activations");
}

}  // namespace
}  // namespace tavix::detail

namespace tavix::detail {
namespace {

using namespace testing;

// Read once per process: the direct path is checked in a child of its own.
TEST(ConvOnceTest, SmallConvolutionSwitchedOffGivesTheSameValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Tensor x = Random({1, 8, 32, 20}, 1), w = Random({16, 8, 3, 3}, 2), b = Random({16}, 3);
  const Node node = MakeNode("FusedConvRelu", {{"pads", Ints({1, 1, 1, 1})}}, 3);
  const Tensor tiled = RunNode(node, {&x, &w, &b});
  // A failed expectation inside the child would not reach the parent, so the verdict travels as
  // exit code 0 or 1. The sizes are compared first, which keeps the loop from indexing past the
  // shorter result.
  EXPECT_EXIT(
      {
        setenv("DIRUV_DISABLE_SMALL_CONV_GEMM", "1", 1);
        const Tensor direct = RunNode(node, {&x, &w, &b});
        bool close = direct.data.size() == tiled.data.size();
        for (size_t i = 0; close && i < direct.data.size(); ++i) {
          close = std::fabs(direct.data[i] - tiled.data[i]) <= 1e-4f;
        }
        std::exit(close ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavix::detail
