// Slots 0, 1 and 9 on every table: each output is the bias (or Y), then the K products in
// ascending k, so every tile shape must give exactly the reference value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/kernels/kernel_test_util.h"

namespace tavix::vesk {
namespace {

using kernel_test::Fused;
using kernel_test::kUnwritten;
using kernel_test::MulAdd;
using kernel_test::Random;
using kernel_test::RefAct;

// The fixture hands each test one kernel table and packs weights with that same table's
// LitePackWeights, because the panel width P is the table's block and differs between tables.
class LiteGemmTest : public ::testing::TestWithParam<const KernelTable*> {
 protected:
  void SetUp() override { LITE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const KernelTable& t() const { return *GetParam(); }

  // Rounds rows up to whole panels: 20 rows with P 8 take 3 panels, or 24 rows. The -7 fill makes
  // a padding slot the packer fails to clear visible, since it would not read as 0.
  std::vector<float> Pack(const std::vector<float>& w, int rows, int cols) const {
    const int P = t().block;
    std::vector<float> packed(static_cast<size_t>((rows + P - 1) / P) * P * cols, -7.0f);
    t().LitePackWeights(w.data(), rows, cols, packed.data());
    return packed;
  }
};

TEST_P(LiteGemmTest, PackingLayout) {
  const int P = t().block;
  // The third panel holds one real row and P - 1 padding rows. The weights count up from 1, so no
  // real weight can pass for padding and no two can be swapped unnoticed.
  const int rows = P * 2 + 1, cols = 3;
  std::vector<float> w(rows * cols);
  for (int i = 0; i < rows * cols; ++i) w[i] = static_cast<float>(i + 1);
  const std::vector<float> packed = Pack(w, rows, cols);
  ASSERT_EQ(packed.size(), static_cast<size_t>(3 * P * cols));
  for (int p = 0; p < 3; ++p) {
    for (int k = 0; k < cols; ++k) {
      for (int r = 0; r < P; ++r) {
        const int row = p * P + r;
        // Within a panel the P rows of one column lie side by side. With P 8, row 9 and column 2
        // are panel 1, lane 1, so the value is at (1 * 3 + 2) * 8 + 1 = 41 and must equal w[29],
        // which is 30.
        EXPECT_EQ(packed[(p * cols + k) * P + r], row < rows ? w[row * cols + k] : 0.0f);
      }
    }
  }
  std::vector<float> untouched(4, -7.0f);
  t().LitePackWeights(w.data(), 0, cols, untouched.data());
  EXPECT_EQ(untouched, std::vector<float>(4, -7.0f));
}

// The shapes reach every tile of every table's ladder: 13 = 6 + 6 + 1 on "avx2", 3 = 2 + 1 on
// "avx512", 200 spans two row blocks on all.
TEST_P(LiteGemmTest, ProductMatchesTheOrderedSum) {
  const bool fused = Fused(&t());
  const int P = t().block;
  for (int M : {1, 2, 3, 5, 7, 11, 13, 200}) {
    for (int K : {0, 1, 9, 37}) {
      for (int act : {0, 1, 2, 7}) {
        const int N = 2 * P + 4;  // not a multiple of the panel: the last 4 columns stay
        // Only whole panels are computed: with P 16, N is 36 and computed is 32. The two columns
        // added by ldY must stay unwritten as well.
        const int computed = P * (N / P);
        const int ldX = K + 3, ldY = N + 2;
        const std::vector<float> X = Random(static_cast<size_t>(M) * ldX, 1 + M + K, -4, 4);
        const std::vector<float> W = Random(static_cast<size_t>(N) * K, 2 + K);
        const std::vector<float> bias = Random(N, 3, -2, 2);
        const std::vector<float> packed = Pack(W, N, K);
        std::vector<float> Y(static_cast<size_t>(M) * ldY, kUnwritten);
        t().LiteGemmPacked(X.data(), M, K, ldX, packed.data(), bias.data(), N, Y.data(), ldY, act);
        for (int m = 0; m < M; ++m) {
          for (int n = 0; n < ldY; ++n) {
            const float got = Y[m * ldY + n];
            if (n >= computed) {
              ASSERT_EQ(got, kUnwritten) << "M " << M << " n " << n;
              continue;
            }
            float acc = bias[n];
            // With K 0 this loop does nothing, and the expected value is the activated bias.
            for (int k = 0; k < K; ++k) acc = MulAdd(acc, X[m * ldX + k], W[n * K + k], fused);
            ASSERT_EQ(got, RefAct(acc, act, fused))
                << "M " << M << " K " << K << " act " << act << " m " << m << " n " << n;
          }
        }
      }
    }
  }
}

// Splits one product into 5 and 7 input columns over two calls. The first must run without
// activation: a partial sum of -2 followed by +3 gives 1, but clipping the -2 first would give 3.
TEST_P(LiteGemmTest, AccumulateAddsToYAndActivatesOnce) {
  const bool fused = Fused(&t());
  const int P = t().block;
  for (int M : {1, 4, 6, 8, 11, 200}) {
    const int K1 = 5, K2 = 7, N = P + 3, computed = P * (N / P);
    const std::vector<float> X1 = Random(static_cast<size_t>(M) * K1, 10 + M, -3, 3);
    const std::vector<float> X2 = Random(static_cast<size_t>(M) * K2, 20 + M, -3, 3);
    const std::vector<float> W1 = Random(static_cast<size_t>(N) * K1, 30);
    const std::vector<float> W2 = Random(static_cast<size_t>(N) * K2, 40);
    const std::vector<float> bias = Random(N, 50);
    std::vector<float> Y(static_cast<size_t>(M) * N, kUnwritten);
    // The vector returned by Pack lives until the end of the full statement, so its data() stays
    // valid throughout the call.
    t().LiteGemmPacked(X1.data(), M, K1, K1, Pack(W1, N, K1).data(), bias.data(), N, Y.data(), N,
                       0);
    t().LiteGemmPackedAccumulate(X2.data(), M, K2, K2, Pack(W2, N, K2).data(), N, Y.data(), N, 2);
    for (int m = 0; m < M; ++m) {
      for (int n = 0; n < N; ++n) {
        if (n >= computed) {
          ASSERT_EQ(Y[m * N + n], kUnwritten);
          continue;
        }
        float first = bias[n];
        for (int k = 0; k < K1; ++k) first = MulAdd(first, X1[m * K1 + k], W1[n * K1 + k], fused);
        float sum = first;
        for (int k = 0; k < K2; ++k) sum = MulAdd(sum, X2[m * K2 + k], W2[n * K2 + k], fused);
        ASSERT_EQ(Y[m * N + n], sum > 0.0f ? sum : 0.0f) << "M " << M << " m " << m << " n " << n;
      }
    }
    // K = 0 with no activation leaves Y as it is.
    const std::vector<float> before = Y;
    // The null weights are allowed because K is 0, and the comparison covers the uncomputed
    // columns too.
    t().LiteGemmPackedAccumulate(X1.data(), M, 0, K1, nullptr, N, Y.data(), N, 0);
    ASSERT_EQ(Y, before);
  }
}

// K is 0, so there are no products and the output is the activation applied to the bias alone,
// which lets each case feed it an exact value.
TEST_P(LiteGemmTest, ActivationEdges) {
  const int P = t().block;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float bias;
    int act;
    float want;
    bool want_nan;
  };
  // Relu (2) turns NaN into 0 while hard swish (1) keeps it. At -3 the hard swish factor is 0, and
  // -3 * 0 is -0. Code 9 leaves its value unchanged.
  const Case cases[] = {{nan, 2, 0.0f, false},  {nan, 1, 0.0f, true},    {-3.0f, 1, -0.0f, false},
                        {3.0f, 1, 3.0f, false}, {-0.5f, 2, 0.0f, false}, {-0.5f, 9, -0.5f, false}};
  for (const Case& c : cases) {
    std::vector<float> bias(P, c.bias), Y(P, kUnwritten);
    t().LiteGemmPacked(nullptr, 1, 0, 0, nullptr, bias.data(), P, Y.data(), P, c.act);
    if (c.want_nan) {
      EXPECT_TRUE(std::isnan(Y[0]));
    } else {
      EXPECT_EQ(Y[0], c.want);
      // 0.0f == -0.0f is true, so the sign of a zero needs its own check.
      EXPECT_EQ(std::signbit(Y[0]), std::signbit(c.want)) << c.bias << " " << c.act;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, LiteGemmTest, ::testing::ValuesIn(kernel_test::AllTables()),
                         kernel_test::TableName);

}  // namespace
}  // namespace tavix::vesk
