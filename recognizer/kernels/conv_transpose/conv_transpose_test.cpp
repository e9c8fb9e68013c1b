// Every row of the transposed-convolution table against its reference: the scalar row is the
// product-then-sum loop, the vector rows one fused multiply-add chain per output value from the
// bias, input channels in order, so both compare bit for bit whatever tile, mode, split or row
// range computed a value. The shapes cross the vector tails, the register/in-place line (planes of
// 65536 values), the one-channel row split (64 input rows) and the parallel threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels::conv_transpose_walk {
namespace {

using V = ConvTransposeVariant;
class ConvTransposeWalk : public VariantWalk<V> {};

struct Shape {
  int N, C, M, H, W;
};

// The reference of a row: out[oc][2y + dy][2x + dx] from the bias over the input channels in
// order, fused or product-then-sum, then the activation.
std::vector<float> Reference(bool fused, const std::vector<float>& in, const float* weight,
                             const float* bias, const Shape& s, int activation) {
  const size_t in_plane = static_cast<size_t>(s.H) * s.W, out_w = 2 * static_cast<size_t>(s.W);
  std::vector<float> out(4 * static_cast<size_t>(s.N) * s.M * in_plane);
  for (int n = 0; n < s.N; ++n) {
    for (int m = 0; m < s.M; ++m) {
      float* plane = out.data() + (static_cast<size_t>(n) * s.M + m) * 4 * in_plane;
      for (int y = 0; y < s.H; ++y) {
        for (int x = 0; x < s.W; ++x) {
          for (int t = 0; t < 4; ++t) {
            float acc = bias != nullptr ? bias[m] : 0.0f;
            for (int ic = 0; ic < s.C; ++ic) {
              const float v = in[(static_cast<size_t>(n) * s.C + ic) * in_plane + y * s.W + x];
              const float w = weight[(static_cast<size_t>(ic) * s.M + m) * 4 + t];
              if (fused) {
                acc = std::fma(v, w, acc);
              } else {
                const float p = v * w;
                acc = acc + p;
              }
            }
            float& o = plane[(2 * y + t / 2) * out_w + 2 * x + t % 2];
            o = activation == 1   ? (acc > 0.0f ? acc : 0.0f)
                : activation == 2 ? SigmoidOf(acc)
                                  : acc;
          }
        }
      }
    }
  }
  return out;
}

constexpr Shape kShapes[] = {
    {1, 1, 1, 1, 1},    {1, 3, 5, 7, 9},    {2, 16, 8, 17, 33},  {1, 4, 3, 5, 24},
    {1, 2, 2, 3, 15},   {3, 5, 6, 4, 16},   {1, 24, 24, 30, 40}, {1, 3, 1, 64, 256},
    {1, 3, 1, 63, 256}, {1, 2, 1, 64, 255}, {2, 3, 2, 64, 256},  {1, 1, 1, 1, 65536},
};

TEST_P(ConvTransposeWalk, EveryPathAgainstItsReference) {
  const bool fused = Row().isa != Isa::kScalar;
  for (const Shape& s : kShapes) {
    const size_t plane = static_cast<size_t>(s.H) * s.W;
    const auto in = KernelValues(s.N * s.C * plane, 1);
    const auto weight = KernelValues(static_cast<size_t>(s.C) * s.M * 4, 2);
    const auto bias = KernelValues(s.M, 3);
    for (int activation : {0, 1, 2, 7}) {
      std::vector<float> got(4 * s.N * s.M * plane, 9.0f);
      Row().conv_transpose2x2_batch(got.data(), in.data(), weight.data(), bias.data(), s.N, s.C,
                                    s.M, s.H, s.W, activation);
      const int act = activation == 7 ? 0 : activation;  // an unknown code is none
      EXPECT_TRUE(SameBits(got, Reference(fused, in, weight.data(), bias.data(), s, act)))
          << "batch N " << s.N << " C " << s.C << " M " << s.M << " H " << s.H << " W " << s.W
          << " act " << activation;
      const Shape one{1, s.C, s.M, s.H, s.W};
      got.assign(4 * s.M * plane, 9.0f);
      Row().conv_transpose2x2(got.data(), in.data(), weight.data(), nullptr, s.C, s.M, s.H, s.W,
                              activation);
      EXPECT_TRUE(SameBits(got, Reference(fused, in, weight.data(), nullptr, one, act)))
          << "one image C " << s.C << " M " << s.M << " H " << s.H << " W " << s.W;
    }
  }
}

// The 16-16-1 chain of the AVX-512 row is one pass with lane reductions and the vector sigmoid:
// within 1.3e-5 of the two layers (unless DIRUV_DISABLE_AVX512_CT_CHAIN); every other chain, with
// the per-channel affine step before the ReLU or without, is the two layers bit for bit (the
// affine step's product rounded before its sum, as the batch normalisation between the layers
// computes it).
TEST_P(ConvTransposeWalk, ChainIsTheTwoLayers) {
  const bool fused = Row().isa != Isa::kScalar;
  const bool one_pass =
      Row().isa == Isa::kAvx512 && !SwitchPresent(switches::kDisableAvx512CtChain);
  for (const Shape& s :
       {Shape{1, 16, 16, 5, 9}, Shape{1, 24, 24, 6, 17}, Shape{1, 3, 4, 1, 1},
        Shape{1, 16, 16, 1, 1}, Shape{1, 16, 16, 64, 64}, Shape{1, 24, 24, 30, 40}}) {
    for (int C2 : {1, 2}) {
      for (bool affine : {false, true}) {
        const size_t plane = static_cast<size_t>(s.H) * s.W;
        const auto in = KernelValues(s.C * plane, 4);
        const auto w1 = KernelValues(static_cast<size_t>(s.C) * s.M * 4, 5);
        const auto b1 = KernelValues(s.M, 6);
        const auto w2 = KernelValues(static_cast<size_t>(s.M) * C2 * 4, 7);
        const auto b2 = KernelValues(C2, 8);
        const auto scale = KernelValues(s.M, 9), shift = KernelValues(s.M, 10);
        std::vector<float> got(16 * C2 * plane, 9.0f);
        Row().conv_transpose2x2_chain(got.data(), in.data(), w1.data(), b1.data(),
                                      affine ? scale.data() : nullptr, shift.data(), w2.data(),
                                      b2.data(), s.C, s.M, C2, s.H, s.W);
        auto mid = Reference(fused, in, w1.data(), b1.data(), s, affine ? 0 : 1);
        if (affine) {
          for (size_t i = 0; i < mid.size(); ++i) {
            const size_t c = i / (4 * plane);
            const float product = mid[i] * scale[c];
            const float v = product + shift[c];
            mid[i] = v > 0.0f ? v : 0.0f;
          }
        }
        const auto want =
            Reference(fused, mid, w2.data(), b2.data(), Shape{1, s.M, C2, 2 * s.H, 2 * s.W}, 2);
        if (one_pass && !affine && s.C == 16 && s.M == 16 && C2 == 1) {
          for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], want[i], 1.3e-5f)
                << "one-pass chain " << s.H << "x" << s.W << " at " << i;
          }
        } else {
          EXPECT_TRUE(SameBits(got, want))
              << "chain C " << s.C << " M " << s.M << " C2 " << C2 << " affine " << affine;
        }
      }
    }
  }
}

