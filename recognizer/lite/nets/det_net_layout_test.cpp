// The detector's layout operators against naive loops over planar maps. Multi-channel inputs
// are made from the one-channel image by 1x1 convolutions, whose values the tests know.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recognizer/lite/kernels/kernel_test_util.h"
#include "recognizer/lite/nets/det_net.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

using kernel_test::MulAdd;
using kernel_test::Random;
namespace ot = onnx_test;

struct Planar {
  int C = 0, H = 0, W = 0;
  std::vector<float> v;
  float at(int c, int y, int x) const { return v[(static_cast<size_t>(c) * H + y) * W + x]; }
};

class LiteDetLayoutTest : public ::testing::Test {
 protected:
  // A 1x1 convolution of the image into C channels; returns its planar value.
  Planar Spread(ot::GraphBuilder& g, const std::string& out, int C, uint32_t seed) {
    const std::vector<float> w = Random(C, seed, 0.5f, 2.0f), b = Random(C, seed + 1);
    g.Initializer(ot::FloatTensor(out + "_w", {C, 1, 1, 1}, w));
    g.Initializer(ot::FloatTensor(out + "_b", {C}, b));
    g.Node("Conv", {"x", out + "_w", out + "_b"}, {out});
    Planar p{C, H_, W_, std::vector<float>(static_cast<size_t>(C) * H_ * W_)};
    for (int c = 0; c < C; ++c) {
      for (int k = 0; k < H_ * W_; ++k)
        p.v[c * H_ * W_ + k] = MulAdd(b[c], image_[k], w[c], fused_);
    }
    weights_[out] = {w, b};
    return p;
  }
  Planar Run(const ot::GraphBuilder& g, int threads = 2) {
    DetNet net(DecodeLiteModel(g.Model(13)), threads);
    Planar p;
    net.Run(image_.data(), H_, W_, p.v, p.C, p.H, p.W);
    return p;
  }
  std::string RunError(const ot::GraphBuilder& g) {
    try {
      Run(g);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  void SetSize(int h, int w) {
    H_ = h;
    W_ = w;
    image_ = Random(static_cast<size_t>(h) * w, 5, -1, 1);
  }
  void SetUp() override {
    SetSize(8, 6);
    fused_ = std::string(LiteSelectKernelTable()->name) != "scalar";
  }

  int H_ = 0, W_ = 0;
  bool fused_ = false;
  std::vector<float> image_;
  std::map<std::string, std::pair<std::vector<float>, std::vector<float>>> weights_;
};

void AddSpaceToDepth(ot::GraphBuilder& g, const std::string& in, const std::string& out,
                     std::vector<int64_t> perm = {0, 1, 3, 5, 2, 4}, const char* extra = nullptr) {
  g.Initializer(ot::IntTensor("axes", ot::DataType::kInt64, {1}, {0}));
  g.Initializer(ot::IntTensor("shape6", ot::DataType::kInt64, {6}, {1, 3, 4, 2, 3, 2}));
  g.Initializer(ot::IntTensor("shape4", ot::DataType::kInt64, {4}, {1, 12, 4, 3}));
  g.Node("Unsqueeze", {in, "axes"}, {"u"});
  g.Node("Reshape", {"u", "shape6"}, {"r"});
  g.Node("Transpose", {"r"}, {"t"}, {ot::AttrInts("perm", perm)});
  if (extra != nullptr) g.Node(extra, {"t"}, {"t2"});
  g.Node("Reshape", {extra != nullptr ? "t2" : "t", "shape4"}, {"r2"});
  g.Node("Squeeze", {"r2"}, {out});
}

TEST_F(LiteDetLayoutTest, SpaceToDepth) {
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 8, 6});
  const Planar c = Spread(g, "c", 3, 10);
  AddSpaceToDepth(g, "c", "y");
  g.Output("y");
  const Planar y = Run(g);
  ASSERT_EQ(y.C, 12);
  ASSERT_EQ(y.H, 4);
  ASSERT_EQ(y.W, 3);
  for (int ch = 0; ch < 3; ++ch) {
    for (int oy = 0; oy < 4; ++oy) {
      for (int ox = 0; ox < 3; ++ox) {
        for (int d = 0; d < 4; ++d) {
          ASSERT_EQ(y.at(4 * ch + d, oy, ox), c.at(ch, 2 * oy + d / 2, 2 * ox + d % 2));
        }
      }
    }
  }
  EXPECT_EQ(y.at(5, 0, 0), c.at(1, 0, 1));
}

