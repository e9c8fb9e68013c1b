/*
 * Builds small ONNX graphs in memory, decodes them into models and checks the detector net at two
 * stages. The build tests look at what the constructor rejects and at the plans and skip flags it
 * prepares. The run tests compare the output with plain scalar loops, using exact float equality,
 * so the reference code has to repeat the kernels' operation order and rounding. The last test
 * checks failing runs, including that they leave the caller's outputs alone and the net able to
 * run again.
 */
#include "recognizer/lite/nets/det_net.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/lite/kernels/kernel_test_util.h"
#include "recognizer/lite/runtime/lite_tensor.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

using kernel_test::MulAdd;
using kernel_test::Random;
using kernel_test::RefAct;
namespace ot = onnx_test;

LiteModel ModelOf(const ot::GraphBuilder& g) { return DecodeLiteModel(g.Model(13)); }

// Strides and padding are the same on both axes and on all four sides.
std::vector<ot::AttrSpec> ConvAttrs(int stride, int pad, int group) {
  return {ot::AttrInts("strides", {stride, stride}), ot::AttrInts("pads", {pad, pad, pad, pad}),
          ot::AttrInt("group", group)};
}

// Adds Conv "name" from input to output with seeded weights; returns the weights.
std::vector<float> AddConv(ot::GraphBuilder& g, const std::string& name, const std::string& in,
                           const std::string& out, int O, int I, int K, int stride, int pad,
                           int group, uint32_t seed, std::vector<float>* bias = nullptr) {
  std::vector<float> w = Random(static_cast<size_t>(O) * I * K * K, seed, -0.5f, 0.5f);
  std::vector<float> b = Random(O, seed + 1000, -0.2f, 0.2f);
  g.Initializer(ot::FloatTensor(name + "_w", {O, I, K, K}, w));
  g.Initializer(ot::FloatTensor(name + "_b", {O}, b));
  g.Node("Conv", {in, name + "_w", name + "_b"}, {out}, ConvAttrs(stride, pad, group));
  if (bias != nullptr) *bias = b;
  return w;
}

