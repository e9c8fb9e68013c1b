// The one-pass depthwise-then-pointwise driver against the fused multiply-add chain it promises,
// and the shapes, sizes and processors for which it declines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/depthwise_pointwise_activation_test_util.h"
#include "recognizer/kernels/convolution/vector_only_convolutions.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Depthwise with its bias, taps outside the image skipped, then the pointwise sum from its bias
// in input-channel order, one fused multiply-add per term, then the activation.
std::vector<float> Reference(const std::vector<float>& in, const std::vector<float>& wd,
                             const float* bd, const std::vector<float>& wp, const float* bp, int N,
                             int C, int M, int H, int W, int k, int activation) {
  const int p = (k - 1) / 2;
  const size_t plane = static_cast<size_t>(H) * W;
  std::vector<float> d(static_cast<size_t>(C) * plane), out(static_cast<size_t>(N) * M * plane);
  for (int n = 0; n < N; ++n) {
    const float* x = in.data() + static_cast<size_t>(n) * C * plane;
    for (int c = 0; c < C; ++c) {
      for (int y = 0; y < H; ++y) {
        for (int col = 0; col < W; ++col) {
          float acc = bd != nullptr ? bd[c] : 0.0f;
          for (int ky = 0; ky < k; ++ky) {
            const int iy = y + ky - p;
            if (iy < 0 || iy >= H) continue;
            for (int kx = 0; kx < k; ++kx) {
              const int ix = col + kx - p;
              if (ix < 0 || ix >= W) continue;
              acc = std::fma(wd[(static_cast<size_t>(c) * k + ky) * k + kx],
                             x[c * plane + static_cast<size_t>(iy) * W + ix], acc);
            }
          }
          d[c * plane + static_cast<size_t>(y) * W + col] = acc;
        }
      }
    }
    for (int o = 0; o < M; ++o) {
      for (size_t s = 0; s < plane; ++s) {
        float acc = bp != nullptr ? bp[o] : 0.0f;
        for (int c = 0; c < C; ++c) {
          acc = std::fma(wp[static_cast<size_t>(o) * C + c], d[c * plane + s], acc);
        }
        out[(static_cast<size_t>(n) * M + o) * plane + s] = FusedColumnActivation(acc, activation);
      }
    }
  }
  return out;
}

using namespace switches;

// Whether this process runs a kernel for a kernel size of k: AVX-512 or AVX2 for 5x5 unless the
// 5x5 switch (or, on AVX2, the AVX2 one) is set, AVX-512 for 3x3 unless its switch is set.
bool Runs(int k) {
  if (k == 5) {
    return !SwitchPresent(kDisableAvx512Dwpw5Fused) &&
           (HasAvx512() || (HasAvx2() && !SwitchPresent(kDisableAvx2Dwpw5Fused)));
  }
  return !SwitchPresent(kDisableAvx512DwpwFused) && HasAvx512();
}

// One small image of kernel size k through the driver.
bool RunSmall(int k) {
  const int C = 3, M = 4, H = 6, W = 9, pad = (k - 1) / 2;
  const auto in = KernelValues(C * H * W, 60), wd = KernelValues(C * k * k, 61);
  const auto wp = KernelValues(M * C, 62);
  std::vector<float> out(M * H * W);
  return DepthwisePointwiseConvFused(out.data(), in.data(), wd.data(), nullptr, wp.data(), nullptr,
                                     1, C, M, H, W, k, k, 1, 1, pad, pad, 0);
}

struct Shape {
  int N, C, M, H, W, k;
};