TEST_F(LiteDetLayoutTest, SpaceToDepthErrors) {
  ot::GraphBuilder perm;
  perm.Input("x", {1, 1, 8, 6});
  Spread(perm, "c", 3, 10);
  AddSpaceToDepth(perm, "c", "y", {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(RunError(perm), "vesk det: unexpected s2d perm");
  ot::GraphBuilder other;
  other.Input("x", {1, 1, 8, 6});
  Spread(other, "c", 3, 10);
  AddSpaceToDepth(other, "c", "y", {0, 1, 3, 5, 2, 4}, "Relu");
  EXPECT_EQ(RunError(other), "vesk det: unexpected s2d op Relu");
  ot::GraphBuilder open;
  open.Input("x", {1, 1, 8, 6});
  Spread(open, "c", 3, 10);
  open.Initializer(ot::IntTensor("axes", ot::DataType::kInt64, {1}, {0}));
  open.Node("Unsqueeze", {"c", "axes"}, {"y"});
  EXPECT_EQ(RunError(open), "vesk det: s2d without Squeeze");
  SetSize(7, 6);
  ot::GraphBuilder odd;
  odd.Input("x", {1, 1, 7, 6});
  Spread(odd, "c", 3, 10);
  AddSpaceToDepth(odd, "c", "y");
  EXPECT_EQ(RunError(odd), "vesk det: s2d odd size");
}

// Concat then a wide 1x1: folded, each input is multiplied by its own weight slice and added;
// both forms take the terms in the same order, so they match the naive sum exactly.
TEST_F(LiteDetLayoutTest, ConcatIntoPointwise) {
  for (int O : {40, 70}) {
    ot::GraphBuilder g;
    g.Input("x", {1, 1, 8, 6});
    const Planar a = Spread(g, "a", 3, 20), b = Spread(g, "b", 5, 30);
    g.Node("Concat", {"a", "b"}, {"cat"}, {ot::AttrInt("axis", 1)});
    const std::vector<float> w = Random(static_cast<size_t>(O) * 8, 40), bias = Random(O, 41);
    g.Initializer(ot::FloatTensor("pw_w", {O, 8, 1, 1}, w));
    g.Initializer(ot::FloatTensor("pw_b", {O}, bias));
    g.Node("Conv", {"cat", "pw_w", "pw_b"}, {"y"}).Output("y");
    DetNet net(DecodeLiteModel(g.Model(13)), 3);
    for (int round = 0; round < 2; ++round) {  // the second run reuses the packed slices
      Planar y;
      net.Run(image_.data(), H_, W_, y.v, y.C, y.H, y.W);
      ASSERT_EQ(y.C, O);
      for (int o = 0; o < O; ++o) {
        for (int p = 0; p < H_ * W_; ++p) {
          float acc = bias[o];
          for (int i = 0; i < 3; ++i) acc = MulAdd(acc, a.v[i * H_ * W_ + p], w[o * 8 + i], fused_);
          for (int i = 0; i < 5; ++i)
            acc = MulAdd(acc, b.v[i * H_ * W_ + p], w[o * 8 + 3 + i], fused_);
          ASSERT_EQ(y.v[o * H_ * W_ + p], acc) << "O " << O << " o " << o;
        }
      }
    }
  }
}

TEST_F(LiteDetLayoutTest, PlainConcatAndSlice) {
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 8, 6});
  Spread(g, "a", 2, 50);
  const Planar b = Spread(g, "b", 4, 60);
  g.Node("Concat", {"a", "b"}, {"cat"}, {ot::AttrInt("axis", 1)});
  g.Initializer(ot::IntTensor("s", ot::DataType::kInt64, {1}, {-2}));
  g.Initializer(ot::IntTensor("e", ot::DataType::kInt64, {1}, {100}));
  g.Initializer(ot::IntTensor("axis", ot::DataType::kInt64, {1}, {1}));
  g.Node("Slice", {"cat", "s", "e", "axis"}, {"y"}).Output("y");
  const Planar y = Run(g);
  ASSERT_EQ(y.C, 2);  // channels 4 and 5 of the six
  for (int p = 0; p < H_ * W_; ++p) {
    EXPECT_EQ(y.v[p], b.v[2 * H_ * W_ + p]);
    EXPECT_EQ(y.v[H_ * W_ + p], b.v[3 * H_ * W_ + p]);
  }
}

