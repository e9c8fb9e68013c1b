/*
 * Checks the broadcasting operators against a slow reference that walks the result by coordinates,
 * so that a fault in the operators' index arithmetic cannot hide in the expected values. The table
 * test feeds the same random operands to both, and the remaining tests pin operand order, shape
 * rules and error texts.
 */
#include "recognizer/ops/binary_ops.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"

namespace tavix::detail {
namespace {

using namespace testing;

// Broadcast by coordinates, independent of the operator's index helper.
Tensor NaiveBroadcast(const Tensor& a, const Tensor& b,
                      const std::function<float(float, float)>& f) {
  const size_t rank = std::max(a.shape.size(), b.shape.size());
  // Aligns shapes at their last dimension and reads missing leading ones as 1: at rank 3, shape
  // {4} gives 1, 1, 4.
  auto dim = [&](const std::vector<int64_t>& s, size_t i) -> int64_t {
    return i + s.size() >= rank ? s[i + s.size() - rank] : 1;
  };
  std::vector<int64_t> out(rank);
  for (size_t i = 0; i < rank; ++i) {
    // Compatibility is not checked here, so callers must pass shapes that broadcast. A size of 0
    // against 1 stays 0.
    out[i] = dim(a.shape, i) == 1 ? dim(b.shape, i) : dim(a.shape, i);
  }
  uint64_t n = 1;
  for (int64_t d : out) n *= d;
  std::vector<float> data(n);
  std::vector<int64_t> coord(rank, 0);
  for (uint64_t i = 0; i < n; ++i) {
    auto index = [&](const Tensor& t) {
      uint64_t idx = 0;
      for (size_t k = 0; k < rank; ++k) {
        const int64_t d = dim(t.shape, k);
        // A dimension of size 1 contributes 0, so the operand repeats along it.
        idx = idx * d + (d == 1 ? 0 : coord[k]);
      }
      return idx;
    };
    data[i] = f(a.data[index(a)], b.data[index(b)]);
    // Advances the coordinates like an odometer, last dimension first: in a {2, 3} result, {0, 2}
    // overflows to {0, 3}, resets to {0, 0} and carries to {1, 0}.
    for (size_t k = rank; k-- > 0;) {
      if (++coord[k] < out[k]) break;
      coord[k] = 0;
    }
  }
  return Tensor(out, data);
}

TEST(BinaryOpsTest, BroadcastTableAgainstNaive) {
  struct Case {
    std::vector<int64_t> a, b;
  };
  // Shapes come in both operand orders where the operator has separate branches for the left and
  // right side; {0} with {1} covers the empty result.
  const Case cases[] = {
      {{1, 3, 8, 8}, {1}},
      {{1}, {1, 3, 8, 8}},
      {{2, 3, 4}, {2, 3, 4}},
      {{1, 16, 4, 4}, {1, 16, 1, 1}},
      {{1, 16, 1, 1}, {1, 16, 4, 4}},
      {{1, 3, 8, 8}, {1, 1, 8, 8}},
      {{4}, {2, 3, 4}},
      {{2, 3, 4}, {3, 1}},
      {{2, 1, 4, 1}, {2, 3, 4, 5}},
      {{2, 3, 4, 5}, {2, 1, 4, 1}},
      {{0}, {1}},
      {{2, 16, 6}, {2, 16, 1}},
      {{1, 40, 96}, {96}},
  };
  const kernels::BinaryOp ops[] = {kernels::BinaryOp::kAdd, kernels::BinaryOp::kSub,
                                   kernels::BinaryOp::kMul, kernels::BinaryOp::kDiv};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor a = Random(c.a, seed++), b = Random(c.b, seed++);
    for (kernels::BinaryOp op : ops) {
      const Tensor want =
          NaiveBroadcast(a, b, [op](float x, float y) { return kernels::ApplyBinary(x, y, op); });
      // The tolerance is zero because both sides compute each element from the same two floats.
      ExpectClose(
          BinaryElementwiseOp(a, b, op), want, 0.0f,
          DimsText(c.a) + " op " + std::to_string(static_cast<int>(op)) + " " + DimsText(c.b));
    }
    const Tensor pow_want = NaiveBroadcast(a, b, [](float x, float y) { return std::pow(x, y); });
    ExpectClose(BroadcastBinaryMap(a, b, [](float x, float y) { return std::pow(x, y); }), pow_want,
                0.0f, "pow " + DimsText(c.a));
  }
}

TEST(BinaryOpsTest, ScalarOperandKeepsItsSide) {
  const Tensor one = Values({1}, {1.0f});
  const Tensor b = Values({3}, {2.0f, 4.0f, 8.0f});
  EXPECT_EQ(BinaryElementwiseOp(one, b, kernels::BinaryOp::kDiv).data,
            (std::vector<float>{0.5f, 0.25f, 0.125f}));
  EXPECT_EQ(BinaryElementwiseOp(b, one, kernels::BinaryOp::kSub).data,
            (std::vector<float>{1.0f, 3.0f, 7.0f}));
}

// Negative axes count from the end, so -1 at rank 4 is 3 while -5 falls below 0. An empty shape
// holds one element, as a product over no dimensions.
TEST(BinaryOpsTest, ShapeRules) {
  EXPECT_EQ(NormalizeAxis(-1, 4), 3);
  EXPECT_EQ(ErrorOf([] { NormalizeAxis(4, 4); }), "diruv ONNX: axis out of range");
  EXPECT_EQ(ErrorOf([] { NormalizeAxis(-5, 4); }), "diruv ONNX: axis out of range");
  EXPECT_EQ(ShapeElementCount({}), 1u);
  EXPECT_EQ(ShapeElementCount({2, 0, 5}), 0u);
  EXPECT_EQ(ErrorOf([] { ShapeElementCount({-1, 3}); }), "diruv ONNX: invalid tensor shape");
  EXPECT_EQ(ErrorOf([] {
              BinaryElementwiseOp(Random({2, 3}, 1), Random({4, 3}, 2), kernels::BinaryOp::kAdd);
            }),
            "diruv ONNX: broadcast mismatch");
  // A tensor whose data disagrees with its shape is refused instead of read past its end.
  EXPECT_EQ(
      ErrorOf([] {
        // Six elements are declared and two are held, so the operand check must stop this before a
        // kernel runs.
        BinaryElementwiseOp(Values({2, 3}, {1, 2}), Random({2, 3}, 2), kernels::BinaryOp::kAdd);
      }),
      "diruv ONNX: invalid tensor shape");
}

}  // namespace
}  // namespace tavix::detail
