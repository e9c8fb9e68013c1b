// The fused depthwise-pointwise kernels against the fused multiply-add chain they promise: every
// row of their table that this processor runs, and the AVX-512 kernels' own code on 16 lanes in
// memory (so their forms are checked on any processor and under the sanitizers), over the edge
// shapes, activations, biases, row ranges and forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/depthwise_pointwise.h"
#include "recognizer/kernels/convolution/depthwise_pointwise_activation_test_util.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::depthwise_pointwise_lanes {
namespace {

// 16 lanes in memory with the AVX-512 instructions' results: one rounding per fused step, the
// maximum and minimum answering their second operand for a NaN, the AVX-512 form of the tanh
// GELU's last step.
struct Lanes {
  struct Vec {
    float f[16];
  };
  static constexpr size_t kWidth = 16;
  template <class F>
  static Vec Each(F f) {
    Vec r;
    for (int i = 0; i < 16; ++i) r.f[i] = f(i);
    return r;
  }
  static Vec Load(const float* p) {
    return Each([&](int i) { return p[i]; });
  }
  static void Store(float* p, Vec v) { std::memcpy(p, v.f, sizeof v.f); }
  static Vec Zero() { return Set1(0.0f); }
  static Vec Set1(float x) {
    return Each([&](int) { return x; });
  }
  static Vec Max(Vec a, Vec b) {
    return Each([&](int i) { return a.f[i] > b.f[i] ? a.f[i] : b.f[i]; });
  }
  static Vec Min(Vec a, Vec b) {
    return Each([&](int i) { return a.f[i] < b.f[i] ? a.f[i] : b.f[i]; });
  }
  static Vec Add(Vec a, Vec b) {
    return Each([&](int i) { return a.f[i] + b.f[i]; });
  }
  static Vec Sub(Vec a, Vec b) {
    return Each([&](int i) { return a.f[i] - b.f[i]; });
  }
  static Vec Mul(Vec a, Vec b) {
    return Each([&](int i) { return a.f[i] * b.f[i]; });
  }
  static Vec Div(Vec a, Vec b) {
    return Each([&](int i) { return a.f[i] / b.f[i]; });
  }
  static Vec Fma(Vec a, Vec b, Vec c) {
    return Each([&](int i) { return std::fma(a.f[i], b.f[i], c.f[i]); });
  }
  static Vec Abs(Vec a) {
    return Each([&](int i) { return std::fabs(a.f[i]); });
  }
  static Vec SignedOne(Vec a) {
    return Each([&](int i) { return std::copysign(1.0f, a.f[i]); });
  }
  static Vec ApproxGeluOut(Vec x, Vec t) {
    return Each([&](int i) { return x.f[i] * std::fma(0.5f, t.f[i], 0.5f); });
  }
  static Vec RoundNearest(Vec a) {
    return Each([&](int i) { return std::nearbyint(a.f[i]); });
  }
  static Vec Pow2(Vec k) {
    return Each([&](int i) {
      const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(k.f[i]) + 127) << 23;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    });
  }
};

// The GELU forms over these lanes first, then the kernels over both.
// clang-format off
#include "recognizer/kernels/elementwise/gelu_lanes.inc"
#include "recognizer/kernels/convolution/depthwise_pointwise_simd.inc"
// clang-format on

// The AVX-512 5x5 kernel in each of its eight forms, and as the switches choose.
template <bool kPack, bool kX32, bool kNamed>
void LanesForm(float* output, const float* input, const float* dw_weight, const float* dw_bias,
               const float* pw_weight, const float* pw_bias, int cin, int cout, int H, int W,
               int activation, bool, int row_begin, int row_end) {
  FusedRows5x5Eights(output, input, dw_weight, dw_bias, pw_weight, pw_bias, cin, cout, H, W,
                     activation, row_begin, row_end, {kPack, kX32, kNamed});
}
void LanesImage3x3(float* output, const float* input, const float* dw_weight, const float* dw_bias,
                   const float* pw_weight, const float* pw_bias, int cin, int cout, int H, int W,
                   int activation, bool gelu_approx, int, int) {
  FusedImage3x3Quads(output, input, dw_weight, dw_bias, pw_weight, pw_bias, cin, cout, H, W,
                     activation, gelu_approx);
}

