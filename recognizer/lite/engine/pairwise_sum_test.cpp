#include "recognizer/lite/engine/pairwise_sum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tavix::vesk {
namespace {

std::vector<float> WideValues(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::vector<float> v(n);
  for (float& x : v) x = std::ldexp(mantissa(gen), exponent(gen)) * (gen() % 2 ? 1.0f : -1.0f);
  return v;
}

float LeftToRight(const float* a, size_t n) {
  float s = 0.0f;
  for (size_t i = 0; i < n; ++i) s = s + a[i];
  return s;
}

// Eight running lanes over whole blocks of eight, the lanes added as a tree, then the rest.
float EightLanes(const float* a, size_t n) {
  float r[8];
  for (int j = 0; j < 8; ++j) r[j] = a[j];
  size_t i = 8;
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; ++j) r[j] = r[j] + a[i + j];
  }
  float s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i) s = s + a[i];
  return s;
}

TEST(PairwiseSumTest, OrderOfAdditions) {
  const std::vector<float> a = WideValues(136, 3);
  EXPECT_EQ(PairwiseSum(a.data(), 0), 0.0f);
  EXPECT_EQ(PairwiseSum(a.data(), 7), LeftToRight(a.data(), 7));
  EXPECT_EQ(PairwiseSum(a.data(), 9), EightLanes(a.data(), 9));
  EXPECT_EQ(PairwiseSum(a.data(), 128), EightLanes(a.data(), 128));
  // Above 128: 8 * floor(136 / 16) = 64 elements, then the other 72.
  EXPECT_EQ(PairwiseSum(a.data(), 136), EightLanes(a.data(), 64) + EightLanes(a.data() + 64, 72));
  // The inputs tell the orders apart, so the checks above do too.
  EXPECT_NE(EightLanes(a.data(), 64) + EightLanes(a.data() + 64, 72), LeftToRight(a.data(), 136));
}

}  // namespace
}  // namespace tavix::vesk
