/*
 * Compares each batch normalisation form with a plain per-element reference on seeded random
 * tensors, within a small tolerance. The five-input ops run first; their coefficients are then
 * folded once and fed to the forms that take scale and shift, so both kinds are held to the same
 * expected values. The last checks cover writing over the input and coefficients simple enough to
 * work out by hand.
 */
#include "recognizer/ops/batch_norm.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

struct Unfolded {
  Tensor scale, bias, mean, var;
};

// Consecutive seeds give four different vectors: seed 10 uses 10 to 13, apart from the 1 of X and
// the 30 of R.
Unfolded Coefficients(int64_t C, uint32_t seed) {
  Unfolded u{Random({C}, seed), Random({C}, seed + 1), Random({C}, seed + 2),
             Random({C}, seed + 3)};
  // Keeps every variance at 0.1 or more, so the square root is real and the scale stays moderate.
  for (float& v : u.var.data) v = std::fabs(v) + 0.1f;
  return u;
}

// z = (x - mean) / sqrt(var + eps) * scale + bias, computed the plain way.
Tensor Naive(const Tensor& X, const Unfolded& u, float eps,
             const std::function<float(float)>& post) {
  Tensor out = X;
  const int64_t C = X.shape[1];
  const size_t plane = X.data.size() / (X.shape[0] * C);
  for (size_t i = 0; i < X.data.size(); ++i) {
    // With C = 5 and plane = 12, index 75 is in plane 6, and 6 % 5 = 1 is its channel.
    const int64_t c = (i / plane) % C;
    const float s = u.scale.data[c] / std::sqrt(eps + u.var.data[c]);
    out.data[i] = post(X.data[i] * s + (u.bias.data[c] - u.mean.data[c] * s));
  }
  return out;
}

TEST(BatchNormTest, FormsAgainstTheFormula) {
  const Tensor X = Random({2, 5, 3, 4}, 1);
  const Unfolded u = Coefficients(5, 10);
  std::vector<const Tensor*> five = {&X, &u.scale, &u.bias, &u.mean, &u.var};
  auto id = [](float z) { return z; };
  auto swish = [](float z) { return z / (1 + std::exp(-z)); };
  auto gelu = [](float z) { return 0.5f * z * (1 + std::erf(z / std::sqrt(2.0f))); };
  ExpectClose(BatchNormalizationOp(MakeNode("BatchNormalization", {}, 5), five),
              Naive(X, u, 1e-5f, id), 1e-5f, "batch norm");
  ExpectClose(
      BatchNormalizationOp(MakeNode("BatchNormalization", {{"epsilon", Float(0.01f)}}, 5), five),
      Naive(X, u, 0.01f, id), 1e-5f, "epsilon");
  ExpectClose(FusedBatchNormSwishOp(MakeNode("FusedBatchNormSwish", {}, 5), five),
              Naive(X, u, 1e-5f, swish), 1e-5f, "swish unfolded");
  ExpectClose(FusedBatchNormGeluOp(MakeNode("FusedBatchNormGelu", {}, 5), five),
              Naive(X, u, 1e-5f, gelu), 1e-5f, "gelu unfolded");

  // The folded form made from the same coefficients gives the same values.
  std::vector<float> scale, shift;
  // The node has no epsilon, so the folding uses the default 1e-5 that the expected values are
  // built with.
  BatchNormCoefficients(MakeNode("BatchNormalization", {}, 5), five, scale, shift);
  const Tensor S({5}, scale), T({5}, shift);
  ExpectClose(FusedBatchNormSwishOp(MakeNode("FusedBatchNormSwish", {}, 3), {&X, &S, &T}),
              Naive(X, u, 1e-5f, swish), 1e-5f, "swish folded");
  const Tensor R = Random({2, 5, 3, 4}, 30);
  Tensor want = Naive(X, u, 1e-5f, swish);
  // R is added after the swish, not before it.
  for (size_t i = 0; i < want.data.size(); ++i) want.data[i] += R.data[i];
  ExpectClose(FusedBatchNormSwishAddOp(MakeNode("FusedBatchNormSwishAdd", {}, 4), {&X, &S, &T, &R}),
              want, 1e-5f, "swish add");
  // The factor is z / 6 + 0.5 clamped to 0..1, so z = -3 gives 0 and z = 3 gives 3.
  Tensor hs = Naive(X, u, 1e-5f, [](float z) {
    return z * std::fmin(std::fmax(z * 0.1666666716337204f + 0.5f, 0.0f), 1.0f);
  });
  ExpectClose(RunNode(MakeNode("FusedBatchNormHardSwish", {}, 3), {&X, &S, &T}), hs, 1e-5f,
              "hard swish row");

  // In place over X itself.
  Tensor inplace = X;
  // The first input and the output are the same tensor, while X stays untouched for the reference.
  std::vector<const Tensor*> own = {&inplace, &u.scale, &u.bias, &u.mean, &u.var};
  BatchNormalizationInto(MakeNode("BatchNormalization", {}, 5), own, inplace);
  ExpectClose(inplace, Naive(X, u, 1e-5f, id), 1e-5f, "into itself");
}

// Not quite the identity: epsilon still counts, so each value is scaled by 1 / sqrt(1.00001),
// about 0.999995.
TEST(BatchNormTest, UnitCoefficients) {
  const Tensor X = Random({1, 4, 2, 2}, 3);
  const Tensor one = Values({4}, {1, 1, 1, 1}), zero = Values({4}, {0, 0, 0, 0});
  const Tensor out =
      BatchNormalizationOp(MakeNode("BatchNormalization", {}, 5), {&X, &one, &zero, &zero, &one});
  for (size_t i = 0; i < X.data.size(); ++i) {
    EXPECT_FLOAT_EQ(out.data[i], X.data[i] * (1.0f / std::sqrt(1.0f + 1e-5f)));
  }
}

}  // namespace
}  // namespace tavix::detail