TEST(DepthwisePointwiseFused, FollowsTheChain) {
  const Shape shapes[] = {{1, 1, 1, 1, 1, 5},    {1, 3, 3, 4, 9, 5},  {2, 5, 12, 15, 17, 5},
                          {1, 4, 16, 16, 33, 5}, {1, 16, 5, 5, 2, 5}, {1, 3, 4, 6, 8, 5},
                          {1, 2, 7, 20, 20, 5},  {1, 3, 5, 2, 16, 3}, {2, 16, 4, 15, 31, 3},
                          {1, 5, 9, 16, 16, 3},  {1, 1, 3, 7, 1, 3},  {1, 8, 20, 3, 40, 3}};
  int i = 0;
  for (const Shape& s : shapes) {
    const size_t plane = static_cast<size_t>(s.H) * s.W;
    const auto in = KernelValues(s.N * s.C * plane, 31 + i);
    auto wd = KernelValues(static_cast<size_t>(s.C) * s.k * s.k, 32 + i);
    const auto bd = KernelValues(s.C, 33 + i);
    auto wp = KernelValues(static_cast<size_t>(s.M) * s.C, 34 + i);
    const auto bp = KernelValues(s.M, 35 + i);
    for (float& w : wp) w *= 3.0f;  // values past HardSwish's clamps
    for (int activation = 0; activation <= 4; ++activation, ++i) {
      const bool biases = i % 3 != 0;
      const float* bdp = biases ? bd.data() : nullptr;
      const float* bpp = biases ? bp.data() : nullptr;
      std::vector<float> got(static_cast<size_t>(s.N) * s.M * plane, 7.0f);
      const int pad = (s.k - 1) / 2;
      const bool ran =
          DepthwisePointwiseConvFused(got.data(), in.data(), wd.data(), bdp, wp.data(), bpp, s.N,
                                      s.C, s.M, s.H, s.W, s.k, s.k, 1, 1, pad, pad, activation);
      ASSERT_EQ(ran, Runs(s.k)) << "k " << s.k;
      const auto want =
          ran ? Reference(in, wd, bdp, wp, bpp, s.N, s.C, s.M, s.H, s.W, s.k, activation)
              : std::vector<float>(got.size(), 7.0f);
      const std::string where = "k " + std::to_string(s.k) + " C " + std::to_string(s.C) + " M " +
                                std::to_string(s.M) + " H " + std::to_string(s.H) + " W " +
                                std::to_string(s.W) + " activation " + std::to_string(activation);
      if (!ran || activation != 3) {
        EXPECT_TRUE(SameBits(got, want)) << where;
        continue;
      }
      // GELU: whole vectors by the vector approximation, within its bound of the library erf
      // (the sums before it are the chain's, as the other activations show); the scalar columns
      // the library's.
      const auto sums = Reference(in, wd, bdp, wp, bpp, s.N, s.C, s.M, s.H, s.W, s.k, 0);
      const int lanes = HasAvx512() ? 16 : 8;
      for (size_t e = 0; e < got.size(); ++e) {
        if (static_cast<int>(e % s.W) < s.W - s.W % lanes) {
          EXPECT_LE(std::fabs(got[e] - want[e]), 1e-6f * std::fabs(sums[e]) + 1e-7f) << where;
        } else {
          EXPECT_TRUE(SameBits(std::vector<float>{got[e]}, std::vector<float>{want[e]}))
              << where << " at " << e;
        }
      }
    }
  }
}