TEST_P(ConvTransposeWalk, GuardsWriteNothing) {
  std::vector<float> out(16, 5.0f);
  const std::vector<float> in(4, 1.0f), w(16, 1.0f);
  Row().conv_transpose2x2_batch(out.data(), in.data(), w.data(), nullptr, 0, 1, 1, 1, 1, 0);
  Row().conv_transpose2x2_batch(out.data(), nullptr, w.data(), nullptr, 1, 1, 1, 1, 1, 0);
  Row().conv_transpose2x2_chain(out.data(), in.data(), w.data(), nullptr, nullptr, nullptr, nullptr,
                                nullptr, 1, 1, 1, 1, 1);
  Row().conv_transpose2x2_chain(out.data(), in.data(), w.data(), nullptr, nullptr, nullptr,
                                w.data(), nullptr, 1, 0, 1, 1, 1);
  EXPECT_EQ(out, std::vector<float>(16, 5.0f));
}

TAVIX_WALK_VARIANTS(ConvTransposeWalk, V, ConvTransposeVariants());

// The kernels themselves: a row range writes only its output rows (a negative or too large end
// means the last row), and the four-channel blocks leave their remainder to the general kernel.
struct KernelRow {
  const char* name;
  bool (*supported)();
  ConvTransposeAccKernel acc;
};
constexpr KernelRow kKernelRows[] = {{"avx2", &IsaSupportedAvx2, &Avx2ConvTranspose2x2Acc},
                                     {"avx512", &IsaSupportedAvx512, &Avx512ConvTranspose2x2Acc}};