// An empty string means that the net was built without an exception.
std::string BuildError(const ot::GraphBuilder& g) {
  try {
    DetNet net(ModelOf(g), 1);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(LiteDetNetBuildTest, ErrorTable) {
  struct Case {
    const char* what;
    std::vector<int64_t> dims;
    std::vector<ot::AttrSpec> attrs;
    const char* error;
  };
  // Some rows come in pairs that mark a limit: a dilation of 2 fails and 1 passes, and a 9x9 stem
  // fails where 8x8 passes. "Grouped neither way" has 4 outputs in 2 groups, which is neither
  // dense nor depthwise.
  const Case cases[] = {
      {"non-square", {16, 1, 3, 5}, ConvAttrs(1, 0, 1), "vesk det: non-square kernel"},
      {"dilation", {4, 1, 3, 3}, {ot::AttrInts("dilations", {2, 2})}, "vesk det: dilation"},
      {"dilation 1", {4, 1, 3, 3}, {ot::AttrInts("dilations", {1, 1})}, ""},
      {"strided 1x1 of several channels",
       {4, 3, 1, 1},
       ConvAttrs(2, 0, 1),
       "vesk det: unsupported Conv"},
      {"dense 3x3", {4, 2, 3, 3}, ConvAttrs(1, 1, 1), "vesk det: unsupported Conv"},
      {"stem of 9x9", {4, 1, 9, 9}, ConvAttrs(1, 1, 1), "vesk det: unsupported Conv"},
      {"stem of 8x8", {4, 1, 8, 8}, ConvAttrs(1, 1, 1), ""},
      {"grouped neither way", {4, 1, 3, 3}, ConvAttrs(1, 1, 2), "vesk det: unsupported Conv"},
      {"weight of rank 3", {4, 1, 3}, {}, "vesk det: unsupported Conv"},
      {"zero outputs", {0, 1, 1, 1}, {}, "vesk det: unsupported Conv"},
  };
  for (const Case& c : cases) {
    ot::GraphBuilder g;
    // The data length follows the dims, so each row fails for the shape or attributes it names and
    // not for a wrong element count. The rank 3 row holds a matching 12 values, and the row with
    // zero outputs holds none.
    int64_t count = 1;
    for (int64_t d : c.dims) count *= d;
    g.Input("x", {1, 1, 8, 8})
        .Initializer(ot::FloatTensor("w", c.dims, std::vector<float>(count, 0.1f)))
        .Initializer(ot::FloatTensor("b", {c.dims[0]}, std::vector<float>(c.dims[0], 0.0f)))
        .Node("Conv", {"x", "w", "b"}, {"y"}, c.attrs)
        .Output("y");
    EXPECT_EQ(BuildError(g), c.error) << c.what;
  }
  // Weights or bias whose element count does not match their dims; a missing initializer.
  ot::GraphBuilder short_weights;
  // 35 values where 4 * 1 * 3 * 3 = 36 are declared by the dims.
  short_weights.Input("x", {1, 1, 8, 8})
      .Initializer(ot::FloatTensor("w", {4, 1, 3, 3}, std::vector<float>(35, 0.1f)))
      .Initializer(ot::FloatTensor("b", {4}, std::vector<float>(4, 0.0f)))
      .Node("Conv", {"x", "w", "b"}, {"y"});
  EXPECT_EQ(BuildError(short_weights), "vesk det: unsupported Conv");
  ot::GraphBuilder short_bias;
  // The bias is consistent in itself, but has 3 entries for 4 output channels.
  short_bias.Input("x", {1, 1, 8, 8})
      .Initializer(ot::FloatTensor("w", {4, 1, 3, 3}, std::vector<float>(36, 0.1f)))
      .Initializer(ot::FloatTensor("b", {3}, std::vector<float>(3, 0.0f)))
      .Node("Conv", {"x", "w", "b"}, {"y"});
  EXPECT_EQ(BuildError(short_bias), "vesk det: unsupported Conv");
  ot::GraphBuilder missing;
  missing.Input("x", {1, 1, 8, 8}).Node("Conv", {"x", "w", "b"}, {"y"});
  // A missing weight and, below, an omitted bias input both end in a failed map lookup during
  // construction. The text is compared in full, so the lookup has to keep its wording.
  EXPECT_EQ(BuildError(missing), "invalid unordered_map<K, T> key");
  ot::GraphBuilder no_bias;
  no_bias.Input("x", {1, 1, 8, 8})
      .Initializer(ot::FloatTensor("w", {4, 1, 1, 1}, std::vector<float>(4, 0.1f)))
      .Node("Conv", {"x", "w"}, {"y"});
  EXPECT_EQ(BuildError(no_bias), "invalid unordered_map<K, T> key");
}

// The node indices used below are: 0 stem, 1 HardSwish, 2 depthwise, 3 p3, 4 HardSwish, 5 Add, 6
// p16 and 7 p17.
TEST(LiteDetNetBuildTest, PlansAndFolding) {
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 8, 8});
  AddConv(g, "stem", "x", "s", 16, 1, 3, 2, 1, 1, 1);
  g.Node("HardSwish", {"s"}, {"h"});
  AddConv(g, "dw", "h", "d", 16, 1, 3, 1, 1, 16, 2);
  AddConv(g, "p3", "d", "p", 3, 16, 1, 1, 0, 1, 3);
  g.Node("HardSwish", {"p"}, {"q"});  // p is read twice: not folded
  g.Node("Add", {"p", "q"}, {"a"});
  AddConv(g, "p16", "a", "e", 16, 3, 1, 1, 0, 1, 4);
  AddConv(g, "p17", "e", "f", 17, 16, 1, 1, 0, 1, 5);
  DetNet net(ModelOf(g), 2);
  const int B = net.kernel_table()->block;
  // The narrow table differs from the main one only when the main table is the avx512 one.
  EXPECT_EQ(net.narrow_table(), std::string(net.kernel_table()->name) == "avx512"
                                    ? LiteAvx2KernelTable()
                                    : net.kernel_table());
  // Just the HardSwish after the stem is folded away. The depthwise and 1x1 pair is not marked
  // here, because that fold is decided during the run.
  EXPECT_EQ(net.skip(), (std::vector<char>{0, 1, 0, 0, 0, 0, 0, 0}));
  const ConvPlan& stem = net.conv_plans().at(0);
  EXPECT_EQ(stem.fused_hardswish, 1);
  const ConvPlan& dw = net.conv_plans().at(2);
  // Nine taps, each with 16 channels rounded up to the block. The half-block copy serves inputs
  // that use the smaller stride.
  EXPECT_EQ(dw.weights.size(), static_cast<size_t>(9 * RoundUpToBlock(16, B)));
  EXPECT_EQ(dw.weights_half.size(),
            static_cast<size_t>(9 * RoundUpToBlock(16, std::max(1, B / 2))));
  // Lane 15 of the first tap belongs to the last real channel, so it must hold a weight and not
  // padding.
  EXPECT_EQ(dw.weights[0 * RoundUpToBlock(16, B) + 15] != 0.0f, true);
  const ConvPlan& p3 = net.conv_plans().at(3);
  EXPECT_EQ(p3.fused_hardswish, 0);
  EXPECT_EQ(p3.weights.size(), static_cast<size_t>(16 * RoundUpToBlock(3, B)));
  EXPECT_EQ(p3.weights_tiny.size(), 2 * 6 <= B ? 64u : 0u);
  // Three biases fill four lanes, so the fourth must be zero.
  if (!p3.bias_tiny.empty()) {
    EXPECT_EQ(p3.bias_tiny[3], 0.0f);
  }
  const ConvPlan& p16 = net.conv_plans().at(6);
  // The narrow layout is expected only when the outputs fit in half a block. With a block of 16, 2
  // * 16 = 32 exceeds it and the layout stays empty.
  EXPECT_EQ(p16.weights_narrow.empty(), 2 * 16 > B);
  EXPECT_TRUE(p16.weights_tiny.empty());
  const ConvPlan& p17 = net.conv_plans().at(7);
  EXPECT_EQ(p17.weights_narrow.empty(), 2 * 17 > B);
  EXPECT_TRUE(p17.weights_tiny.empty());
}

