/*
 * Verifies concatenation and the convolutions built on it by comparing each with a simpler
 * equivalent: a coordinate walk for Concat, and chains of separate nodes for the fused operators.
 * The in-place variant must match the copying one exactly, and the error tests fix which check
 * rejects which malformed input.
 */
#include "recognizer/ops/concat.h"

#include <gtest/gtest.h>

#include "recognizer/ops/conv.h"
#include "recognizer/ops/conv_transpose.h"
#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

// Runs each shape list through ConcatOp and, where the first input can grow, through ConcatInPlace
// as well. The axis -2 case repeats the one before it to show that negative axes count from the
// end.
TEST(ConcatTest, AxesAndInPlace) {
  struct Case {
    std::vector<std::vector<int64_t>> shapes;
    int64_t axis;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {{{1, 2, 4}, {1, 3, 4}}, 1, {1, 5, 4}},
      {{{1, 2, 4}, {1, 3, 4}}, -2, {1, 5, 4}},
      {{{2, 3}, {1, 3}, {4, 3}}, 0, {7, 3}},
      {{{2, 3, 2}, {2, 3, 5}}, 2, {2, 3, 7}},
      {{{3, 4}}, 0, {3, 4}},
      {{{2, 0, 3}, {2, 2, 3}}, 1, {2, 2, 3}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    std::vector<Tensor> inputs;
    for (const auto& s : c.shapes) inputs.push_back(Random(s, seed++));
    std::vector<const Tensor*> ptrs;
    for (const Tensor& t : inputs) ptrs.push_back(&t);
    const Node node = MakeNode("Concat", {{"axis", Int(c.axis)}}, inputs.size());
    const Tensor out = ConcatOp(node, ptrs);
    ASSERT_EQ(out.shape, c.want);
    // Naive: walk the result by coordinates and find the source input along the axis.
    const int64_t axis = c.axis < 0 ? c.axis + c.want.size() : c.axis;
    uint64_t outer = 1, inner = 1;
    for (int64_t d = 0; d < axis; ++d) outer *= c.want[d];
    for (size_t d = axis + 1; d < c.want.size(); ++d) inner *= c.want[d];
    for (uint64_t o = 0; o < outer; ++o) {
      // `along` runs across all inputs while `a` restarts in each. For sizes 2, 1 and 4 on axis 0,
      // result row 3 is row 0 of the third input.
      int64_t along = 0;
      for (const Tensor& t : inputs) {
        for (int64_t a = 0; a < t.shape[axis]; ++a, ++along) {
          for (uint64_t i = 0; i < inner; ++i) {
            ASSERT_EQ(out.data[(o * c.want[axis] + along) * inner + i],
                      t.data[(o * t.shape[axis] + a) * inner + i]);
          }
        }
      }
    }
    // Works on a copy so that the original input stays intact, and swaps its address into the list
    // because ConcatInPlace requires input 0 to be the very tensor it grows.
    Tensor first = inputs[0];
    std::vector<const Tensor*> in_place = ptrs;
    in_place[0] = &first;
    // An empty first input is left out because ConcatInPlace declines it; a single input has
    // nothing to append.
    if (c.shapes.size() > 1 && ShapeElementCount(c.shapes[0]) > 0) {
      ASSERT_TRUE(ConcatInPlace(node, in_place, first));
      EXPECT_EQ(first.shape, out.shape);
      EXPECT_EQ(first.data, out.data);
    }
  }
  Tensor t = Random({2, 3}, 9);
  // Joining a tensor with itself must be declined, since growing it would disturb the second
  // operand.
  EXPECT_FALSE(ConcatInPlace(MakeNode("Concat", {}, 2), {&t, &t}, t));
}

TEST(ConcatTest, ErrorTexts) {
  const Tensor a = Random({1, 2, 4}, 1), b = Random({1, 2, 5}, 2);
  // Declares 12 elements but holds 3, to reach the consistency check rather than the dimension
  // comparison.
  const Tensor short_data = Values({1, 3, 4}, {1, 2, 3});
  EXPECT_EQ(ErrorOf([&] {
              ConcatOp(MakeNode("Concat", {{"axis", Int(1)}}, 2), {&a, &b});
            }),
            "diruv ONNX: Concat dimension mismatch at axis 1: 1,2,4, vs 1,2,5,");
  EXPECT_EQ(ErrorOf([&] {
              ConcatOp(MakeNode("Concat", {{"axis", Int(1)}}, 2), {&a, &short_data});
            }),
            "diruv ONNX: Concat corrupt input: shape=1,3,4, data=3 expected=12");
  EXPECT_EQ(ErrorOf([&] { ConcatOp(MakeNode("Concat"), {}); }),
            "diruv ONNX: Concat without inputs");
}

// The fused convolution over separate tensors equals Concat followed by Conv.
TEST(ConcatTest, FusedConcatConvEqualsConcatThenConv) {
  struct Case {
    int64_t h;
    std::vector<int64_t> strides, pads;
    bool relu;
  };
  // Heights 32 and 33 sit on both sides of the limit up to which ConcatConv considers the
  // small-input route. The strides and the ReLU flag vary so that each height range sees both
  // settings.
  const Case cases[] = {{32, {1, 1}, {1, 1, 1, 1}, false},
                        {33, {1, 1}, {1, 1, 1, 1}, true},
                        {32, {2, 2}, {1, 1, 1, 1}, true},
                        {40, {2, 2}, {1, 1, 1, 1}, false}};
  for (const Case& c : cases) {
    const Tensor x1 = Random({2, 3, c.h, 20}, 1), x2 = Random({2, 5, c.h, 20}, 2);
    // The weights take 8 input channels, the 3 of x1 plus the 5 of x2.
    const Tensor w = Random({6, 8, 3, 3}, 3), bias = Random({6}, 4);
    const Tensor joined = ConcatOp(MakeNode("Concat", {{"axis", Int(1)}}, 2), {&x1, &x2});
    const Node conv = MakeNode("Conv", {{"strides", Ints(c.strides)}, {"pads", Ints(c.pads)}}, 3);
    Tensor want = RunNode(conv, {&joined, &w, &bias});
    if (c.relu) {
      // The reference is a plain Conv, so the ReLU is applied by hand.
      for (float& v : want.data) v = v > 0 ? v : 0;
    }
    const Node fused = MakeNode(c.relu ? "FusedConcatConvRelu" : "FusedConcatConv",
                                {{"strides", Ints(c.strides)}, {"pads", Ints(c.pads)}}, 4);
    // A small tolerance is needed because different routes may add the same products in a
    // different order, which changes float rounding.
    ExpectClose(RunNode(fused, {&x1, &x2, &w, &bias}), want, 1e-4f,
                "concat conv h " + std::to_string(c.h));
  }
}

// Every image of the batch goes through both transposed convolutions.
TEST(ConcatTest, DualTransposeEqualsItsCompositionForEveryImage) {
  // A batch of two with different random images exposes a loop that handles the first image alone
  // or uses a wrong image offset.
  const Tensor x1 = Random({2, 4, 6, 5}, 1), x2 = Random({2, 4, 6, 5}, 2);
  const Tensor wc = Random({8, 8, 3, 3}, 3), bc = Random({8}, 4);
  const Tensor w1 = Random({8, 4, 2, 2}, 5), b1 = Random({4}, 6);
  const Tensor w2 = Random({4, 1, 2, 2}, 7), b2 = Random({1}, 8);
  const std::vector<std::pair<std::string, Attribute>> attrs = {{"pads", Ints({1, 1, 1, 1})}};
  const Tensor y = RunNode(MakeNode("FusedConcatConvRelu", attrs, 4), {&x1, &x2, &wc, &bc});
  const Tensor t =
      RunNode(MakeNode("FusedConvTransposeRelu", {{"strides", Ints({2, 2})}}, 3), {&y, &w1, &b1});
  const Tensor want = RunNode(MakeNode("FusedConvTransposeSigmoid", {{"strides", Ints({2, 2})}}, 3),
                              {&t, &w2, &b2});
  const Tensor got = RunNode(MakeNode("FusedConcatConvDualTranspose", attrs, 8),
                             {&x1, &x2, &wc, &bc, &w1, &b1, &w2, &b2});
  // Padding 1 keeps the convolution's output at 6x5, and two doublings make it 24x20.
  ASSERT_EQ(got.shape, (std::vector<int64_t>{2, 1, 24, 20}));
  ExpectClose(got, want, 1e-5f, "dual transpose");
}

TEST(ConcatTest, FusedConcatConvErrors) {
  const Tensor x1 = Random({1, 3, 8, 8}, 1), x2 = Random({1, 5, 8, 8}, 2),
               x_odd = Random({1, 5, 9, 8}, 3);
  const Tensor w = Random({6, 8, 3, 3}, 4), w7 = Random({6, 7, 3, 3}, 5);
  const Tensor b = Random({6}, 6), b5 = Random({5}, 7), w9 = Random({6, 8, 9, 9}, 8);
  struct Case {
    const char* name;
    std::vector<const Tensor*> in;
    std::vector<std::pair<std::string, Attribute>> attrs;
    const char* message;
  };
  // Each entry breaks one rule and expects the message of the check that catches it. Three inputs
  // ending in a bias leave one source, reported as a weights error. A 9x9 kernel on an unpadded
  // 8x8 input gives (8 - 9) / 1 + 1 = 0 rows.
  const Case cases[] = {
      {"two inputs", {&x1, &w}, {}, "diruv ONNX: FusedConcatConv inputs"},
      {"one data input", {&x1, &w, &b}, {}, "diruv ONNX: FusedConcatConv weights"},
      {"channels", {&x1, &x2, &w7, &b}, {}, "diruv ONNX: FusedConcatConv channels"},
      {"peer", {&x1, &x_odd, &w, &b}, {}, "diruv ONNX: FusedConcatConv peer shape"},
      {"bias", {&x1, &x2, &w, &b5}, {}, "diruv ONNX: Conv bias shape"},
      {"stride 0",
       {&x1, &x2, &w, &b},
       {{"strides", Ints({0, 0})}},
       "diruv ONNX: invalid Conv parameters"},
      {"empty output", {&x1, &x2, &w9, &b}, {}, "diruv ONNX: invalid Conv parameters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { RunNode(MakeNode("FusedConcatConv", c.attrs, c.in.size()), c.in); }),
              c.message)
        << c.name;
  }
}

}  // namespace
}  // namespace tavix::detail