TEST_F(LiteDetLayoutTest, SliceErrorsAndIntegerSlices) {
  struct Case {
    std::vector<int64_t> axis, step;
    const char* error;
  };
  const Case cases[] = {
      {{0}, {}, "vesk det: float Slice axis"}, {{1}, {2}, "vesk det: Slice step"}, {{1}, {1}, ""}};
  for (const Case& c : cases) {
    ot::GraphBuilder g;
    g.Input("x", {1, 1, 8, 6});
    Spread(g, "a", 3, 70);
    g.Initializer(ot::IntTensor("s", ot::DataType::kInt64, {1}, {0}));
    g.Initializer(ot::IntTensor("e", ot::DataType::kInt64, {1}, {1}));
    g.Initializer(ot::IntTensor("axis", ot::DataType::kInt64, {1}, c.axis));
    std::vector<std::string> inputs = {"a", "s", "e", "axis"};
    if (!c.step.empty()) {
      g.Initializer(ot::IntTensor("step", ot::DataType::kInt64, {1}, c.step));
      inputs.push_back("step");
    }
    g.Node("Slice", inputs, {"y"}).Output("y");
    EXPECT_EQ(RunError(g), c.error);
  }
  // An integer list: [1, 3) of the shape, then its channel count feeds nothing float, so the
  // graph ends on a float node that reads the image.
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 8, 6});
  g.Node("Shape", {"x"}, {"shape"});
  g.Initializer(ot::IntTensor("s", ot::DataType::kInt64, {1}, {1}));
  g.Initializer(ot::IntTensor("e", ot::DataType::kInt64, {1}, {3}));
  g.Node("Slice", {"shape", "s", "e"}, {"hw"});
  g.Initializer(ot::IntTensor("zero", ot::DataType::kInt64, {1}, {0}));
  g.Node("Gather", {"hw", "zero"}, {"c"});
  g.Constant("two", ot::FloatTensor("two", {}, {2.0f}));
  g.Node("Mul", {"x", "two"}, {"y"}).Output("y");
  const Planar y = Run(g);
  EXPECT_EQ(y.v[0], image_[0] * 2.0f);
}

TEST_F(LiteDetLayoutTest, ResizeNearest) {
  SetSize(10, 4);
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 10, 4});
  const Planar a = Spread(g, "a", 3, 80);
  g.Initializer(ot::IntTensor("sizes", ot::DataType::kInt64, {4}, {1, 3, 25, 7}));
  g.Node("Resize", {"a", "", "", "sizes"}, {"y"}).Output("y");
  const Planar y = Run(g);
  ASSERT_EQ(y.H, 25);
  ASSERT_EQ(y.W, 7);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 25; ++i) {
      for (int j = 0; j < 7; ++j) {
        const int ys = std::min(static_cast<int>(std::floor(i / 2.5)), 9);
        const int xs = std::min(static_cast<int>(std::floor(j / (7.0 / 4.0))), 3);
        ASSERT_EQ(y.at(c, i, j), a.at(c, ys, xs));
      }
    }
  }
  EXPECT_EQ(y.at(0, 24, 0), a.at(0, 9, 0));
  ot::GraphBuilder bad;
  bad.Input("x", {1, 1, 10, 4});
  Spread(bad, "a", 3, 80);
  bad.Initializer(ot::IntTensor("sizes", ot::DataType::kInt64, {4}, {1, 3, 0, 7}));
  bad.Node("Resize", {"a", "", "", "sizes"}, {"y"}).Output("y");
  EXPECT_EQ(RunError(bad), "vesk det: Resize size");
}

