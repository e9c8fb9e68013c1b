#include "recognizer/ops/shape_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

constexpr float kEnd = 9223372036854775807.0f;  // the usual "to the end" value, 2^63 as a float

// Slice by coordinates from the resolved starts and steps of every axis.
Tensor NaiveSlice(const Tensor& x, const std::vector<int64_t>& start,
                  const std::vector<int64_t>& step, const std::vector<int64_t>& dims) {
  uint64_t n = 1;
  for (int64_t d : dims) n *= d;
  std::vector<float> out(n);
  std::vector<int64_t> c(dims.size(), 0);
  for (uint64_t j = 0; j < n; ++j) {
    uint64_t src = 0;
    for (size_t k = 0; k < dims.size(); ++k) src = src * x.shape[k] + start[k] + step[k] * c[k];
    out[j] = x.data[src];
    for (size_t k = dims.size(); k-- > 0;) {
      if (++c[k] < dims[k]) break;
      c[k] = 0;
    }
  }
  return Tensor(dims, out);
}

TEST(SliceTest, Table) {
  struct Case {
    const char* name;
    std::vector<int64_t> x;
    std::vector<float> starts, ends, axes, steps;  // empty axes/steps: absent
    std::vector<int64_t> start, step, dims;        // resolved per axis
  };
  const Case cases[] = {
      {"middle axis", {1, 6, 4}, {2}, {4}, {1}, {}, {0, 2, 0}, {1, 1, 1}, {1, 2, 4}},
      {"leading rows", {5, 2}, {1}, {3}, {}, {}, {1, 0}, {1, 1}, {2, 2}},
      {"negative end", {10}, {0}, {-1}, {}, {}, {0}, {1}, {9}},
      {"start beyond", {10}, {12}, {20}, {}, {}, {10}, {1}, {0}},
      {"to the end", {3, 8}, {2}, {kEnd}, {1}, {}, {0, 2}, {1, 1}, {3, 6}},
      {"from the far negative", {3, 8}, {-kEnd}, {kEnd}, {0}, {}, {0, 0}, {1, 1}, {3, 8}},
      {"step 2", {2, 9}, {1}, {kEnd}, {-1}, {2}, {0, 1}, {1, 2}, {2, 4}},
      {"two axes", {4, 5, 6}, {1, 0}, {3, 5}, {0, 2}, {1, 3}, {1, 0, 0}, {1, 1, 3}, {2, 5, 2}},
      {"later entry wins", {6}, {1, 2}, {5, 4}, {0, 0}, {}, {2}, {1}, {2}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor x = Random(c.x, seed++);
    const int64_t k = static_cast<int64_t>(c.starts.size());
    const Tensor s({k}, c.starts), e({k}, c.ends), a({k}, c.axes), st({k}, c.steps);
    std::vector<const Tensor*> in = {&x, &s, &e};
    if (!c.axes.empty() || !c.steps.empty()) in.push_back(c.axes.empty() ? nullptr : &a);
    if (!c.steps.empty()) in.push_back(&st);
    ExpectClose(SliceOp(x, in), NaiveSlice(x, c.start, c.step, c.dims), 0.0f, c.name);
  }
}

TEST(SliceTest, ErrorTexts) {
  const Tensor x = Random({4, 4}, 1);
  const Tensor one = Values({1}, {1}), two = Values({2}, {0, 1}), zero = Values({1}, {0});
  const Tensor minus = Values({1}, {-1}), nan = Values({1}, {std::nanf("")}),
               big = Values({1}, {5});
  struct Case {
    const char* name;
    std::vector<const Tensor*> in;
    const char* message;
  };
  const Case cases[] = {
      {"two inputs", {&x, &one}, "diruv ONNX: Slice inputs"},
      {"null starts", {&x, nullptr, &one}, "diruv ONNX: Slice inputs"},
      {"null ends", {&x, &one, nullptr}, "diruv ONNX: Slice inputs"},
      {"ends shorter", {&x, &two, &one}, "diruv ONNX: Slice inputs"},
      {"axes shorter", {&x, &two, &two, &one}, "diruv ONNX: Slice inputs"},
      {"steps shorter", {&x, &two, &two, &two, &one}, "diruv ONNX: Slice inputs"},
      {"nan bound", {&x, &nan, &one}, "diruv ONNX: Slice inputs"},
      {"axis", {&x, &zero, &one, &big}, "diruv ONNX: axis out of range"},
      {"step 0", {&x, &zero, &one, &zero, &zero}, "diruv ONNX: negative Slice step unsupported"},
      {"step -1", {&x, &zero, &one, &zero, &minus}, "diruv ONNX: negative Slice step unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { SliceOp(x, c.in); }), c.message) << c.name;
}

TEST(ShapeOpsTest, SqueezeUnsqueezeAndShape) {
  const Tensor a = Random({3, 4}, 1), b = Random({1, 3, 1, 5}, 2);
  auto shape_of = [](const Node& n, std::vector<const Tensor*> in, bool un) {
    return SqueezeUnsqueezeOp(n, in, un).shape;
  };
  EXPECT_EQ(shape_of(MakeNode("Unsqueeze", {{"axes", Ints({0, -1})}}, 1), {&a}, true),
            (std::vector<int64_t>{1, 3, 4, 1}));
  EXPECT_EQ(shape_of(MakeNode("Squeeze", {}, 1), {&b}, false), (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(shape_of(MakeNode("Squeeze", {{"axes", Ints({-2})}}, 1), {&b}, false),
            (std::vector<int64_t>{1, 3, 5}));
  const Tensor axes = Values({1}, {0});
  EXPECT_EQ(shape_of(MakeNode("Squeeze", {}, 2), {&b, &axes}, false),
            (std::vector<int64_t>{3, 1, 5}));
  EXPECT_EQ(SqueezeUnsqueezeOp(MakeNode("Squeeze", {}, 1), {&b}, false).data, b.data);
  EXPECT_EQ(ErrorOf([&] {
              SqueezeUnsqueezeOp(MakeNode("Squeeze", {{"axes", Ints({1})}}, 1), {&b}, false);
            }),
            "diruv ONNX: squeeze non-unit axis");
  EXPECT_EQ(ErrorOf([&] {
              SqueezeUnsqueezeOp(MakeNode("Squeeze", {{"axes", Ints({4})}}, 1), {&b}, false);
            }),
            "diruv ONNX: axis out of range");
  EXPECT_EQ(ErrorOf([&] {
              SqueezeUnsqueezeOp(MakeNode("Unsqueeze", {{"axes", Ints({3})}}, 1), {&a}, true);
            }),
            "diruv ONNX: unsqueeze axis");
  const Tensor s = ShapeOp(Random({2, 3, 48, 32}, 3));
  EXPECT_EQ(s.shape, (std::vector<int64_t>{4}));
  EXPECT_EQ(s.data, (std::vector<float>{2, 3, 48, 32}));
}

Tensor NaiveSoftmax(const Tensor& x, int64_t axis) {
  Tensor out = x;
  uint64_t inner = 1, outer = 1;
  for (size_t d = axis + 1; d < x.shape.size(); ++d) inner *= x.shape[d];
  for (int64_t d = 0; d < axis; ++d) outer *= x.shape[d];
  const int64_t n = x.shape[axis];
  for (uint64_t o = 0; o < outer; ++o)
    for (uint64_t q = 0; q < inner; ++q) {
      double m = -1e300, sum = 0;
      for (int64_t j = 0; j < n; ++j) m = std::max(m, double(x.data[(o * n + j) * inner + q]));
      for (int64_t j = 0; j < n; ++j) sum += std::exp(x.data[(o * n + j) * inner + q] - m);
      for (int64_t j = 0; j < n; ++j) {
        out.data[(o * n + j) * inner + q] =
            static_cast<float>(std::exp(x.data[(o * n + j) * inner + q] - m) / sum);
      }
    }
  return out;
}

TEST(ShapeOpsTest, Softmax) {
  const Tensor x2 = Random({2, 5}, 1), x3 = Random({2, 3, 4}, 2);
  ExpectClose(SoftmaxOp(MakeNode("Softmax"), x2, 11), NaiveSoftmax(x2, 1), 1e-6f, "opset 11");
  ExpectClose(SoftmaxOp(MakeNode("Softmax"), x2, 13), NaiveSoftmax(x2, 1), 1e-6f, "opset 13");
  ExpectClose(SoftmaxOp(MakeNode("Softmax"), x3, 11), NaiveSoftmax(x3, 1), 1e-6f, "axis 1 only");
  ExpectClose(SoftmaxOp(MakeNode("Softmax"), x3, 13), NaiveSoftmax(x3, 2), 1e-6f, "last axis");
  ExpectClose(SoftmaxOp(MakeNode("Softmax", {{"axis", Int(0)}}), x3, 13), NaiveSoftmax(x3, 0),
              1e-6f, "axis 0");
  // An empty axis has nothing to normalise.
  const Tensor empty = Tensor({2, 0, 3}, {});
  EXPECT_EQ(SoftmaxOp(MakeNode("Softmax", {{"axis", Int(1)}}), empty, 13).shape, empty.shape);
  EXPECT_EQ(SoftmaxOp(MakeNode("Softmax", {{"axis", Int(2)}}), empty, 13).shape, empty.shape);
  EXPECT_EQ(ErrorOf([&] {
              SoftmaxOp(MakeNode("Softmax", {{"axis", Int(3)}}), x3, 13);
            }),
            "diruv ONNX: axis out of range");
}

TEST(ShapeOpsTest, ClipAndCast) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  const Tensor x = Values({6}, {-3.5f, -0.5f, 0.5f, 2.5f, nan, inf});
  const Tensor lo = Values({}, {-1.0f}), hi = Values({}, {1.0f});
  const Tensor both = ClipOp({&x, &lo, &hi});
  EXPECT_EQ(both.data[0], -1.0f);
  EXPECT_EQ(both.data[1], -0.5f);
  EXPECT_EQ(both.data[3], 1.0f);
  EXPECT_TRUE(std::isnan(both.data[4]));
  EXPECT_EQ(both.data[5], 1.0f);
  const Tensor only_hi = ClipOp({&x, nullptr, &hi});
  EXPECT_EQ(only_hi.data[0], -3.5f);
  EXPECT_EQ(only_hi.data[5], 1.0f);
  EXPECT_EQ(ClipOp({&x}).data[5], inf);

  const Tensor c = Values({7}, {-2.7f, 2.7f, 3e9f, -3e9f, 1e20f, -1e20f, 0.0f});
  EXPECT_EQ(CastOp(MakeNode("Cast", {{"to", Int(1)}}), c).data, c.data);
  EXPECT_EQ(
      CastOp(MakeNode("Cast", {{"to", Int(6)}}), c).data,
      (std::vector<float>{-2, 2, 2147483647.0f, -2147483648.0f, 2147483647.0f, -2147483648.0f, 0}));
  EXPECT_EQ(
      CastOp(MakeNode("Cast", {{"to", Int(7)}}), c).data,
      (std::vector<float>{-2, 2, 3e9f, -3e9f, 9223372036854775807.0f, -9223372036854775808.0f, 0}));
  EXPECT_EQ(ErrorOf([&] {
              CastOp(MakeNode("Cast", {{"to", Int(7)}}), x);
            }),
            "diruv ONNX: Cast of NaN");
  EXPECT_EQ(ErrorOf([&] {
              CastOp(MakeNode("Cast", {{"to", Int(11)}}), c);
            }),
            "diruv ONNX: Cast to type 11 unsupported");
}

}  // namespace
}  // namespace tavix::detail