TEST(ConvTransposeKernels, RowRangesWriteOnlyTheirRows) {
  const Shape s{1, 3, 2, 9, 21};
  const size_t plane = static_cast<size_t>(s.H) * s.W, out_w = 2 * static_cast<size_t>(s.W);
  const auto in = KernelValues(s.C * plane, 11);
  const auto weight = KernelValues(static_cast<size_t>(s.C) * s.M * 4, 12);
  const auto bias = KernelValues(s.M, 13);
  const auto full = Reference(true, in, weight.data(), bias.data(), s, 0);
  for (const KernelRow& k : kKernelRows) {
    if (!k.supported()) {
      std::printf("[  skipped ] this processor cannot run the %s kernels\n", k.name);
      continue;
    }
    for (const auto& [r0, r1] : {std::pair{2, 5}, std::pair{-3, 1}, std::pair{7, -1},
                                 std::pair{8, 100}, std::pair{4, 4}}) {
      std::vector<float> got(4 * s.M * plane, 9.0f);
      k.acc(got.data(), in.data(), weight.data(), bias.data(), 0, s.M, s.C, s.M, s.H, s.W, r0, r1);
      const int lo = r0 < 0 ? 0 : r0, hi = r1 < 0 || r1 > s.H ? s.H : r1;
      std::vector<float> want(got.size(), 9.0f);
      for (int m = 0; m < s.M; ++m) {
        for (size_t i = 2 * lo * out_w; i < 2 * hi * out_w; ++i) {
          want[m * 4 * plane + i] = full[m * 4 * plane + i];
        }
      }
      EXPECT_TRUE(SameBits(got, want)) << k.name << " rows " << r0 << ".." << r1;
    }
  }
}

TEST(ConvTransposeKernels, FourChannelBlocksWithARemainder) {
  if (!IsaSupportedAvx512()) GTEST_SKIP() << "this processor cannot run the avx512 kernels";
  for (const Shape& s : {Shape{1, 5, 6, 7, 19}, Shape{1, 2, 4, 3, 8}, Shape{1, 3, 3, 2, 2}}) {
    const size_t plane = static_cast<size_t>(s.H) * s.W;
    const auto in = KernelValues(s.C * plane, 21);
    const auto weight = KernelValues(static_cast<size_t>(s.C) * s.M * 4, 22);
    const auto bias = KernelValues(s.M, 23);
    std::vector<float> got(4 * s.M * plane, 9.0f);
    Avx512ConvTranspose2x2Tile4(got.data(), in.data(), weight.data(), bias.data(), 0, s.M, s.C, s.M,
                                s.H, s.W);
    EXPECT_TRUE(SameBits(got, Reference(true, in, weight.data(), bias.data(), s, 0)))
        << "M " << s.M;
  }
}

// The activation pass: ReLU, nothing for an unknown code, and the sigmoid through the vector
// kernel only when its opt-in switch asks (registrations of this program set them).
TEST(ConvTransposeKernels, ActivationTakesTheVectorSigmoidOnlyWhenAsked) {
  const bool avx512 = SwitchOptIn(switches::kEnableAvx512TransposeSigmoid,
                                  switches::kDisableAvx512TransposeSigmoid);
  const bool avx2 = SwitchOptIn(switches::kEnableAvx2Sigmoid, switches::kDisableAvx2Sigmoid);
  for (size_t n : {size_t{7}, size_t{15}, size_t{1000}}) {
    const auto in = KernelValues(n, 31);
    std::vector<float> got = in, want(n);
    ApplyTransposeActivation(got.data(), n, 2);
    if (avx512 && HasAvx512() && n >= 16) {
      SigmoidAvx512(want.data(), in.data(), n);
    } else if (avx2 && HasAvx2() && n >= 8) {
      SigmoidAvx2(want.data(), in.data(), n);
    } else {
      Sigmoid(want.data(), in.data(), n);
    }
    EXPECT_TRUE(SameBits(got, want)) << "n " << n;
    got = in;
    ApplyTransposeActivation(got.data(), n, 5);
    EXPECT_TRUE(SameBits(got, in));
    ApplyTransposeActivation(got.data(), n, 1);
    for (size_t i = 0; i < n; ++i) want[i] = in[i] > 0.0f ? in[i] : 0.0f;
    EXPECT_TRUE(SameBits(got, want));
  }
}

}  // namespace
}  // namespace tavix::detail::kernels::conv_transpose_walk