TEST_F(LiteDetLayoutTest, PlainDepthToSpaceAsTheLastNode) {
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 8, 6});
  const Planar a = Spread(g, "a", 8, 90);
  g.Node("DepthToSpace", {"a"}, {"y"}, {ot::AttrInt("blocksize", 2)}).Output("y");
  const Planar y = Run(g);
  ASSERT_EQ(y.C, 2);
  ASSERT_EQ(y.H, 16);
  for (int c = 0; c < 2; ++c) {
    for (int yy = 0; yy < 8; ++yy) {
      for (int xx = 0; xx < 6; ++xx) {
        for (int d = 0; d < 4; ++d) {
          ASSERT_EQ(y.at(c, 2 * yy + d / 2, 2 * xx + d % 2), a.at(4 * c + d, yy, xx));
        }
      }
    }
  }
  ot::GraphBuilder bad;
  bad.Input("x", {1, 1, 8, 6});
  Spread(bad, "a", 6, 90);
  bad.Node("DepthToSpace", {"a"}, {"y"}, {ot::AttrInt("blocksize", 2)}).Output("y");
  EXPECT_EQ(RunError(bad), "vesk det: DepthToSpace");
}

void AddTail(ot::GraphBuilder& g, const std::string& in, int64_t split, float scale,
             const char* intruder = nullptr) {
  g.Node("DepthToSpace", {in}, {"d"}, {ot::AttrInt("blocksize", 2)});
  g.Constant("zero", ot::IntTensor("zero", ot::DataType::kInt64, {1}, {0}));
  g.Constant("split", ot::IntTensor("split", ot::DataType::kInt64, {1}, {split}));
  g.Constant("big", ot::IntTensor("big", ot::DataType::kInt64, {1}, {1000}));
  g.Constant("axis", ot::IntTensor("axis", ot::DataType::kInt64, {1}, {1}));
  g.Node("Slice", {"d", "zero", "split", "axis"}, {"raw"});
  g.Node("Slice", {"d", "split", "big", "axis"}, {"rest"});
  g.Node("Softplus", {"rest"}, {"sp"});
  if (intruder != nullptr) g.Node(intruder, {"sp"}, {"sp2"});
  g.Constant("scale", ot::FloatTensor("scale", {}, {scale}));
  g.Node("Mul", {"sp", "scale"}, {"sm"});
  g.Node("Concat", {"raw", "sm"}, {"y"}, {ot::AttrInt("axis", 1)}).Output("y");
}

TEST_F(LiteDetLayoutTest, Tail) {
  ot::GraphBuilder g;
  g.Input("x", {1, 1, 8, 6});
  const Planar a = Spread(g, "a", 12, 100);
  AddTail(g, "a", 1, 0.5f);
  const Planar y = Run(g);
  ASSERT_EQ(y.C, 3);
  ASSERT_EQ(y.H, 16);
  ASSERT_EQ(y.W, 12);
  for (int c = 0; c < 3; ++c) {
    for (int yy = 0; yy < 8; ++yy) {
      for (int xx = 0; xx < 6; ++xx) {
        for (int d = 0; d < 4; ++d) {
          const float v = a.at(4 * c + d, yy, xx);
          const float got = y.at(c, 2 * yy + d / 2, 2 * xx + d % 2);
          if (c == 0) {
            ASSERT_EQ(got, v);
          } else {  // planes from the split on: Softplus times the scale
            const double want =
                0.5 * (std::max(double(v), 0.0) + std::log1p(std::exp(-std::fabs(double(v)))));
            ASSERT_NEAR(got, want, 1e-6);
          }
        }
      }
    }
  }
  ot::GraphBuilder intruder;
  intruder.Input("x", {1, 1, 8, 6});
  Spread(intruder, "a", 12, 100);
  AddTail(intruder, "a", 1, 0.5f, "Relu");
  EXPECT_EQ(RunError(intruder), "vesk det: unexpected tail op Relu");
  ot::GraphBuilder uneven;
  uneven.Input("x", {1, 1, 8, 6});
  Spread(uneven, "a", 10, 100);
  AddTail(uneven, "a", 1, 0.5f);
  EXPECT_EQ(RunError(uneven), "vesk det: tail");
}

}  // namespace
}  // namespace tavix::vesk