// Planar reference of one convolution: the bias, then the taps of each input channel in
// row-major order, taps outside the image skipped.
std::vector<float> NaiveConv(const std::vector<float>& in, int C, int H, int W,
                             const std::vector<float>& w, const std::vector<float>& b, int O, int K,
                             int stride, int pad, int group, int act, bool fused, int* Ho,
                             int* Wo) {
  *Ho = (H + 2 * pad - K) / stride + 1;
  *Wo = (W + 2 * pad - K) / stride + 1;
  const int I = C / group, per_group = O / group;
  std::vector<float> out(static_cast<size_t>(O) * *Ho * *Wo);
  for (int o = 0; o < O; ++o) {
    const int g = o / per_group;
    for (int oy = 0; oy < *Ho; ++oy) {
      for (int ox = 0; ox < *Wo; ++ox) {
        // Starting from the bias matters: float addition is not associative, so adding it last
        // could change the final bits and fail the exact comparison.
        float acc = b[o];
        for (int i = 0; i < I; ++i) {
          for (int ky = 0; ky < K; ++ky) {
            for (int kx = 0; kx < K; ++kx) {
              const int y = oy * stride - pad + ky, x = ox * stride - pad + kx;
              if (y < 0 || y >= H || x < 0 || x >= W) continue;
              acc = MulAdd(acc, in[(static_cast<size_t>(g * I + i) * H + y) * W + x],
                           w[((static_cast<size_t>(o) * I + i) * K + ky) * K + kx], fused);
            }
          }
        }
        out[(static_cast<size_t>(o) * *Ho + oy) * *Wo + ox] = RefAct(acc, act, fused);
      }
    }
  }
  return out;
}

// Follows the net's own steps, including the rounding of the exponential to float before the
// logarithm.
float SoftplusRef(float v) {
  if (v > 20.0f) return v;
  const float e = static_cast<float>(std::exp(static_cast<double>(v)));
  return static_cast<float>(std::log(1.0 + static_cast<double>(e)));
}

