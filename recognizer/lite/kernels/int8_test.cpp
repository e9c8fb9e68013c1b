/*
 * Checks the quantiser, the weight layout, the kernels and the kernel choice separately. Expected
 * products are rebuilt with plain loops over the quantised values, so every kernel the processor
 * can run is held to the same floats exactly. A looser comparison with the unquantised product
 * then bounds the error of quantising itself.
 */
#include "recognizer/lite/kernels/int8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recognizer/lite/kernels/kernel_test_util.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::vesk {
namespace {

using kernel_test::kUnwritten;
using kernel_test::Random;

// Reads one weight back through the documented layout; i and k may also point into the padding.
int8_t WeightAt(const LiteInt8Weights& q, int i, int k) {
  const size_t kp = q.padded_cols;
  return q.data[((static_cast<size_t>(i) / 16) * (kp / 4) + k / 4) * 64 + (i % 16) * 4 + k % 4];
}

TEST(LiteInt8Test, RowQuantisation) {
  // The largest value is 127, so the scale is 1 and the others show the ties: 0.5 goes to 0, 1.5
  // and 2.5 both go to 2.
  const float row[] = {0.5f, 1.5f, 2.5f, 127.0f};
  int8_t q[4];
  EXPECT_EQ(LiteQuantizeRow(row, 4, q), 1.0f);
  EXPECT_EQ(std::vector<int>(q, q + 4), (std::vector<int>{0, 2, 2, 127}));
  const float extremes[] = {-3.0f, 3.0f, 1.0f, NAN};
  EXPECT_EQ(LiteQuantizeRow(extremes, 4, q), 3.0f / 127.0f);
  EXPECT_EQ(q[0], -127);
  EXPECT_EQ(q[1], 127);
  EXPECT_EQ(q[3], 0);  // a NaN has no integer: 0
  // A zero row must give scale 1, not 0, because the quantiser divides by it.
  const float zeros[] = {0.0f, -0.0f};
  EXPECT_EQ(LiteQuantizeRow(zeros, 2, q), 1.0f);
}

TEST(LiteInt8Test, WeightLayoutAndPadding) {
  // Neither size is a multiple of its unit: 20 rows pad to 32 and 70 columns to 128.
  const int N = 20, K = 70;
  const std::vector<float> W = Random(static_cast<size_t>(N) * K, 3, -2, 2);
  const LiteInt8Weights q = LiteQuantizeWeights(W.data(), N, K);
  EXPECT_EQ(q.padded_cols, 128);
  ASSERT_EQ(q.data.size(), 32u * 128u);
  ASSERT_EQ(q.row_scales.size(), 32u);
  int nonzero_padding = 0;
  for (int i = 0; i < 32; ++i) {
    int32_t sum = 0;
    for (int k = 0; k < 128; ++k) {
      const int8_t v = WeightAt(q, i, k);
      // The range is symmetric, so -128 must never appear.
      EXPECT_NE(v, -128);
      if (i >= N || k >= K) nonzero_padding += v != 0;
      sum += v;
    }
    EXPECT_EQ(q.row_sums[i], sum);
    if (i >= N) {
      EXPECT_EQ(q.row_scales[i], 1.0f);
    }
  }
  EXPECT_EQ(nonzero_padding, 0);
  // The largest magnitude of each row lands on +-127.
  for (int i = 0; i < N; ++i) {
    int top = 0;
    // The largest weight divided by its scale, itself over 127, comes back as 127 after rounding.
    for (int k = 0; k < K; ++k) top = std::max(top, std::abs(int{WeightAt(q, i, k)}));
    EXPECT_EQ(top, 127);
  }
}

// Running a kernel whose instructions the processor lacks would stop the whole test program, so
// those are left out and a message says so. The scalar kernel is always in the list.
std::vector<const LiteInt8Isa*> RunnableIsas() {
  std::vector<const LiteInt8Isa*> isas = {&LiteInt8ScalarIsa()};
  if (detail::kernels::CpuHasAvx2Fma()) {
    isas.push_back(&LiteInt8Avx2Isa());
  } else {
    std::printf("int8-avx2 not checked: this processor lacks AVX2 with FMA\n");
  }
  if (detail::kernels::CpuHasAvx512Vnni()) {
    isas.push_back(&LiteInt8VnniIsa());
  } else {
    std::printf("int8-avx512vnni not checked: this processor lacks AVX-512 VNNI\n");
  }
  return isas;
}

TEST(LiteInt8Test, EveryKernelGivesTheExactDequantisedSum) {
  // The kernels take 4 rows at a time: 1 is a partial group, 4 a full one, and 6 and 9 leave 2 and
  // 1 over.
  for (int M : {1, 4, 6, 9}) {
    for (int act : {0, 1, 2}) {
      // N 20 leaves a second block of 4 columns, and ldY 24 leaves 4 guard columns per row, where
      // a kernel's padding columns would show if they were copied out.
      const int N = 20, K = 70, ldX = K + 2, ldY = 24;
      const std::vector<float> X = Random(static_cast<size_t>(M) * ldX, 10 + M, -3, 3);
      const std::vector<float> W = Random(static_cast<size_t>(N) * K, 11, -1, 1);
      const std::vector<float> bias = Random(N, 12);
      const LiteInt8Weights q = LiteQuantizeWeights(W.data(), N, K);
      std::vector<float> want(static_cast<size_t>(M) * ldY, kUnwritten);
      for (int m = 0; m < M; ++m) {
        std::vector<int8_t> a(K);
        const float s = LiteQuantizeRow(X.data() + m * ldX, K, a.data());
        for (int n = 0; n < N; ++n) {
          int32_t sum = 0;
          for (int k = 0; k < K; ++k) sum += int32_t{a[k]} * WeightAt(q, n, k);
          // The two scales are multiplied first, as in the code under test; another grouping could
          // round differently and break the exact comparison.
          const float scale = s * q.row_scales[n];
          float y = static_cast<float>(sum) * scale;
          y = y + bias[n];
          if (act == 1) {
            float t = y * 0.16666667f;
            t = t + 0.5f;
            t = t < 1.0f ? t : 1.0f;
            t = t > 0.0f ? t : 0.0f;
            y = y * t;
          } else if (act == 2) {
            y = y < 0.0f ? 0.0f : y;
          }
          want[m * ldY + n] = y;
          // And the dequantised sum is near the float product.
          double exact = bias[n];
          for (int k = 0; k < K; ++k) exact += double(X[m * ldX + k]) * W[n * K + k];
          // Only without activation is y still the plain sum that exact holds.
          if (act == 0) {
            EXPECT_NEAR(y, exact, 0.15);
          }
        }
      }
      for (const LiteInt8Isa* isa : RunnableIsas()) {
        std::vector<float> Y(static_cast<size_t>(M) * ldY, kUnwritten);
        LiteInt8GemmWith(*isa, X.data(), M, K, ldX, q, bias.data(), Y.data(), ldY, act);
        // Compares whole buffers, so the guard columns must still hold kUnwritten.
        ASSERT_EQ(Y, want) << isa->name << " M " << M << " act " << act;
      }
    }
  }
}

TEST(LiteInt8Test, ChoiceTable) {
  struct Case {
    std::optional<std::string> force;
    bool avx2, vnni;
    const char* name;
  };
  // The match is case-sensitive, so "AVX2" is ignored and the processor decides, as it does for
  // "avx512". With "avx2" and no AVX2 the result is scalar although VNNI is there.
  const Case cases[] = {
      {std::nullopt, true, true, "int8-avx512vnni"},
      {std::nullopt, true, false, "int8-avx2"},
      {std::nullopt, false, false, "int8-scalar"},
      {"avx2", true, true, "int8-avx2"},
      {"avx2", false, true, "int8-scalar"},
      {"AVX2", true, true, "int8-avx512vnni"},
      {"avx512", true, true, "int8-avx512vnni"},
      {"scalar", true, true, "int8-scalar"},
      {"", true, false, "int8-avx2"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(LiteInt8IsaFor(c.force, c.avx2, c.vnni).name, c.name) << c.force.value_or("-");
  }
  // The process-wide choice depends on the machine and the switch, so only the agreement of the
  // two functions is checked.
  EXPECT_STREQ(LiteInt8IsaName(), LiteSelectInt8Isa().name);
}

}  // namespace
}  // namespace tavix::vesk
