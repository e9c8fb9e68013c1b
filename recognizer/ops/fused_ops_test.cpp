// Every fused operator against the chain of plain operators it stands for, on small random
// tensors: one image and two, the fast paths and the shapes that fall back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;
using Attrs = std::vector<std::pair<std::string, Attribute>>;
using Tensors = std::vector<Tensor>;

Tensor Op(const std::string& op, const Attrs& attrs, std::vector<const Tensor*> in) {
  return RunNode(MakeNode(op, attrs, in.size()), in);
}
Tensor Op(const std::string& op, std::vector<const Tensor*> in) { return Op(op, {}, in); }

Tensor SwishOf(const Tensor& x) {
  const Tensor s = Op("Sigmoid", {&x});
  return Op("Mul", {&x, &s});
}
Tensor Gelu(const Tensor& x) {
  const Tensor k = Values({}, {0.70710677f}), one = Values({}, {1.0f}), half = Values({}, {0.5f});
  const Tensor a = Op("Mul", {&x, &k});
  const Tensor e = Op("Erf", {&a});
  const Tensor b = Op("Add", {&e, &one});
  const Tensor c = Op("Mul", {&b, &x});
  return Op("Mul", {&c, &half});
}
Tensor Act(const std::string& act, const Tensor& x) {
  if (act == "Relu") return Op("Relu", {&x});
  if (act == "Swish") return SwishOf(x);
  if (act == "HardSwish") return Op("FusedHardSwish", {&x});
  if (act == "Gelu") return Gelu(x);
  return x;
}
Tensor Conv(const Tensor& x, const Tensor& w, const Tensor* b, const Attrs& attrs = {}) {
  std::vector<const Tensor*> in = {&x, &w};
  if (b != nullptr && !b->data.empty()) in.push_back(b);
  return Op("Conv", attrs, in);
}
Attrs Depthwise(int64_t C, int64_t k, int64_t stride, int64_t pad) {
  return {{"group", Int(C)},
          {"kernel_shape", Ints({k, k})},
          {"strides", Ints({stride, stride})},
          {"pads", Ints({pad, pad, pad, pad})}};
}
const Attrs kSamePool = {{"kernel_shape", Ints({2, 2})}, {"auto_pad", Str("SAME_UPPER")}};