// Stem (stride 2, folded HardSwish), depthwise folded with the next 1x1, x + x, a scalar Mul
// and Softplus, for 1x1 outputs on the 4-wide kernel, the narrow table and the main table.
TEST(LiteDetNetRunTest, ConvolutionChainMatchesNaiveLoops) {
  // With a block of 16 the widths 3, 8 and 40 reach the three branches of the pointwise step: 3 is
  // at most 4, 8 is exactly half a block and 40 exceeds half a block.
  for (int C2 : {3, 8, 40}) {
    // One and three threads must give identical values, so splitting the rows into ranges and
    // bands may not affect the result.
    for (int threads : {1, 3}) {
      // Neither side is a multiple of a usual block, and 5 channels leave padding lanes. The stem
      // turns 37 x 29 into 19 x 15.
      const int H = 37, W = 29, C1 = 5;
      ot::GraphBuilder g;
      g.Input("x", {1, 1, H, W});
      std::vector<float> b0, b1, b2;
      const std::vector<float> w0 = AddConv(g, "stem", "x", "c0", C1, 1, 3, 2, 1, 1, 11, &b0);
      g.Node("HardSwish", {"c0"}, {"h0"});
      const std::vector<float> w1 = AddConv(g, "dw", "h0", "c1", C1, 1, 3, 1, 1, C1, 12, &b1);
      // c1 has this convolution as its single reader, which is what allows the depthwise step to
      // be folded into it.
      const std::vector<float> w2 = AddConv(g, "pw", "c1", "c2", C2, C1, 1, 1, 0, 1, 13, &b2);
      g.Constant("s", ot::FloatTensor("s", {}, {0.75f}));
      // Adding c2 to itself gives it two uses and two equal names, so Add takes the path that
      // allocates a new buffer.
      g.Node("Add", {"c2", "c2"}, {"a"}).Node("Mul", {"a", "s"}, {"m"});
      g.Node("Softplus", {"m"}, {"y"}).Output("y");
      DetNet net(ModelOf(g), threads);
      // A fused multiply-add rounds once and a separate one twice, so the reference must use the
      // same kind as the chosen kernel to match exactly.
      const bool fused = std::string(net.kernel_table()->name) != "scalar";
      // The narrow table is "avx2" (fused) beside "avx512", else the main table itself.
      const std::vector<float> image = Random(static_cast<size_t>(H) * W, 14, 0, 1);
      std::vector<float> out;
      int oc = 0, oh = 0, ow = 0;
      net.Run(image.data(), H, W, out, oc, oh, ow);
      int h1, w1s, h2, w2s, h3, w3s;
      const std::vector<float> r0 =
          NaiveConv(image, 1, H, W, w0, b0, C1, 3, 2, 1, 1, 1, fused, &h1, &w1s);
      const std::vector<float> r1 =
          NaiveConv(r0, C1, h1, w1s, w1, b1, C1, 3, 1, 1, C1, 0, fused, &h2, &w2s);
      const std::vector<float> r2 =
          NaiveConv(r1, C1, h2, w2s, w2, b2, C2, 1, 1, 0, 1, 0, fused, &h3, &w3s);
      ASSERT_EQ(oc, C2);
      ASSERT_EQ(oh, (H + 1) / 2);
      ASSERT_EQ(ow, (W + 1) / 2);
      ASSERT_EQ(out.size(), r2.size());
      for (size_t k = 0; k < out.size(); ++k) {
        const float a = r2[k] + r2[k];
        // The doubled value is scaled first and softplus applied last, in the order of the graph's
        // nodes.
        ASSERT_EQ(out[k], SoftplusRef(a * 0.75f)) << "C2 " << C2 << " at " << k;
      }
    }
  }
}