bool Always() { return true; }

constexpr DepthwisePointwiseVariant kLanesRows[] = {
    {"Lanes5x5", Isa::kScalar, &Always, 5, &LanesForm<false, false, false>},
    {"Lanes5x5Packed", Isa::kScalar, &Always, 5, &LanesForm<true, false, false>},
    {"Lanes5x5X32", Isa::kScalar, &Always, 5, &LanesForm<false, true, false>},
    {"Lanes5x5Named", Isa::kScalar, &Always, 5, &LanesForm<false, false, true>},
    {"Lanes5x5PackedX32Named", Isa::kScalar, &Always, 5, &LanesForm<true, true, true>},
    {"Lanes5x5PackedNamed", Isa::kScalar, &Always, 5, &LanesForm<true, false, true>},
    {"Lanes5x5Switched", Isa::kScalar, &Always, 5, &FusedRows5x5Switched},
    {"Lanes3x3", Isa::kScalar, &Always, 3, &LanesImage3x3},
};

std::vector<const DepthwisePointwiseVariant*> AllRows() {
  std::vector<const DepthwisePointwiseVariant*> rows;
  for (const DepthwisePointwiseVariant& row : DepthwisePointwiseVariants()) rows.push_back(&row);
  for (const DepthwisePointwiseVariant& row : kLanesRows) rows.push_back(&row);
  return rows;
}

int LanesOf(const DepthwisePointwiseVariant& row) { return row.isa == Isa::kAvx2 ? 8 : 16; }

// The sum before the activation: the depthwise value from its bias over the taps inside the
// image, row by row, then the pointwise sum from its bias in ascending input channel, each term
// one fused multiply-add.
std::vector<float> Sums(const std::vector<float>& in, const std::vector<float>& wd, const float* bd,
                        const std::vector<float>& wp, const float* bp, int C, int M, int H, int W,
                        int k) {
  const int p = (k - 1) / 2;
  const size_t plane = static_cast<size_t>(H) * W;
  std::vector<float> d(C * plane), out(M * plane);
  for (int c = 0; c < C; ++c) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        float acc = bd != nullptr ? bd[c] : 0.0f;
        for (int ky = 0; ky < k; ++ky) {
          for (int kx = 0; kx < k; ++kx) {
            const int iy = y + ky - p, ix = x + kx - p;
            if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
            acc = std::fma(wd[(c * k + ky) * k + kx], in[c * plane + iy * W + ix], acc);
          }
        }
        d[c * plane + y * W + x] = acc;
      }
    }
  }
  for (int o = 0; o < M; ++o) {
    for (size_t s = 0; s < plane; ++s) {
      float acc = bp != nullptr ? bp[o] : 0.0f;
      for (int c = 0; c < C; ++c) acc = std::fma(wp[o * C + c], d[c * plane + s], acc);
      out[o * plane + s] = acc;
    }
  }
  return out;
}

struct Shape {
  int C, M, H, W;
};
// Below a vector wide, no interior row, one or two columns, a single-channel remainder only,
// blocks of four only, blocks of eight, 32-column steps and their tails.
constexpr Shape kShapes[] = {{1, 1, 1, 1},   {3, 3, 4, 9},  {2, 5, 6, 2},   {5, 12, 9, 17},
                             {4, 16, 7, 40}, {3, 8, 5, 1},  {6, 24, 6, 70}, {7, 13, 5, 37},
                             {2, 9, 3, 16},  {16, 4, 8, 33}};

class DepthwisePointwiseLanes : public ::testing::TestWithParam<const DepthwisePointwiseVariant*> {
 protected:
  const DepthwisePointwiseVariant& Row() const { return *GetParam(); }
};

