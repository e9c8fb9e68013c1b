/*
 * Pins the edge cases that the operators and rewrite passes can lean on in the graph types and
 * their shared helpers. Attribute getters, shape counting and float conversion are checked at
 * their limits, and the two broadcast helpers are compared with tables of shapes. The tests build
 * small values by hand and share no state; one helper makes tensors whose data size matches their
 * shape.
 */
#include "recognizer/model/graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavix::detail {
namespace {

Tensor Shaped(std::vector<int64_t> shape) {
  Tensor t;
  // The count has to be taken before the shape is moved away on the next line.
  t.data.assign(ShapeElementCount(shape), 1.0f);
  t.shape = std::move(shape);
  return t;
}

TEST(NodeAttributes, GettersFallBackOnlyWhenAbsent) {
  Node node;
  Attribute only_float;
  only_float.f = 2.5f;
  node.attributes["axis"] = only_float;
  node.attributes["pads"] = Attribute{};
  node.attributes["mode"].s = "nearest";

  // The attribute exists but set just its float, so the answer is its default integer 0, not the
  // fallback -1. The empty pads below likewise win over four zeros.
  EXPECT_EQ(node.AttrInt("axis", -1), 0);
  EXPECT_EQ(node.AttrInt("missing", -1), -1);
  EXPECT_TRUE(node.AttrInts("pads", {0, 0, 0, 0}).empty());
  EXPECT_EQ(node.AttrInts("strides", {1, 1}), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(node.AttrString("mode", "linear"), "nearest");
  EXPECT_EQ(node.AttrString("other", "linear"), "linear");

  const Attribute& a = node.Attr("absent");
  // Equal addresses show that absent names share one static Attribute instead of returning a
  // reference to a temporary.
  EXPECT_EQ(&a, &node.Attr("also absent"));
  EXPECT_EQ(a.f, 0.0f);
  EXPECT_TRUE(a.s.empty());
}

TEST(OnnxError, TextCarriesThePrefix) {
  try {
    ThrowOnnxError("cannot open /no/such");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv ONNX: cannot open /no/such");
  }
}

TEST(ShapeElementCount, CountsAndRejects) {
  EXPECT_EQ(ShapeElementCount({}), 1u);
  EXPECT_EQ(ShapeElementCount({2, 3, 4}), 24u);
  // Once the product is 0 it stays 0, so the 2^62 that follows cannot overflow; 5 * 2^62 without
  // the zero would.
  EXPECT_EQ(ShapeElementCount({5, 0, int64_t{1} << 62}), 0u);
  EXPECT_THROW(ShapeElementCount({2, -1}), std::runtime_error);
  // 2^40 * 2^30 is 2^70, beyond 64 bits.
  EXPECT_THROW(ShapeElementCount({int64_t{1} << 40, int64_t{1} << 30}), std::runtime_error);
}

TEST(SaturatingInt64, TruncatesSaturatesAndRefusesNaN) {
  struct Case {
    float in;
    int64_t out;
  };
  const Case cases[] = {
      {0.0f, 0},
      {2.9f, 2},
      {-2.9f, -2},
      {9223372036854775808.0f, std::numeric_limits<int64_t>::max()},
      {1e30f, std::numeric_limits<int64_t>::max()},
      {-9223372036854775808.0f, std::numeric_limits<int64_t>::min()},
      {-std::numeric_limits<float>::infinity(), std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(SaturatingInt64(c.in, "x"), c.out) << c.in;
  try {
    SaturatingInt64(std::nanf(""), "Slice inputs");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv ONNX: Slice inputs");
  }
}

TEST(SharedFunctions, ScalarInitializerAndOtherInput) {
  Graph g;
  g.initializers["one"] = Tensor({}, {3.0f});
  g.initializers["two"] = Tensor({2}, {1.0f, 2.0f});
  float v = 0;
  EXPECT_TRUE(FindScalarInitializer(g, "one", &v));
  EXPECT_EQ(v, 3.0f);
  EXPECT_FALSE(FindScalarInitializer(g, "two", &v));
  EXPECT_FALSE(FindScalarInitializer(g, "none", &v));

  Node n;
  n.inputs = {"a", "b"};
  EXPECT_EQ(OtherInput(n, "a"), "b");
  EXPECT_EQ(OtherInput(n, "b"), "a");
}

// The answer is the product of the trailing dims where b is 1, and 0 when there is no usable run.
// {1,8,1,1} gives 4 * 4 = 16. {8} aligns with the last axis of size 4 and fails, and {1,8} against
// {8} matches but has run 1, which also answers 0. Identical shapes answer 1 before any of this.
TEST(BroadcastTrailingSize, Table) {
  struct Case {
    std::vector<int64_t> a, b;
    int64_t run;
  };
  const Case cases[] = {
      {{1, 8, 4, 4}, {1, 8, 4, 4}, 1}, {{1, 8, 4, 4}, {1, 8, 1, 1}, 16}, {{1, 8, 4, 4}, {8}, 0},
      {{1, 8, 4, 4}, {1, 1, 1, 1}, 0}, {{8, 4}, {1, 8, 4}, 0},           {{1, 8}, {8}, 0},
      {{2, 3, 4}, {2, 3, 1}, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BroadcastTrailingSize(c.a, Shaped(c.b)), c.run) << ::testing::PrintToString(c.b);
  }
}

// Here one element of b covers run consecutive elements of a. A single-element b covers all of a,
// so {1,1,1} gives 24, and {2,1,1} gives 3 * 4 = 12. {2,1,4} has a 1 after a real dim and ends in
// a real dim, so it answers 0.
TEST(InPlaceBroadcastRun, Table) {
  struct Case {
    std::vector<int64_t> a, b;
    size_t run;
  };
  const Case cases[] = {
      {{2, 3}, {}, 6},
      {{2, 3}, {1}, 6},
      {{2, 3, 4}, {1, 3, 1}, 4},
      {{2, 3, 4}, {2, 1, 1}, 12},
      {{2, 3, 4}, {1, 1, 1}, 24},
      {{2, 3, 4}, {2, 1, 4}, 0},
      {{2, 3, 4}, {3, 1}, 4},
      {{3, 4}, {1, 3, 4}, 0},
      // A 1 between two real dims would pair b's values with the wrong part of a.
      {{2, 3, 4, 5}, {2, 1, 4, 1}, 0},
      {{2, 3, 4, 5}, {1, 3, 4, 1}, 5},
      {{2, 3, 4, 5}, {1, 1, 4, 1}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InPlaceBroadcastRun(Shaped(c.a), Shaped(c.b)), c.run)
        << ::testing::PrintToString(c.b);
  }
}

TEST(ApplyFusedActivation, FirstSetFlagWins) {
  Tensor t({3}, {-1.0f, 0.0f, 4.0f});
  FusedActivation hs;
  hs.hard_sigmoid = true;
  hs.alpha = 0.5f;
  hs.beta = 0.5f;
  hs.hard_swish = true;
  ApplyFusedActivation(t, hs);
  // 0.5 * x + 0.5 gives 0, 0.5 and 2.5, the last clamped to 1. Had hard_swish won, 4 would have
  // stayed 4.
  EXPECT_EQ(t.data, (std::vector<float>{0.0f, 0.5f, 1.0f}));

  Tensor u({2}, {-6.0f, 1.0f});
  FusedActivation hsw;
  hsw.hard_swish = true;
  ApplyFusedActivation(u, hsw);
  EXPECT_FLOAT_EQ(u.data[0], 0.0f);
  EXPECT_FLOAT_EQ(u.data[1], 1.0f * (1.0f / 6.0f + 0.5f));

  Tensor v({1}, {0.0f});
  FusedActivation sig;
  sig.sigmoid = true;
  sig.gelu = true;
  ApplyFusedActivation(v, sig);
  // Sigmoid of 0 is 0.5 while gelu of 0 is 0, so the value tells which flag won.
  EXPECT_FLOAT_EQ(v.data[0], 0.5f);

  Tensor empty({0, 4}, {});
  FusedActivation gelu;
  gelu.gelu = true;
  ApplyFusedActivation(empty, gelu);
  EXPECT_TRUE(empty.data.empty());

  Tensor w({1}, {7.0f});
  ApplyFusedActivation(w, FusedActivation{});
  EXPECT_EQ(w.data[0], 7.0f);
}

TEST(TensorValue, CopyIsDeepAndMoveEmptiesTheSource) {
  Tensor a({2}, {1.0f, 2.0f});
  Tensor b = a;
  b.data[0] = 5.0f;
  EXPECT_EQ(a.data[0], 1.0f);
  Tensor c = std::move(a);
  EXPECT_EQ(c.shape, (std::vector<int64_t>{2}));
  // The source must give up its buffer, because its destructor also releases data and c now owns
  // those floats.
  EXPECT_TRUE(a.data.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tavix::detail