// The shapes and sizes it does not take leave the output as it was.
TEST(DepthwisePointwiseFused, Declines) {
  struct Case {
    int N, C, M, H, W, kh, kw, sh, sw, pt, pl;
  };
  const Case cases[] = {
      {1, 2, 2, 8, 8, 5, 5, 1, 1, 1, 1},        // 5x5 with padding 1
      {1, 2, 2, 8, 8, 3, 3, 1, 1, 2, 2},        // 3x3 with padding 2
      {1, 2, 2, 8, 8, 3, 3, 2, 2, 1, 1},        // 3x3 at stride 2
      {1, 2, 2, 8, 8, 7, 7, 1, 1, 3, 3},        // 7x7
      {1, 2, 2, 8, 8, 5, 3, 1, 1, 2, 2},        // 5x3
      {0, 2, 2, 8, 8, 5, 5, 1, 1, 2, 2},        // no image
      {1, 0, 2, 8, 8, 5, 5, 1, 1, 2, 2},        // no input channel
      {1, 2, 2, 0, 8, 3, 3, 1, 1, 1, 1},        // no row
      {1, 100, 100, 40, 30, 3, 3, 1, 1, 1, 1},  // 3x3 at 12,000,000
  };
  for (const Case& c : cases) {
    const size_t plane = static_cast<size_t>(c.H) * c.W;
    const auto in = KernelValues(std::max<size_t>(1, c.C * plane), 40);
    const auto wd = KernelValues(std::max(1, c.C * c.kh * c.kw), 41);
    const auto wp = KernelValues(std::max(1, c.M * c.C), 42);
    std::vector<float> out(std::max<size_t>(1, c.M * plane), 7.0f);
    EXPECT_FALSE(DepthwisePointwiseConvFused(out.data(), in.data(), wd.data(), nullptr, wp.data(),
                                             nullptr, c.N, c.C, c.M, c.H, c.W, c.kh, c.kw, c.sh,
                                             c.sw, c.pt, c.pl, 0));
    EXPECT_TRUE(SameBits(out, std::vector<float>(out.size(), 7.0f)));
  }
  const auto w = KernelValues(25, 43);
  std::vector<float> out(1, 7.0f);
  EXPECT_FALSE(DepthwisePointwiseConvFused(nullptr, w.data(), w.data(), nullptr, w.data(), nullptr,
                                           1, 1, 1, 1, 1, 5, 5, 1, 1, 2, 2, 0));
  EXPECT_FALSE(DepthwisePointwiseConvFused(out.data(), w.data(), w.data(), nullptr, nullptr,
                                           nullptr, 1, 1, 1, 1, 1, 5, 5, 1, 1, 2, 2, 0));
}

// The kernel a call takes, named in the variant trace.
TEST(DepthwisePointwiseFused, TakesTheKernelItsSwitchesAllow) {
  for (const int k : {5, 3}) {
    VariantTrace trace;
    ASSERT_EQ(RunSmall(k), Runs(k)) << "k " << k;
    std::vector<std::string> want;
    if (Runs(k)) {
      want.push_back(k == 3        ? "Avx512DepthwisePointwiseConv3x3"
                     : HasAvx512() ? "Avx512DepthwisePointwiseConv5x5"
                                   : "Avx2DepthwisePointwiseConv5x5");
    }
    EXPECT_EQ(trace.Of("DepthwisePointwiseConvFused"), want) << "k " << k;
  }
}

// The AVX2 switch is read at every call that reaches the AVX2 kernel.
TEST(DepthwisePointwiseFused, ReadsTheAvx2SwitchAtEveryCall) {
  const char* name = kDisableAvx2Dwpw5Fused.name;
  const char* had = std::getenv(name);
  const std::string kept = had != nullptr ? had : "";
  for (const bool set : {true, false, true}) {
    if (set) {
      setenv(name, "", 1);
    } else {
      unsetenv(name);
    }
    EXPECT_EQ(RunSmall(5), Runs(5)) << (set ? "set" : "unset");
  }
  if (had != nullptr) {
    setenv(name, kept.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// One below the 3x3 work limit runs where the processor has AVX-512.
TEST(DepthwisePointwiseFused, JustBelowTheThreeByThreeLimit) {
  const int C = 11, M = 1, H = 1, W = 1090909;  // 11,999,999
  const auto in = KernelValues(static_cast<size_t>(C) * W, 44);
  const auto wd = KernelValues(C * 9, 45), wp = KernelValues(C, 46);
  std::vector<float> out(W, 7.0f);
  const bool ran = DepthwisePointwiseConvFused(out.data(), in.data(), wd.data(), nullptr, wp.data(),
                                               nullptr, 1, C, M, H, W, 3, 3, 1, 1, 1, 1, 0);
  EXPECT_EQ(ran, Runs(3));
  if (ran) {
    EXPECT_TRUE(SameBits(out, Reference(in, wd, nullptr, wp, nullptr, 1, C, M, H, W, 3, 0)));
  }
}

}  // namespace
}  // namespace tavix::detail::kernels