// Every output equals the chain with its activation; GELU in whole vectors within the vector
// approximation's bound (the erfc fit and exp, scaled by |v| / 2, and the roundings), GELU in the
// scalar columns exactly the library's.
TEST_P(DepthwisePointwiseLanes, FollowsTheChain) {
  if (!Row().supported()) GTEST_SKIP() << "the processor lacks " << Row().name;
  const int k = Row().kernel;
  int seed = 0;
  for (const Shape& s : kShapes) {
    const size_t plane = static_cast<size_t>(s.H) * s.W;
    const auto in = KernelValues(s.C * plane, 50 + seed);
    const auto wd = KernelValues(static_cast<size_t>(s.C) * k * k, 51 + seed);
    const auto bd = KernelValues(s.C, 52 + seed);
    auto wp = KernelValues(static_cast<size_t>(s.M) * s.C, 53 + seed);
    const auto bp = KernelValues(s.M, 54 + seed);
    for (float& w : wp) w *= 3.0f;  // values past HardSwish's clamps and GELU's knee
    for (int activation = 0; activation <= 4; ++activation) {
      for (const bool tanh_gelu : {false, true}) {
        ++seed;
        const bool biases = seed % 3 != 0;
        const float* bdp = biases ? bd.data() : nullptr;
        const float* bpp = biases ? bp.data() : nullptr;
        std::vector<float> got(s.M * plane, 7.0f);
        Row().run(got.data(), in.data(), wd.data(), bdp, wp.data(), bpp, s.C, s.M, s.H, s.W,
                  activation, tanh_gelu, -5, -1);
        const auto sums = Sums(in, wd, bdp, wp, bpp, s.C, s.M, s.H, s.W, k);
        // Only the 3x3 kernel takes the tanh form.
        const bool tanh_form = tanh_gelu && k == 3;
        const int vector_end = s.W - s.W % LanesOf(Row());
        for (size_t i = 0; i < got.size(); ++i) {
          const float v = sums[i], want = FusedColumnActivation(v, activation, tanh_form);
          const int x = static_cast<int>(i % s.W);
          const std::string where = std::string(Row().name) + " C " + std::to_string(s.C) + " M " +
                                    std::to_string(s.M) + " H " + std::to_string(s.H) + " W " +
                                    std::to_string(s.W) + " activation " +
                                    std::to_string(activation) + " at " + std::to_string(i);
          if (activation == 3 && x < vector_end) {
            ASSERT_LE(std::fabs(got[i] - want), 1e-6f * std::fabs(v) + 1e-7f) << where;
          } else {
            ASSERT_TRUE(SameBits(std::vector<float>{got[i]}, std::vector<float>{want})) << where;
          }
        }
      }
    }
  }
}

// A range writes its rows and no other; ranges that cover the image give the whole image.
TEST_P(DepthwisePointwiseLanes, RowRanges) {
  if (!Row().supported()) GTEST_SKIP() << "the processor lacks " << Row().name;
  if (Row().kernel != 5) GTEST_SKIP() << Row().name << " computes whole images";
  const int C = 5, M = 16, H = 11, W = 37;
  const size_t plane = static_cast<size_t>(H) * W;
  const auto in = KernelValues(C * plane, 70), wd = KernelValues(C * 25, 71);
  const auto wp = KernelValues(M * C, 72), bp = KernelValues(M, 73);
  auto run = [&](std::vector<float>& out, int begin, int end) {
    Row().run(out.data(), in.data(), wd.data(), nullptr, wp.data(), bp.data(), C, M, H, W, 3, false,
              begin, end);
  };
  std::vector<float> whole(M * plane, 7.0f), pieces(M * plane, 7.0f), none(M * plane, 7.0f);
  run(whole, 0, H);
  run(pieces, 0, 4);
  for (int o = 0; o < M; ++o) {
    for (size_t s = 4 * W; s < plane; ++s) ASSERT_EQ(pieces[o * plane + s], 7.0f) << o;
  }
  run(pieces, 4, 5);
  run(pieces, 5, 99);
  EXPECT_TRUE(SameBits(pieces, whole));
  run(none, 6, 6);
  run(none, 9, 3);
  EXPECT_TRUE(SameBits(none, std::vector<float>(M * plane, 7.0f)));
}

