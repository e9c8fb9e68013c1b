#include "recognizer/ops/fused_misc.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"
#include "recognizer/ops/small_conv_gemm.h"

namespace tavix::detail {
namespace {

using namespace testing;

TEST(FusedQkvTest, SplitAndSliceEqualTransposeThenSlice) {
  const Tensor x = Random({1, 25, 3, 8, 32}, 1);
  Node split = MakeNode("FusedQkvSplit", {}, 1);
  split.outputs = {"q", "k", "v"};
  const std::vector<Tensor> parts = FusedQkvSplitOp(split, x);
  const Tensor t = RunNode(MakeNode("Transpose", {{"perm", Ints({2, 0, 3, 1, 4})}}), {&x});
  const size_t part = parts[0].data.size();
  for (int p = 0; p < 3; ++p) {
    ASSERT_EQ(parts[p].shape, (std::vector<int64_t>{1, 8, 25, 32}));
    EXPECT_TRUE(std::equal(parts[p].data.begin(), parts[p].data.end(), t.data.begin() + p * part));
  }
  EXPECT_EQ(parts[1].data[((0 * 8 + 7) * 25 + 24) * 32 + 31],
            x.data[(((0 * 25 + 24) * 3 + 1) * 8 + 7) * 32 + 31]);
  const Tensor scaled = FusedQkvSliceOp(
      MakeNode("FusedQkvSlice",
               {{"__diruv_qkv_projection", Int(2)}, {"__diruv_qkv_scale", Float(0.125f)}}),
      x);
  for (size_t i = 0; i < part; ++i) EXPECT_EQ(scaled.data[i], parts[2].data[i] * 0.125f);
  EXPECT_EQ(
      FusedQkvSliceOp(MakeNode("FusedQkvSlice", {{"__diruv_qkv_projection", Int(2)}}), x).data,
      parts[2].data);
  const Tensor bad = Random({1, 25, 2, 8, 32}, 2);
  Node two = split;
  two.outputs = {"q", "k"};
  EXPECT_EQ(ErrorOf([&] { FusedQkvSplitOp(two, x); }), "diruv ONNX: FusedQkvSplit shape");
  EXPECT_EQ(ErrorOf([&] { FusedQkvSplitOp(split, bad); }), "diruv ONNX: FusedQkvSplit shape");
  for (int64_t p : {3, -1}) {
    EXPECT_EQ(ErrorOf([&] {
                FusedQkvSliceOp(MakeNode("FusedQkvSlice", {{"__diruv_qkv_projection", Int(p)}}), x);
              }),
              "diruv ONNX: FusedQkvSlice shape");
  }
  EXPECT_EQ(ErrorOf([&] { FusedQkvSliceOp(MakeNode("FusedQkvSlice"), x); }),
            "diruv ONNX: FusedQkvSlice shape");
}

// The gate equals its unfused chain: mean, 1x1, ReLU, 1x1, hard sigmoid, multiply.
TEST(FusedSEGateTest, EqualsTheUnfusedChain) {
  const Tensor x = Random({2, 6, 5, 4}, 1);
  const Tensor w1 = Random({3, 6, 1, 1}, 2), b1 = Random({3}, 3);
  const Tensor w2 = Random({6, 3, 1, 1}, 4), b2 = Random({6}, 5);
  const Tensor pooled = RunNode(MakeNode("GlobalAveragePool", {}, 1), {&x});
  const Tensor h = RunNode(MakeNode("FusedConvRelu", {}, 3), {&pooled, &w1, &b1});
  const Tensor g = RunNode(MakeNode("Conv", {}, 3), {&h, &w2, &b2});
  const Tensor gate =
      RunNode(MakeNode("HardSigmoid", {{"alpha", Float(0.2f)}, {"beta", Float(0.5f)}}, 1), {&g});
  for (int residual : {0, 1}) {
    Tensor gate_used = gate;
    if (residual) {
      for (float& v : gate_used.data) v += 1.0f;
    }
    const Tensor want = RunNode(MakeNode("Mul", {}, 2), {&x, &gate_used});
    const Node node =
        MakeNode("FusedSEGateMul",
                 {{"alpha", Float(0.2f)}, {"beta", Float(0.5f)}, {"residual", Int(residual)}}, 5);
    ExpectClose(RunNode(node, {&x, &w1, &b1, &w2, &b2}), want, 1e-5f,
                "residual " + std::to_string(residual));
  }
  const Tensor w_bad = Random({3, 6, 3, 3}, 6), b_short = Random({2}, 7);
  const Node node = MakeNode("FusedSEGateMul", {}, 5);
  EXPECT_EQ(ErrorOf([&] {
              RunNode(node, {&x, &w1, &b1, &w2});
            }),
            "diruv ONNX: FusedSEGateMul inputs");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(node, {&x, &w_bad, &b1, &w2, &b2});
            }),
            "diruv ONNX: FusedSEGateMul shape");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(node, {&x, &w1, &b_short, &w2, &b2});
            }),
            "diruv ONNX: FusedSEGateMul channels");
  Tensor wrong = Random({2, 6, 5, 5}, 8);
  EXPECT_EQ(ErrorOf([&] {
              FusedSEGateMulOp(node, {&x, &w1, &b1, &w2, &b2}, wrong);
            }),
            "diruv ONNX: FusedSEGateMul destination");
}

