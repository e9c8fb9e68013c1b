// The scalar drivers over sizes that cross their split thresholds, against plain loops, and
// their guards against null pointers and empty sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/gemm_ctc/ctc.h"
#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/kernels/pooling/pooling.h"

namespace tavix::detail::kernels {
namespace {

std::vector<float> Values(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}

TEST(DriversTest, SplitWorkEqualsThePlainLoop) {
  // Gemm: 64 x 128 x 200 is above the split threshold.
  const int M = 64, N = 128, K = 200;
  const auto A = Values(M * K, 1), B = Values(K * N, 2), bias = Values(N, 3);
  std::vector<float> C(M * N);
  Gemm(C.data(), A.data(), B.data(), bias.data(), M, N, K);
  const bool fused = ChosenGemmCtcVariant().isa != Isa::kScalar;
  for (int r = 0; r < M; r += 7) {
    for (int j = 0; j < N; j += 5) {
      // The same order of additions as the chosen row, which fuses them when it is a vector one.
      float v = bias[j];
      for (int k = 0; k < K; ++k) {
        if (fused) {
          v = std::fma(A[r * K + k], B[k * N + j], v);
        } else {
          const float p = A[r * K + k] * B[k * N + j];
          v += p;
        }
      }
      ASSERT_EQ(C[r * N + j], v) << r << "," << j;
    }
  }
  // Sigmoid above 131072 values goes in blocks over the pool.
  const auto x = Values(200000, 4);
  std::vector<float> y(x.size());
  Sigmoid(y.data(), x.data(), x.size());
  for (size_t i = 0; i < x.size(); i += 997) ASSERT_EQ(y[i], 1.0f / (1.0f + std::exp(-x[i])));
  // Batch normalisation above 65536 values.
  const int n = 2, c = 8;
  const size_t plane = 64 * 64;
  const auto in = Values(n * c * plane, 5), scale = Values(c, 6), shift = Values(c, 7);
  std::vector<float> out(in.size());
  BatchNormAffine(out.data(), in.data(), scale.data(), shift.data(), n, c, plane);
  for (size_t i = 0; i < in.size(); i += 311) {
    const size_t ch = (i / plane) % c;
    const float p = in[i] * scale[ch];
    ASSERT_EQ(out[i], p + shift[ch]);
  }
  // Broadcast of a per-channel value over runs, split by rows.
  std::vector<float> a = in;
  BinaryBroadcastRightInplace(a.data(), scale.data(), a.size(), plane, c, BinaryOp::kMul);
  for (size_t i = 0; i < a.size(); i += 313) ASSERT_EQ(a[i], in[i] * scale[(i / plane) % c]);
  // Softmax rows split over the pool.
  std::vector<float> rows = Values(40 * 6625, 8);
  const std::vector<float> before = rows;
  SoftmaxRowsInplace(rows.data(), 40, 6625);
  for (int r = 0; r < 40; r += 13) {
    double sum = 0;
    for (int j = 0; j < 6625; ++j) sum += rows[r * 6625 + j];
    ASSERT_NEAR(sum, 1.0, 1e-4);
    ASSERT_GT(rows[r * 6625 + 1] / rows[r * 6625], 0);
    ASSERT_NEAR(rows[r * 6625 + 1] / rows[r * 6625],
                std::exp(before[r * 6625 + 1] - before[r * 6625]), 1e-4);
  }
}

TEST(DriversTest, CtcStepRule) {
  // Two sequences of three steps over four classes: class 0 is the blank, a repeat gives 0.
  const std::vector<float> logits = {0, 5, 1, 1, 0, 5, 1, 1, 9, 0, 0, 0,
                                     0, 0, 0, 3, 0, 2, 2, 0, 0, 2, 2, 0};
  std::vector<int> classes(6);
  std::vector<float> probs(6);
  CtcTop1(classes.data(), probs.data(), logits.data(), 6, 3, 4);
  EXPECT_EQ(classes, (std::vector<int>{1, 1, 0, 3, 1, 1}));
  const float p = 1.0f / (std::exp(-5.0f) + 1.0f + 2 * std::exp(-4.0f));
  EXPECT_FLOAT_EQ(probs[0], p);
  EXPECT_EQ(probs[1], 0.0f);
  EXPECT_EQ(probs[2], 0.0f);
  EXPECT_GT(probs[3], 0.0f);
  EXPECT_GT(probs[4], 0.0f);  // ties keep the lowest index
  EXPECT_EQ(probs[5], 0.0f);
  // The fused form: identity weights give the same answer as the logits themselves.
  std::vector<float> eye(16, 0.0f);
  for (int i = 0; i < 4; ++i) eye[i * 5] = 1.0f;
  std::vector<int> c2(6);
  std::vector<float> p2(6);
  GemmCtcTop1(c2.data(), p2.data(), logits.data(), eye.data(), nullptr, 6, 4, 4, 3);
  EXPECT_EQ(c2, classes);
  EXPECT_EQ(p2, probs);
}

TEST(DriversTest, GuardsWriteNothing) {
  std::vector<float> out(16, 7.0f), in(16, 1.0f);
  Gemm(out.data(), nullptr, in.data(), nullptr, 2, 2, 2);
  Conv2d(out.data(), in.data(), in.data(), nullptr, 1, 1, 4, 4, 4, 4, 1, 1, 0, 1, 0, 0, false);
  DepthwiseConv(out.data(), in.data(), in.data(), nullptr, 0, 4, 4, 4, 4, 1, 1, 1, 1, 0, 0);
  DepthwiseConvBatch(out.data(), in.data(), in.data(), nullptr, 1, 1, 4, 4, 4, 4, 3, 3, 0, 1, 1, 1);
  ConvTranspose2x2(out.data(), nullptr, in.data(), nullptr, 1, 1, 2, 2, 0);
  BatchNormAffine(out.data(), in.data(), in.data(), in.data(), 0, 1, 4);
  MaxPool2x2Valid(out.data(), in.data(), 1, 1, 4);
  AveragePool3x2Valid(out.data(), in.data(), 1, 2, 4);
  NearestResize2xAdd(out.data(), in.data(), nullptr, 1, 1, 2, 2);
  BinaryInplace(out.data(), nullptr, 16, BinaryOp::kAdd);
  SpatialMean(out.data(), in.data(), 4, 0);
  for (float v : out) EXPECT_EQ(v, 7.0f);
}

}  // namespace
}  // namespace tavix::detail::kernels