// The forms change no value, GELU included.
TEST(DepthwisePointwiseForms, GiveTheSameBits) {
  for (const Shape& s : kShapes) {
    const size_t plane = static_cast<size_t>(s.H) * s.W;
    const auto in = KernelValues(s.C * plane, 80), wd = KernelValues(s.C * 25, 81);
    const auto wp = KernelValues(s.M * s.C, 82), bp = KernelValues(s.M, 83);
    std::vector<float> first;
    for (const DepthwisePointwiseVariant& row : kLanesRows) {
      if (row.kernel != 5) continue;
      std::vector<float> got(s.M * plane, 7.0f);
      row.run(got.data(), in.data(), wd.data(), nullptr, wp.data(), bp.data(), s.C, s.M, s.H, s.W,
              3, true, 0, -1);
      if (first.empty()) first = got;
      EXPECT_TRUE(SameBits(got, first)) << row.name << " M " << s.M << " W " << s.W;
    }
  }
}

// The switches choose the AVX-512 5x5 kernel's forms, each opt-in: on with its ENABLE switch and
// without its DISABLE one. The packed weights are read only where blocks are eight wide.
TEST(DepthwisePointwiseForms, FollowTheSwitches) {
  using namespace switches;
  const bool pack = SwitchOptIn(kEnableAvx512Dwpw5Pwpack, kDisableAvx512Dwpw5Pwpack);
  const bool x32 = SwitchOptIn(kEnableAvx512Dwpw5X32, kDisableAvx512Dwpw5X32);
  const bool named = SwitchOptIn(kEnableAvx512Dwpw5Named, kDisableAvx512Dwpw5Named);
  const char* kKernel = "Avx512DepthwisePointwiseConv5x5";
  for (const int M : {16, 12}) {
    const int C = 3, H = 6, W = 40;
    const auto in = KernelValues(C * H * W, 90), wd = KernelValues(C * 25, 91);
    const auto wp = KernelValues(M * C, 92);
    std::vector<float> got(M * H * W);
    VariantTrace trace;
    FusedRows5x5Switched(got.data(), in.data(), wd.data(), nullptr, wp.data(), nullptr, C, M, H, W,
                         0, false, 0, H);
    const std::vector<std::string> want = {x32 ? "depthwise 32 columns" : "depthwise 16 columns",
                                           pack && M % 8 == 0 ? "packed weights" : "weight rows",
                                           named ? "named accumulators" : "accumulator array"};
    EXPECT_EQ(trace.Of(kKernel), want) << "M " << M;
  }
}

// A call that writes nothing still packs; a declined one does nothing.
TEST(DepthwisePointwiseForms, PacksBeforeTheRangeTest) {
  const int C = 3, M = 16;
  const auto wp = KernelValues(M * C, 93), x = KernelValues(C * 4, 94);
  std::vector<float> out(M * 4, 7.0f);
  FusedRows5x5Eights(out.data(), x.data(), x.data(), nullptr, wp.data(), nullptr, C, M, 2, 2, 0, 1,
                     1, {true, false, false});
  const float* buffer = DepthwisePointwiseScratch(DepthwisePointwiseBuffer::kAvx512Packed, 1);
  for (int g = 0; g < M / 8; ++g) {
    for (int c = 0; c < C; ++c) {
      for (int b = 0; b < 8; ++b) {
        ASSERT_EQ(buffer[(g * C + c) * 8 + b], wp[(8 * g + b) * C + c])
            << g << " " << c << " " << b;
      }
    }
  }
  EXPECT_TRUE(SameBits(out, std::vector<float>(M * 4, 7.0f)));
}

INSTANTIATE_TEST_SUITE_P(Rows, DepthwisePointwiseLanes, ::testing::ValuesIn(AllRows()),
                         &RowName<DepthwisePointwiseVariant>);

}  // namespace
}  // namespace tavix::detail::kernels::depthwise_pointwise_lanes