struct Case {
  std::string name;
  std::string op;
  Attrs attrs;
  Tensors in;  // an empty tensor stands for an absent input
  std::function<Tensor(const Tensors&)> unfused;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // The residual pointwise family: batch 1 and 2, no bias, and the shapes that fall back.
  for (const std::string act : {"", "Relu", "Swish"}) {
    const std::string op = "FusedPointwiseConvAdd" + act;
    auto unfused = [act](const Tensors& t) {
      const Tensor y = Conv(t[0], t[1], &t[2], {});
      const Tensor s = Op("Add", {&y, &t[3]});
      return Act(act, s);
    };
    auto strided = [act](const Tensors& t) {
      const Tensor y = Conv(t[0], t[1], &t[2], {{"strides", Ints({2, 2})}});
      const Tensor s = Op("Add", {&y, &t[3]});
      return Act(act, s);
    };
    cases.push_back({op + " one image",
                     op,
                     {},
                     {Random({1, 5, 4, 3}, 1), Random({6, 5, 1, 1}, 2), Random({6}, 3),
                      Random({1, 6, 4, 3}, 4)},
                     unfused});
    cases.push_back({op + " two images",
                     op,
                     {},
                     {Random({2, 5, 4, 3}, 5), Random({6, 5, 1, 1}, 6), Random({6}, 7),
                      Random({2, 6, 4, 3}, 8)},
                     unfused});
    cases.push_back(
        {op + " no bias",
         op,
         {},
         {Random({2, 3, 2, 2}, 9), Random({4, 3, 1, 1}, 10), Tensor(), Random({2, 4, 2, 2}, 11)},
         unfused});
    cases.push_back({op + " broadcast residual",
                     op,
                     {},
                     {Random({2, 5, 4, 3}, 12), Random({6, 5, 1, 1}, 13), Random({6}, 14),
                      Random({1, 6, 4, 3}, 15)},
                     unfused});
    cases.push_back({op + " two-entry pads",
                     op,
                     {{"pads", Ints({0, 0})}},
                     {Random({2, 5, 4, 3}, 16), Random({6, 5, 1, 1}, 17), Random({6}, 18),
                      Random({2, 6, 4, 3}, 19)},
                     unfused});
    cases.push_back({op + " stride 2",
                     op,
                     {{"strides", Ints({2, 2})}},
                     {Random({2, 5, 4, 4}, 20), Random({6, 5, 1, 1}, 21), Random({6}, 22),
                      Random({2, 6, 2, 2}, 23)},
                     strided});
  }
  auto hard_swish = [](const Tensors& t) {
    const Tensor y = Conv(t[0], t[1], &t[2], {});
    return Act("HardSwish", y);
  };
  cases.push_back({"FusedConvHardSwish two images",
                   "FusedConvHardSwish",
                   {},
                   {Random({2, 5, 4, 3}, 24), Random({6, 5, 1, 1}, 25), Random({6}, 26)},
                   hard_swish});
  cases.push_back({"FusedConvHardSwish 3x3",
                   "FusedConvHardSwish",
                   {{"pads", Ints({1, 1, 1, 1})}},
                   {Random({2, 3, 5, 4}, 27), Random({4, 3, 3, 3}, 28), Random({4}, 29)},
                   [](const Tensors& t) {
                     const Tensor y = Conv(t[0], t[1], &t[2], {{"pads", Ints({1, 1, 1, 1})}});
                     return Act("HardSwish", y);
                   }});
  for (const bool relu : {false, true}) {
    const std::string op = std::string("FusedPointwiseDepthwiseConv") + (relu ? "Relu" : "");
    cases.push_back({op,
                     op,
                     {},
                     {Random({2, 3, 5, 6}, 30), Random({4, 3, 1, 1}, 31), Random({4}, 32),
                      Random({4, 1, 3, 3}, 33), Random({4}, 34)},
                     [relu](const Tensors& t) {
                       const Tensor p = Conv(t[0], t[1], &t[2]);
                       const Tensor a = relu ? Act("Relu", p) : p;
                       return Conv(a, t[3], &t[4], Depthwise(4, 3, 1, 1));
                     }});
  }
  // Tall enough for the one-pass kernel, which runs where its opt-in switch is set.
  cases.push_back({"FusedPointwiseDepthwiseConvRelu tall",
                   "FusedPointwiseDepthwiseConvRelu",
                   {},
                   {Random({2, 3, 33, 4}, 72), Random({12, 3, 1, 1}, 73), Random({12}, 74),
                    Random({12, 1, 3, 3}, 75), Random({12}, 76)},
                   [](const Tensors& t) {
                     const Tensor p = Act("Relu", Conv(t[0], t[1], &t[2]));
                     return Conv(p, t[3], &t[4], Depthwise(12, 3, 1, 1));
                   }});
  // Max-pool concatenations: both 2x2 windows with two images, and a window that falls back.
  auto pool_concat = [](const Attrs& pool) {
    return [pool](const Tensors& t) {
      const Tensor y = Op("MaxPool", pool, {&t[0]});
      return Op("Concat", {{"axis", Int(1)}}, {&y, &t[1]});
    };
  };
  cases.push_back({"FusedMaxPoolConcat same",
                   "FusedMaxPoolConcat",
                   kSamePool,
                   {Random({2, 3, 5, 4}, 35), Random({2, 2, 5, 4}, 36)},
                   pool_concat(kSamePool)});
  const Attrs valid = {{"kernel_shape", Ints({2, 2})}};
  cases.push_back({"FusedMaxPoolConcat valid",
                   "FusedMaxPoolConcat",
                   valid,
                   {Random({2, 3, 5, 4}, 37), Random({2, 2, 4, 3}, 38)},
                   pool_concat(valid)});
  const Attrs wide = {{"kernel_shape", Ints({3, 3})}, {"pads", Ints({1, 1, 1, 1})}};
  cases.push_back({"FusedMaxPoolConcat 3x3",
                   "FusedMaxPoolConcat",
                   wide,
                   {Random({2, 3, 5, 4}, 39), Random({2, 2, 5, 4}, 40)},
                   pool_concat(wide)});
  for (const bool relu : {false, true}) {
    const std::string op = std::string("FusedMaxPoolConcatConv") + (relu ? "Relu" : "");
    for (const int64_t stride : {1, 2}) {
      const Attrs conv = {{"strides", Ints({stride, stride})}, {"pads", Ints({1, 1, 1, 1})}};
      cases.push_back({op + " stride " + std::to_string(stride),
                       op,
                       conv,
                       {Random({2, 3, 6, 5}, 41), Random({2, 2, 6, 5}, 42),
                        Random({4, 5, 3, 3}, 43), Random({4}, 44)},
                       [relu, conv](const Tensors& t) {
                         const Tensor y = Op("MaxPool", kSamePool, {&t[0]});
                         const Tensor c = Op("Concat", {{"axis", Int(1)}}, {&y, &t[1]});
                         const Tensor o = Conv(c, t[2], &t[3], conv);
                         return relu ? Act("Relu", o) : o;
                       }});
    }
  }
  // The nine-node layer normalisation.
  cases.push_back({"FusedLayerNorm",
                   "FusedLayerNorm",
                   {{"epsilon", Float(1e-5f)}},
                   {Random({2, 5, 12}, 45), Random({12}, 46), Random({12}, 47)},
                   [](const Tensors& t) {
                     const Attrs last = {{"axes", Ints({-1})}};
                     const Tensor two = Values({}, {2.0f}), eps = Values({}, {1e-5f});
                     const Tensor mean = Op("ReduceMean", last, {&t[0]});
                     const Tensor d = Op("Sub", {&t[0], &mean});
                     const Tensor sq = Op("Pow", {&d, &two});
                     const Tensor var = Op("ReduceMean", last, {&sq});
                     const Tensor ve = Op("Add", {&var, &eps});
                     const Tensor sd = Op("Sqrt", {&ve});
                     const Tensor n = Op("Div", {&d, &sd});
                     const Tensor g = Op("Mul", {&n, &t[1]});
                     return Op("Add", {&g, &t[2]});
                   }});
  auto expand = [](const Tensor& x, const Tensors& t) {
    const Tensor e = Conv(x, t[3], &t[4]);
    const Tensor g = Gelu(e);
    const Tensor p = Conv(g, t[5], &t[6]);
    return Op("Add", {&p, &x});
  };
  cases.push_back({"FusedExpandGeluProjectAdd",
                   "FusedExpandGeluProjectAdd",
                   {},
                   {Random({2, 3, 4, 5}, 48), Random({12, 3, 1, 1}, 49), Random({12}, 50),
                    Random({3, 12, 1, 1}, 51), Random({3}, 52)},
                   [expand](const Tensors& t) {
                     const Tensors shifted = {Tensor(), Tensor(), Tensor(), t[1], t[2], t[3], t[4]};
                     return expand(t[0], shifted);
                   }});
  cases.push_back({"FusedExpandGeluProjectAdd no biases",
                   "FusedExpandGeluProjectAdd",
                   {},
                   {Random({1, 3, 4, 5}, 53), Random({6, 3, 1, 1}, 54), Tensor(),
                    Random({3, 6, 1, 1}, 55), Tensor()},
                   [expand](const Tensors& t) {
                     const Tensors shifted = {Tensor(), Tensor(), Tensor(), t[1], t[2], t[3], t[4]};
                     return expand(t[0], shifted);
                   }});
  const Attrs dw3 = {{"strides", Ints({1, 1})}, {"pads", Ints({1, 1, 1, 1})}};
  cases.push_back(
      {"FusedDepthwiseExpandGeluProjectAdd",
       "FusedDepthwiseExpandGeluProjectAdd",
       dw3,
       {Random({2, 3, 5, 4}, 56), Random({3, 1, 3, 3}, 57), Random({3}, 58),
        Random({8, 3, 1, 1}, 59), Random({8}, 60), Random({3, 8, 1, 1}, 61), Random({3}, 62)},
       [expand](const Tensors& t) {
         const Tensor d = Conv(t[0], t[1], &t[2], Depthwise(3, 3, 1, 1));
         return expand(d, t);
       }});
  // Depthwise then pointwise with each activation: the 5x5 shape the one-pass kernel is offered
  // and a stride-2 one it is not.
  const char* kActs[] = {"", "Gelu", "HardSwish", "Relu"};
  for (const char* act : kActs) {
    const std::string op = std::string("FusedDepthwisePointwiseConv") + act;
    for (const int64_t stride : {1, 2}) {
      const Attrs attrs = {{"strides", Ints({stride, stride})}, {"pads", Ints({2, 2, 2, 2})}};
      cases.push_back({op + " 5x5 stride " + std::to_string(stride),
                       op,
                       attrs,
                       {Random({2, 3, 6, 7}, 63), Random({3, 1, 5, 5}, 64), Random({3}, 65),
                        Random({4, 3, 1, 1}, 66), Random({4}, 67)},
                       [act, stride](const Tensors& t) {
                         const Tensor d = Conv(t[0], t[1], &t[2], Depthwise(3, 5, stride, 2));
                         const Tensor p = Conv(d, t[3], &t[4]);
                         return Act(act, p);
                       }});
    }
  }
  cases.push_back({"FusedConvMaxPoolConcat two images",
                   "FusedConvMaxPoolConcat",
                   {},
                   {Random({2, 3, 5, 4}, 68), Random({2, 2, 5, 4}, 69), Random({4, 2, 2, 2}, 70),
                    Random({4}, 71)},
                   [](const Tensors& t) {
                     const Tensor p = Op("MaxPool", kSamePool, {&t[0]});
                     const Tensor c = Conv(t[1], t[2], &t[3], {{"pads", Ints({0, 0, 1, 1})}});
                     const Tensor r = Act("Relu", c);
                     return Op("Concat", {{"axis", Int(1)}}, {&p, &r});
                   }});
  return cases;
}