TEST(SmallConvGemmTest, TilesAgainstTheDirectConvolution) {
  struct Case {
    int images, c, m, h, w, sh, sw, pad;
    bool bias, relu;
  };
  // P = 65 (a last tile of one position), P = 100, stride 2 with pad 1, stride 3; batches whose
  // images' tiles the threads share, down to one tile an image; 450 gathered rows (three full
  // GEMM chunks and a short one) for one image of one tile, whose 13 output channels are split.
  const Case cases[] = {
      {1, 3, 4, 5, 13, 1, 1, 1, true, false},  {1, 2, 5, 10, 10, 1, 1, 1, false, true},
      {1, 4, 6, 9, 11, 2, 2, 1, true, true},   {1, 3, 3, 12, 14, 3, 3, 1, true, false},
      {3, 3, 4, 5, 13, 1, 1, 1, true, false},  {8, 5, 7, 1, 40, 1, 1, 1, true, true},
      {1, 50, 13, 1, 40, 1, 1, 1, true, true}, {2, 50, 13, 6, 30, 1, 1, 1, false, false}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor x = Random({c.images, c.c, c.h, c.w}, seed++);
    const Tensor w = Random({c.m, c.c, 3, 3}, seed++);
    const Tensor b = Random({c.m}, seed++);
    const int oh = (c.h + 2 * c.pad - 3) / c.sh + 1, ow = (c.w + 2 * c.pad - 3) / c.sw + 1;
    std::vector<const float*> planes;
    for (int i = 0; i < c.images * c.c; ++i) planes.push_back(x.data.data() + i * c.h * c.w);
    Tensor got({c.images, c.m, oh, ow}, std::vector<float>(c.images * c.m * oh * ow, -99.0f));
    SmallConvIm2colGemm(got.data.data(), planes, c.images, w.data.data(),
                        c.bias ? b.data.data() : nullptr, c.m, c.h, c.w, oh, ow, 3, 3, c.sh, c.sw,
                        c.pad, c.pad, c.relu);
    std::vector<const Tensor*> in = {&x, &w};
    if (c.bias) in.push_back(&b);
    const Node conv = MakeNode(
        c.relu ? "FusedConvRelu" : "Conv",
        {{"strides", Ints({c.sh, c.sw})}, {"pads", Ints({c.pad, c.pad, c.pad, c.pad})}}, in.size());
    ExpectClose(got, RunNode(conv, in, 13, Backend::Hybrid), 1e-5f,
                std::to_string(c.images) + " images, P " + std::to_string(oh * ow));
  }
}

}  // namespace
}  // namespace tavix::detail
