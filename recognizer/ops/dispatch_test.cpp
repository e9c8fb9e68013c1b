#include "recognizer/ops/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/rewrite/created_op_types.h"

namespace tavix::detail {
namespace {

using namespace testing;

TEST(DispatchTest, UnknownOpTypesFailByName) {
  const Tensor x = Random({1, 2, 3, 3}, 1);
  for (const char* op : {"HardSwish", "Gemm", "FusedQkvSplit", "fusedlayernorm"}) {
    EXPECT_EQ(ErrorOf([&] { RunNode(MakeNode(op, {}, 1), {&x}); }),
              std::string("diruv ONNX: unsupported PP-OCRv6 operator ") + op);
  }
}

// A node with no inputs reaches its operator's own input check (or one of the few rows that read
// input 0 unchecked, which fail on the empty list too), never the unknown-type error.
TEST(DispatchTest, EveryOpTypeARewriteCreatesHasARow) {
  for (std::string_view op : kCreatedOpTypes) {
    if (op == "FusedQkvSplit") continue;  // the executors run it themselves
    const std::string error = ErrorOf([&] { RunNode(MakeNode(std::string(op)), {}); });
    EXPECT_EQ(error.find("unsupported PP-OCRv6 operator"), std::string::npos) << op;
  }
}

TEST(DispatchTest, InlineRowsAgainstTheirFormula) {
  const Tensor x = Random({2, 3, 4}, 1);
  auto each = [&](const char* op, std::vector<std::pair<std::string, Attribute>> attrs,
                  const std::function<float(float)>& f) {
    Tensor want = x;
    for (float& v : want.data) v = f(v);
    ExpectClose(RunNode(MakeNode(op, attrs, 1), {&x}), want, 1e-6f, op);
  };
  each("Identity", {}, [](float v) { return v; });
  each("Relu", {}, [](float v) { return v > 0 ? v : 0; });
  each("Sigmoid", {}, [](float v) { return 1 / (1 + std::exp(-v)); });
  each("Sqrt", {}, [](float v) { return std::sqrt(v); });
  each("Erf", {}, [](float v) { return std::erf(v); });
  each("HardSigmoid", {}, [](float v) { return std::fmin(std::fmax(0.2f * v + 0.5f, 0), 1); });
  each("HardSigmoid", {{"alpha", Float(1.0f)}, {"beta", Float(0.0f)}},
       [](float v) { return std::fmin(std::fmax(v, 0), 1); });
  each("FusedHardSwish", {}, [](float v) { return v * std::fmin(std::fmax(v / 6 + 0.5f, 0), 1); });
  each("FusedGelu", {}, [](float v) { return 0.5f * v * (1 + std::erf(v / std::sqrt(2.0f))); });
  each("FusedScaleShift", {{"scale", Float(2.0f)}, {"shift", Float(-1.0f)}},
       [](float v) { return v * 2 - 1; });
  const Tensor two = Values({1}, {2.0f}), twos = Values({2}, {2.0f, 2.0f});
  const Tensor y = Random({3, 2}, 2);
  Tensor sq = y;
  for (float& v : sq.data) v *= v;
  ExpectClose(RunNode(MakeNode("Pow", {}, 2), {&y, &two}), sq, 1e-6f, "square");
  ExpectClose(RunNode(MakeNode("Pow", {}, 2), {&y, &twos}), sq, 1e-6f, "broadcast power");
}

// A fused node gives the very bits of the nodes it replaces, on every instruction set: a fused
// multiply-add inside would differ by half an ulp per node, which a deep model adds up.
TEST(DispatchTest, FusedRowsGiveTheBitsOfTheNodesTheyReplace) {
  Tensor x = Random({2, 3, 41}, 3);   // whole vectors and a tail
  for (float& v : x.data) v *= 5.0f;  // past hard swish's bends at -3 and 3
  const Tensor scale = Values({1}, {0.37f}), shift = Values({1}, {-1.3f});
  const Tensor product = RunNode(MakeNode("Mul", {}, 2), {&x, &scale});
  const Tensor sum = RunNode(MakeNode("Add", {}, 2), {&product, &shift});
  const Tensor fused = RunNode(
      MakeNode("FusedScaleShift", {{"scale", Float(0.37f)}, {"shift", Float(-1.3f)}}, 1), {&x});
  EXPECT_EQ(fused.data, sum.data);

  const Tensor gate = RunNode(
      MakeNode("HardSigmoid", {{"alpha", Float(0.1666666716337204f)}, {"beta", Float(0.5f)}}, 1),
      {&x});
  const Tensor swish = RunNode(MakeNode("Mul", {}, 2), {&x, &gate});
  EXPECT_EQ(RunNode(MakeNode("FusedHardSwish", {}, 1), {&x}).data, swish.data);
}

TEST(DispatchTest, FusedConvReluNeverLeavesANegative) {
  struct Case {
    std::vector<int64_t> x, w;
    std::vector<std::pair<std::string, Attribute>> attrs;
  };
  const Case cases[] = {
      {{1, 4, 8, 8}, {4, 1, 1, 1}, {{"group", Int(4)}, {"strides", Ints({2, 2})}}},
      {{1, 4, 8, 8}, {6, 4, 1, 1}, {{"pads", Ints({1, 1, 1, 1})}}},
      {{1, 4, 8, 8}, {6, 2, 1, 1}, {{"group", Int(2)}, {"strides", Ints({2, 2})}}},
      {{1, 4, 64, 8}, {2, 4, 3, 3}, {{"pads", Ints({1, 1, 1, 1})}}},
      {{1, 4, 8, 8}, {6, 4, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    const Tensor x = Random(c.x, 1), w = Random(c.w, 2), b = Random({c.w[0]}, 3);
    Tensor want = RunNode(MakeNode("Conv", c.attrs, 3), {&x, &w, &b});
    for (float& v : want.data) v = v > 0 ? v : 0;
    ExpectClose(RunNode(MakeNode("FusedConvRelu", c.attrs, 3), {&x, &w, &b}), want, 1e-6f,
                DimsText(c.w));
  }
}

TEST(DispatchTest, FusedBatchNormHardSwishChecksItsCoefficients) {
  const Tensor x = Random({1, 4, 2, 2}, 1), s = Random({4}, 2), t3 = Random({3}, 3);
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("FusedBatchNormHardSwish", {}, 2), {&x, &s});
            }),
            "diruv ONNX: FusedBatchNormHardSwish inputs");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("FusedBatchNormHardSwish", {}, 3), {&x, &s, &t3});
            }),
            "diruv ONNX: FusedBatchNormHardSwish coefficients");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("BatchNormalization", {}, 4), {&x, &s, &s, &s});
            }),
            "diruv ONNX: BatchNormalization inputs");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("BatchNormalization", {}, 5), {&s, &s, &s, &s, &s});
            }),
            "diruv ONNX: BatchNormalization rank");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("BatchNormalization", {}, 5), {&x, &s, &s, &s, &t3});
            }),
            "diruv ONNX: BatchNormalization coefficients");
  const Tensor r = Random({1, 4, 2, 3}, 4);
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("FusedBatchNormSwishAdd", {}, 4), {&x, &s, &s, &r});
            }),
            "diruv ONNX: FusedBatchNormSwishAdd shape");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("FusedBatchNormSwishAdd", {}, 3), {&x, &s, &s});
            }),
            "diruv ONNX: FusedBatchNormSwishAdd inputs");
  EXPECT_EQ(ErrorOf([&] {
              RunNode(MakeNode("FusedBatchNormSwishAdd", {}, 4), {&x, &t3, &s, &x});
            }),
            "diruv ONNX: FusedBatchNormSwishAdd coefficients");
}

}  // namespace
}  // namespace tavix::detail
