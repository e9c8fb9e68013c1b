// Slots 3, 7, 10 and 11 on every table: the value tables, every element against the function in
// double precision, the tail positions of the vector tables against the C library exactly, and
// the tables against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/kernels/kernel_test_util.h"

namespace tavix::vesk {
namespace {

using kernel_test::Random;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

class LiteMathTest : public ::testing::TestWithParam<const KernelTable*> {
 protected:
  void SetUp() override { LITE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const KernelTable& t() const { return *GetParam(); }
  // Elements that a vector table hands to the C library: the last n mod lanes.
  size_t Lanes() const { return t().block == 2 ? 1 : static_cast<size_t>(t().block / 2); }
  bool IsTail(size_t i, size_t n) const { return Lanes() > 1 && i >= n / Lanes() * Lanes(); }

  float Softplus(float x, float s = 1.0f) const {
    std::vector<float> v(Lanes(), x);  // one whole block: the polynomial path
    t().LiteSoftplusScale(v.data(), v.size(), s);
    return v[0];
  }
  float Gelu(float x) const {
    std::vector<float> v(Lanes(), x);
    t().LiteGelu(v.data(), static_cast<int>(v.size()));
    return v[0];
  }
};

double SoftplusRef(double x) { return std::max(x, 0.0) + std::log1p(std::exp(-std::fabs(x))); }
double GeluRef(double x) { return x * (1.0 + std::erf(x / std::sqrt(2.0))) / 2.0; }

TEST_P(LiteMathTest, SoftplusValues) {
  EXPECT_NEAR(Softplus(0.0f), 0.693147f, 1e-6);
  EXPECT_NEAR(Softplus(1.0f), 1.313262f, 1e-6);
  EXPECT_NEAR(Softplus(-5.0f), 0.0067153f, 1e-7);
  EXPECT_EQ(Softplus(30.0f), 30.0f);
  EXPECT_EQ(Softplus(2.0f, 0.0f), 0.0f);
  // On the polynomial path every x at or below -87.3, and a NaN, give exp(-87.3).
  EXPECT_NEAR(Softplus(-100.0f), 1.2192e-38f, 1e-41);
  EXPECT_EQ(Softplus(-100.0f), Softplus(-87.3f));
  EXPECT_EQ(Softplus(kNan), Softplus(-87.3f));
}

TEST_P(LiteMathTest, SoftplusEveryPosition) {
  for (size_t n :
       {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{16}, size_t{37}, size_t{100}}) {
    const std::vector<float> x = Random(n, 5 + static_cast<uint32_t>(n), -30, 30);
    std::vector<float> v = x;
    t().LiteSoftplusScale(v.data(), n, 0.5f);
    for (size_t i = 0; i < n; ++i) {
      if (IsTail(i, n)) {
        const float c = (x[i] > 20.0f ? x[i] : log1pf(expf(x[i]))) * 0.5f;
        ASSERT_EQ(v[i], c) << n << " " << i;
      } else {
        const double want = SoftplusRef(x[i]) * 0.5;
        ASSERT_NEAR(v[i], want, 4e-7 * std::max(1.0, std::fabs(want))) << x[i];
      }
    }
  }
}

TEST_P(LiteMathTest, GeluValues) {
  EXPECT_EQ(Gelu(0.0f), 0.0f);
  EXPECT_NEAR(Gelu(1.0f), 0.841345f, 1e-6);
  EXPECT_NEAR(Gelu(-1.0f), -0.158655f, 1e-6);
  EXPECT_NEAR(Gelu(3.0f), 2.99595f, 1e-5);
  EXPECT_EQ(Gelu(10.0f), 10.0f);
  EXPECT_EQ(Gelu(-10.0f), 0.0f);
  EXPECT_TRUE(std::signbit(Gelu(-10.0f)));
  EXPECT_TRUE(std::isnan(Gelu(kNan)));
  // The C-library form of a tail element gives -0 too.
  float tail = -10.0f;
  t().LiteGelu(&tail, 1);
  EXPECT_EQ(tail, 0.0f);
  EXPECT_TRUE(std::signbit(tail));
  float untouched = 2.0f;
  t().LiteGelu(&untouched, -1);
  EXPECT_EQ(untouched, 2.0f);
}

TEST_P(LiteMathTest, GeluEveryPosition) {
  for (int n : {0, 1, 7, 8, 16, 37, 100}) {
    const std::vector<float> x = Random(n, 9 + n, -6, 6);
    std::vector<float> v = x;
    t().LiteGelu(v.data(), n);
    for (int i = 0; i < n; ++i) {
      if (IsTail(i, n)) {
        ASSERT_EQ(v[i], ((erff(x[i] * 0.707106769f) + 1.0f) * x[i]) * 0.5f);
      } else {
        // The approximation of erf is good to about 1.2e-7 absolute.
        ASSERT_NEAR(v[i], GeluRef(x[i]), 1e-6 * std::max(1.0, std::fabs(double(x[i])))) << x[i];
      }
    }
  }
}

TEST_P(LiteMathTest, ArgmaxProb) {
  const int W = static_cast<int>(Lanes());
  // [1, 3, 3, 2] padded with classes that never win, as the recogniser pads its classes.
  std::vector<float> row(std::max(W, 4), -1e30f);
  row[0] = 1;
  row[1] = 3;
  row[2] = 3;
  row[3] = 2;
  int index = -1;
  float prob = 0;
  t().LiteArgmaxProb(row.data(), static_cast<int>(row.size()), &index, &prob);
  EXPECT_EQ(index, 1);
  EXPECT_NEAR(prob, 1.0 / (2.0 + std::exp(-1.0) + std::exp(-2.0)), 1e-6);
  // The first maximum wins wherever the lanes put it; NaN never does.
  for (int n : {4 * W, 10 * W}) {
    for (int at : {0, W - 1, n / 2, n - 2}) {
      std::vector<float> r = Random(n, 40 + n + at, -5, 5);
      r[at] = 9.0f;
      r[n - 1] = 9.0f;  // a later equal maximum
      if (at + 1 < n - 1) r[at + 1] = kNan;
      t().LiteArgmaxProb(r.data(), n, &index, &prob);
      ASSERT_EQ(index, at) << "n " << n;
      double sum = 0;
      for (float v : r) {
        sum += std::isnan(v) ? std::exp(-87.3) : std::exp(std::max(double(v) - 9.0, -87.3));
      }
      ASSERT_NEAR(prob, 1.0 / sum, 2e-6 / sum);
    }
  }
  t().LiteArgmaxProb(row.data(), 0, &index, &prob);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(prob, kInf);
}

TEST_P(LiteMathTest, SoftmaxRow) {
  for (int n : {1, 5, 8, 11, 16, 17, 40}) {
    const std::vector<float> x = Random(n, 60 + n, -10, 10);
    std::vector<float> v = x;
    t().LiteSoftmaxRow(v.data(), n);
    double m = -1e300, sum = 0;
    for (float a : x) m = std::max(m, double(a));
    for (float a : x) sum += std::exp(a - m);
    for (int i = 0; i < n; ++i) {
      const double want = std::exp(x[i] - m) / sum;
      ASSERT_NEAR(v[i], want, 1e-6 * want + 1e-12) << "n " << n << " i " << i;
    }
  }
  // A fully masked row: every difference is NaN, clamped to -87.3, so about 1/n each.
  std::vector<float> masked(11, -kInf);
  t().LiteSoftmaxRow(masked.data(), 11);
  for (float p : masked) EXPECT_NEAR(p, 1.0f / 11, 1e-6);
  // -infinity among finite entries is exp(-87.3) / total, not 0.
  std::vector<float> some = {0.0f, -kInf, 0.0f};
  t().LiteSoftmaxRow(some.data(), 3);
  EXPECT_GT(some[1], 0.0f);
  EXPECT_NEAR(some[1], 1.2192e-38f / 2, 1e-41);
  EXPECT_NEAR(some[0], 0.5f, 1e-7);
}

// The vector tables agree with the scalar one within rounding at every position.
TEST_P(LiteMathTest, AgreesWithTheScalarTable) {
  const KernelTable& s = *LiteScalarKernelTable();
  const int n = 16 * 5 + 3;
  const std::vector<float> x = Random(n, 99, -8, 8);
  auto run = [&](const KernelTable& table, auto call) {
    std::vector<float> v = x;
    call(table, v);
    return v;
  };
  auto softplus = [&](const KernelTable& table, std::vector<float>& v) {
    table.LiteSoftplusScale(v.data(), v.size(), 1.0f);
  };
  auto gelu = [&](const KernelTable& table, std::vector<float>& v) { table.LiteGelu(v.data(), n); };
  auto softmax = [&](const KernelTable& table, std::vector<float>& v) {
    table.LiteSoftmaxRow(v.data(), n);
  };
  const std::vector<float> a1 = run(t(), softplus), b1 = run(s, softplus);
  const std::vector<float> a2 = run(t(), gelu), b2 = run(s, gelu);
  const std::vector<float> a3 = run(t(), softmax), b3 = run(s, softmax);
  for (int i = 0; i < n; ++i) {
    ASSERT_NEAR(a1[i], b1[i], 4e-7 * std::max(1.0f, std::fabs(b1[i])));
    ASSERT_NEAR(a2[i], b2[i], 4e-7 * std::max(1.0f, std::fabs(b2[i])));
    ASSERT_NEAR(a3[i], b3[i], 4e-7 * b3[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, LiteMathTest, ::testing::ValuesIn(kernel_test::AllTables()),
                         kernel_test::TableName);

}  // namespace
}  // namespace tavix::vesk