TEST(LiteDetNetRunTest, UnfoldedHardSwishAndIntegerOps) {
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 4, 6});
  std::vector<float> b;
  const std::vector<float> w = AddConv(g, "pw", "x", "c", 2, 1, 1, 1, 0, 1, 21, &b);
  g.Node("HardSwish", {"c"}, {"h"});
  // c is read by both HardSwish and Add, so the activation stays a separate node. h has a single
  // use, so Add can write into its buffer.
  g.Node("Add", {"h", "c"}, {"y"});
  g.Node("Shape", {"y"}, {"shape"});
  g.Initializer(ot::IntTensor("idx", ot::DataType::kInt64, {2}, {-1, 1}));
  // The shape of y is {1, 2, 4, 6}, so the indices -1 and 1 pick {6, 2}. Joined with idx below,
  // the list becomes {6, 2, -1, 1}. No assertion reads it: the run only has to get through these
  // nodes.
  g.Node("Gather", {"shape", "idx"}, {"picked"});
  g.Node("Cast", {"picked"}, {"cast"});
  g.Node("Concat", {"cast", "idx"}, {"joined"}, {ot::AttrInt("axis", 0)});
  g.Node("Unsqueeze", {"joined"}, {"u"});
  // The output is the last node's; finish on a float node that reads y.
  g.Constant("one", ot::FloatTensor("one", {}, {1.0f}));
  // y is read by Shape early on and here again, so it has to stay in the value map across the
  // integer nodes.
  g.Node("Mul", {"y", "one"}, {"z"}).Output("z");
  DetNet net(ModelOf(g), 2);
  const bool fused = std::string(net.kernel_table()->name) != "scalar";
  const std::vector<float> image = Random(24, 22, -5, 5);
  std::vector<float> out;
  int oc, oh, ow;
  net.Run(image.data(), 4, 6, out, oc, oh, ow);
  ASSERT_EQ(oc, 2);
  for (int o = 0; o < 2; ++o) {
    for (int p = 0; p < 24; ++p) {
      // With one input channel and a 1x1 kernel, each output has a single weight, w[o].
      const float c = RefAct(MulAdd(b[o], image[p], w[o], fused), 0, fused);
      const float h = c * std::min(std::max(c / 6.0f + 0.5f, 0.0f), 1.0f);
      ASSERT_EQ(out[o * 24 + p], h + c);
    }
  }
}

TEST(LiteDetNetRunTest, RunErrorsLeaveTheNetUsable) {
  struct Case {
    const char* what;
    std::function<void(ot::GraphBuilder&)> nodes;
    const char* error;
  };
  // These graphs pass construction and fail only in Run, where tensors and the image size are
  // known. A 7x7 kernel on the 5x5 image, for example, gives 5 - 7 + 1 = -1 rows.
  const Case cases[] = {
      {"unknown op", [](ot::GraphBuilder& g) { g.Node("Frobnicate", {"x"}, {"y"}); },
       "vesk det: unsupported op Frobnicate"},
      {"missing float", [](ot::GraphBuilder& g) { g.Node("HardSwish", {"nothing"}, {"y"}); },
       "vesk det: missing float nothing"},
      {"missing int", [](ot::GraphBuilder& g) { g.Node("Cast", {"nothing"}, {"y"}); },
       "vesk det: missing int nothing"},
      {"Mul by a tensor",
       [](ot::GraphBuilder& g) {
         g.Node("Mul", {"x", "x"}, {"y"});
       },
       "vesk det: Mul expects scalar"},
      {"Unsqueeze of nothing", [](ot::GraphBuilder& g) { g.Node("Unsqueeze", {"none"}, {"y"}); },
       "vesk det: Unsqueeze input missing"},
      {"Add shape",
       [](ot::GraphBuilder& g) {
         AddConv(g, "pw", "x", "c", 2, 1, 1, 1, 0, 1, 31);
         g.Node("Add", {"c", "x"}, {"y"});
       },
       "vesk det: Add shape"},
      {"kernel larger than the image",
       [](ot::GraphBuilder& g) { AddConv(g, "st", "x", "y", 4, 1, 7, 1, 0, 1, 32); },
       "vesk det: Conv output below one pixel"},
      {"1x1 of the wrong width",
       [](ot::GraphBuilder& g) { AddConv(g, "pw", "x", "y", 4, 3, 1, 1, 0, 1, 33); },
       "vesk det: Conv input channels"},
  };
  for (const Case& c : cases) {
    ot::GraphBuilder g;
    g.Input("x", {1, 1, 5, 5});
    c.nodes(g);
    g.Output("y");
    // Built outside the try block, so an exception from the constructor would fail the test
    // instead of being taken for a run error.
    DetNet net(ModelOf(g), 2);
    const std::vector<float> image(25, 0.5f);
    // Marker values that no run may touch: the outputs are written at the end of a run, so a
    // failed one leaves them as they were.
    std::vector<float> out = {42.0f};
    int oc = -1, oh = -1, ow = -1;
    // The second round repeats the call on the same net. It would hang or report another message
    // if the first failure had left the mutex locked or the use counts changed.
    for (int round = 0; round < 2; ++round) {
      try {
        net.Run(image.data(), 5, 5, out, oc, oh, ow);
        ADD_FAILURE() << c.what;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.what;
      }
    }
    EXPECT_EQ(out, std::vector<float>{42.0f});
    EXPECT_EQ(oc, -1);
  }
}

}  // namespace
}  // namespace tavix::vesk