TEST(FusedOpsTest, EachEqualsItsUnfusedChain) {
  for (const Case& c : Cases()) {
    std::vector<const Tensor*> in;
    for (const Tensor& t : c.in) in.push_back(t.shape.empty() && t.data.empty() ? nullptr : &t);
    const Tensor got = Op(c.op, c.attrs, in);
    const Tensor want = c.unfused(c.in);
    ExpectClose(got, want, 1e-5f, c.name);
  }
}

struct ErrorCase {
  std::string op;
  Attrs attrs;
  Tensors in;
  std::string message;
};

TEST(FusedOpsTest, ErrorTexts) {
  const Tensor x = Random({2, 3, 4, 4}, 1), pw = Random({4, 3, 1, 1}, 2), b4 = Random({4}, 3);
  const Tensor r = Random({2, 4, 4, 4}, 4);
  const Tensor dw3 = Random({3, 1, 3, 3}, 5), b3 = Random({3}, 6);
  const Tensor dw4 = Random({4, 1, 3, 3}, 7);
  const ErrorCase cases[] = {
      {"FusedPointwiseConvAdd", {}, {x, pw, b4}, "FusedPointwiseConvAdd inputs"},
      {"FusedPointwiseConvAddRelu", {}, {x, pw, b4, Tensor()}, "FusedPointwiseConvAddRelu inputs"},
      {"FusedPointwiseConvAddSwish", {}, {x, pw}, "FusedPointwiseConvAddSwish inputs"},
      {"FusedPointwiseConvAdd", {}, {x, pw, Random({5}, 8), r}, "Conv bias shape"},
      {"FusedConvHardSwish", {}, {x}, "FusedConvHardSwish inputs"},
      {"FusedConvHardSwish", {}, {x, pw, Random({5}, 8)}, "Conv bias shape"},
      {"FusedPointwiseDepthwiseConv", {}, {x, pw, b4, dw4}, "FusedPointwiseDepthwiseConv inputs"},
      {"FusedPointwiseDepthwiseConv",
       {},
       {x, pw, b4, dw4, Random({3}, 9)},
       "invalid FusedPointwiseDepthwiseConv parameters"},
      {"FusedPointwiseDepthwiseConv",
       {},
       {x, pw, b4, Random({4, 1, 5, 5}, 9), b4},
       "invalid FusedPointwiseDepthwiseConv shape"},
      {"FusedDepthwisePointwiseConv", {}, {x, dw3, b3, pw}, "FusedDepthwisePointwiseConv inputs"},
      {"FusedDepthwisePointwiseConv",
       {},
       {Random({1, 3, 2, 2}, 10), Random({3, 1, 4, 4}, 11), b3, pw, b4},
       "invalid FusedDepthwisePointwiseConv output"},
      {"FusedDepthwiseExpandGeluProjectAdd",
       {{"pads", Ints({1, 1, 1, 1})}},
       {x, dw3, b3, Random({8, 3, 1, 1}, 12), Random({7}, 13), Random({3, 8, 1, 1}, 14), b3},
       "expand bias shape"},
      // Another depthwise geometry than the rewrite's 3x3 stride-1 pad-1 one.
      {"FusedDepthwiseExpandGeluProjectAdd",
       {{"pads", Ints({1, 1, 1, 1})}, {"strides", Ints({2, 2})}},
       {x, dw3, b3, Random({8, 3, 1, 1}, 12), Tensor(), Random({3, 8, 1, 1}, 14), Tensor()},
       "invalid FusedDepthwiseExpandGeluProjectAdd parameters"},
      {"FusedDepthwiseExpandGeluProjectAdd",
       {},
       {x, Random({3, 1, 5, 5}, 15), b3, Random({8, 3, 1, 1}, 12), Tensor(),
        Random({3, 8, 1, 1}, 14), Tensor()},
       "invalid FusedDepthwiseExpandGeluProjectAdd parameters"},
      {"FusedConvMaxPoolConcat", {}, {x, x}, "FusedConvMaxPoolConcat inputs"},
      {"FusedConvMaxPoolConcat",
       {},
       {x, x, Random({4, 3, 3, 3}, 16)},
       "FusedConvMaxPoolConcat conv"},
      {"FusedConvMaxPoolConcat",
       {},
       {x, x, Random({4, 3, 2, 2}, 16), Random({3}, 17)},
       "FusedConvMaxPoolConcat conv"},
      {"FusedMaxPoolConcat", {}, {x}, "FusedMaxPoolConcat inputs"},
      {"FusedMaxPoolConcat",
       {{"kernel_shape", Ints({2, 2})}},
       {x, x},
       "FusedMaxPoolConcat peer shape"},
      {"FusedMaxPoolConcat",
       kSamePool,
       {x, Random({2, 3, 3, 4}, 18)},
       "FusedMaxPoolConcat same peer shape"},
      {"FusedMaxPoolConcatConv",
       {},
       {x, Random({64, 6, 3, 3}, 19)},
       "FusedMaxPoolConcatConv inputs"},
      {"FusedMaxPoolConcatConv",
       {},
       {x, Random({4, 3, 3, 3}, 19), b4},
       "FusedMaxPoolConcatConv weights"},
      {"FusedMaxPoolConcatConv",
       {},
       {x, x, Random({4, 7, 3, 3}, 19)},
       "FusedMaxPoolConcatConv channels"},
      {"FusedMaxPoolConcatConv",
       {},
       {x, x, Random({4, 6, 3, 3}, 19), Random({5}, 20)},
       "Conv bias shape"},
      {"FusedMaxPoolConcatConv",
       {{"strides", Ints({0, 0})}},
       {x, x, Random({4, 6, 3, 3}, 19)},
       "invalid Conv parameters"},
      {"FusedLayerNorm", {}, {x, b4}, "FusedLayerNorm inputs"},
      {"FusedLayerNorm", {}, {Values({}, {1.0f}), b4, b4}, "FusedLayerNorm inputs"},
      {"FusedLayerNorm", {}, {x, Random({3}, 21), b4}, "FusedLayerNorm shape"},
      {"FusedExpandGeluProjectAdd",
       {},
       {x, Random({12, 3, 1, 1}, 22), Tensor(), Random({3, 6, 1, 1}, 23), Tensor()},
       "FusedExpandGeluProjectAdd weight shape"},
      {"FusedExpandGeluProjectAdd",
       {},
       {x, Random({12, 3, 3, 3}, 22), Tensor(), Random({3, 12, 1, 1}, 23), Tensor()},
       "FusedExpandGeluProjectAdd expects 1x1 invert residual"},
      {"FusedExpandGeluProjectAdd",
       {},
       {x, Random({12, 3, 1, 1}, 22), Tensor(), Random({3, 12, 1, 1}, 23), b4},
       "project bias shape"},
  };
  for (const ErrorCase& c : cases) {
    std::vector<const Tensor*> in;
    for (const Tensor& t : c.in) in.push_back(t.shape.empty() && t.data.empty() ? nullptr : &t);
    EXPECT_EQ(ErrorOf([&] { Op(c.op, c.attrs, in); }), "diruv ONNX: " + c.message) << c.op;
  }
}

}  // namespace
}  // namespace tavix::detail
