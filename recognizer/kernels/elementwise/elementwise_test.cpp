// Every row of the element-wise table against the scalar row, over lengths that cross the
// vector widths, their tails and the split thresholds, with NaN, infinities and signed zeros.
#include "recognizer/kernels/elementwise/elementwise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "recognizer/kernels/elementwise/approx_gelu.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels::elementwise_walk {
namespace {

using V = ElementwiseVariant;
class ElementwiseWalk : public VariantWalk<V> {};

const V& Scalar() { return ElementwiseVariants().front(); }

constexpr size_t kLengths[] = {0, 1, 7, 8, 15, 16, 17, 33, 1000, 131072 + 5};
constexpr BinaryOp kOps[] = {BinaryOp::kAdd, BinaryOp::kSub, BinaryOp::kMul, BinaryOp::kDiv};

std::vector<float> Inputs(size_t n, uint32_t seed) {
  std::vector<float> v = KernelValues(n, seed);
  const float specials[] = {
      std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f,  std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), 30.0f, -30.0f};
  for (size_t i = 0; i < n && i < std::size(specials); ++i) v[i * 3 % n] = specials[i];
  return v;
}

using UnaryFn = void (*)(float*, const float*, size_t);

TEST_P(ElementwiseWalk, Activations) {
  for (UnaryFn V::*entry : {&V::relu, &V::sigmoid, &V::swish, &V::square}) {
    for (size_t n : kLengths) {
      const auto in = Inputs(n, 7);
      std::vector<float> got(n), want(n);
      (Row().*entry)(got.data(), in.data(), n);
      (Scalar().*entry)(want.data(), in.data(), n);
      EXPECT_TRUE(SameBits(got, want)) << "n " << n;
    }
  }
}

// The multiply-adds of scale and shift, hard sigmoid and hard swish: every row, lanes and tail
// alike, rounds the product before the sum, as the scalar row and the separate Mul and Add that
// the fused nodes stand for do.
float MulAdd(float x, float m, float a) {
  const float p = x * m;
  return p + a;
}

// The sweep of every vector tail, with the edge values in a vector lane and in the tail.
std::vector<float> EdgeInputs(size_t n) {
  std::vector<float> v = KernelValues(n, static_cast<uint32_t>(n) + 40);
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f,
                         -0.0f,
                         87.0f,
                         -87.0f,
                         100.0f,
                         -100.0f,
                         inf,
                         -inf,
                         -3.0f,
                         3.0f,
                         std::numeric_limits<float>::quiet_NaN()};
  for (size_t e = 0; e < std::size(edges) && n > 0; ++e) {
    v[e % n] = edges[e];          // from the first vector on
    v[n - 1 - e % n] = edges[e];  // and in the tail
  }
  return v;
}

constexpr size_t kTails[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 21, 31, 32, 33, 1000};

TEST_P(ElementwiseWalk, MultiplyAddsRoundTheProduct) {
  for (size_t n : kTails) {
    const auto in = EdgeInputs(n);
    std::vector<float> got(n), want(n), inplace = in;
    Row().scale_shift(got.data(), in.data(), n, 1.5f, -0.25f);
    for (size_t i = 0; i < n; ++i) want[i] = MulAdd(in[i], 1.5f, -0.25f);
    EXPECT_TRUE(SameBits(got, want)) << "scale shift n " << n;
    Row().scale_shift(inplace.data(), inplace.data(), n, 1.5f, -0.25f);
    EXPECT_TRUE(SameBits(inplace, want)) << "scale shift in place n " << n;

    Row().hard_sigmoid(got.data(), in.data(), n, 0.2f, 0.5f);
    for (size_t i = 0; i < n; ++i) {
      const float y = MulAdd(in[i], 0.2f, 0.5f);
      want[i] = y > 1.0f ? 1.0f : (y > 0.0f ? y : 0.0f);  // NaN gives 0
    }
    EXPECT_TRUE(SameBits(got, want)) << "hard sigmoid n " << n;

    Row().hard_swish(got.data(), in.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const float g = MulAdd(in[i], 0.1666666716337204f, 0.5f);
      want[i] = (g > 1.0f ? 1.0f : std::max(g, 0.0f)) * in[i];  // NaN stays NaN
    }
    EXPECT_TRUE(SameBits(got, want)) << "hard swish n " << n;
  }
  // The fixed points of hard swish.
  const std::vector<float> points = {-3.0f, 3.0f, 1.0f};
  std::vector<float> out(3);
  Row().hard_swish(out.data(), points.data(), 3);
  EXPECT_TRUE(
      SameBits(out, std::vector<float>{-0.0f, 3.0f, MulAdd(1.0f, 0.1666666716337204f, 0.5f)}));
}

TEST_P(ElementwiseWalk, ExactFormsOverEveryTail) {
  for (size_t n : kTails) {
    const auto a = EdgeInputs(n), b = KernelValues(n, 3);
    std::vector<float> got(n), want(n);
    for (UnaryFn V::*entry : {&V::relu, &V::square}) {
      (Row().*entry)(got.data(), a.data(), n);
      (Scalar().*entry)(want.data(), a.data(), n);
      EXPECT_TRUE(SameBits(got, want)) << "n " << n;
    }
    for (BinaryOp op : kOps) {
      Row().binary_elementwise(got.data(), a.data(), b.data(), n, op);
      Scalar().binary_elementwise(want.data(), a.data(), b.data(), n, op);
      EXPECT_TRUE(SameBits(got, want)) << "binary n " << n;
    }
    // Clip's bounds, NaN bounds included (they bound nothing), and the zeros of both signs.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> bounds[] = {{0.0f, 6.0f}, {-inf, 0.5f}, {-0.0f, 0.0f},
                                              {nan, 1.0f},  {-1.0f, nan}, {87.0f, 87.0f}};
    for (const auto& [lo, hi] : bounds) {
      std::vector<float> inplace = a;
      Row().clip(got.data(), a.data(), n, lo, hi);
      Scalar().clip(want.data(), a.data(), n, lo, hi);
      EXPECT_TRUE(SameBits(got, want)) << "clip n " << n << " [" << lo << ", " << hi << "]";
      Row().clip(inplace.data(), inplace.data(), n, lo, hi);
      EXPECT_TRUE(SameBits(inplace, want)) << "clip in place n " << n;
    }
  }
}

TEST(ClipScalar, KeepsNaNAndBoundsTheRest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {-7.0f, 2.0f, 9.0f, nan};
  std::vector<float> out(4);
  ClipScalar(out.data(), in.data(), 4, 0.0f, 6.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 2.0f);
  EXPECT_EQ(out[2], 6.0f);
  EXPECT_TRUE(std::isnan(out[3]));
}

// The row's own vector sigmoid kernel: whole vectors by the exp approximation, within 1e-6
// relative of the library exp (the polynomial's 1.2e-7 and a few roundings); the
// tail is the library exp itself. Beyond the clamp a vector lane gives about 1.6e-38 for -100
// where the tail gives 0.
UnaryFn VectorSigmoid(Isa isa) {
  if (isa == Isa::kAvx2) return &SigmoidAvx2;
  if (isa == Isa::kAvx512) return &SigmoidAvx512;
  return nullptr;
}

TEST_P(ElementwiseWalk, VectorSigmoidWithinItsBound) {
  const UnaryFn kernel = VectorSigmoid(Row().isa);
  if (kernel == nullptr) GTEST_SKIP() << "the scalar row has no vector sigmoid";
  const size_t width = Row().isa == Isa::kAvx512 ? 16 : 8;
  for (size_t n : kTails) {
    std::vector<float> in = EdgeInputs(n);
    for (size_t i = 0; i < n; i += 5) in[i] *= 12.0f;  // the polynomial's whole range of k
    std::vector<float> got(n), want(n);
    kernel(got.data(), in.data(), n);
    SigmoidScalar(want.data(), in.data(), n);
    const size_t vector_end = n - n % width;
    for (size_t i = 0; i < n; ++i) {
      const float x = in[i];
      if (i >= vector_end) {
        EXPECT_TRUE(SameBits(std::vector<float>{got[i]}, std::vector<float>{want[i]}))
            << "n " << n << " at " << i << " x " << x;
      } else if (std::isnan(x)) {
        EXPECT_TRUE(std::isnan(got[i])) << "n " << n << " at " << i;
      } else if (x < -87.0f) {
        EXPECT_GT(got[i], 0.0f) << x;
        EXPECT_LT(got[i], 2e-38f) << x;
      } else {
        EXPECT_LE(std::fabs(got[i] - want[i]), 1e-6f * want[i]) << "n " << n << " x " << x;
      }
    }
  }
}

// GELU by erf: the vector rows' whole vectors within 6e-7 |x| + 1e-7 of the library erf (the
// erfc fit's 1.2e-7 and the exp approximation's, each scaled by |x| / 2, and the roundings), their
// last partial vector and every value under DIRUV_DISABLE_EXACT_GELU_SIMD equal to it.
TEST_P(ElementwiseWalk, ExactGeluWithinItsBound) {
  const bool exact = Row().isa == Isa::kScalar || SwitchPresent(switches::kDisableExactGeluSimd);
  const size_t width = Row().isa == Isa::kAvx512 ? 16 : 8;
  std::vector<size_t> lengths(std::begin(kTails), std::end(kTails));
  lengths.insert(lengths.end(), {65535, 65536 + 5});  // one below the split, and split
  for (size_t n : lengths) {
    std::vector<float> in = EdgeInputs(n);
    for (size_t i = 0; i < n; i += 3) in[i] *= 8.0f;
    std::vector<float> got(n), want(n), inplace = in;
    Row().gelu(got.data(), in.data(), n, 0);
    Scalar().gelu(want.data(), in.data(), n, 0);
    Row().gelu(inplace.data(), inplace.data(), n, 7);  // the group plays no part here
    EXPECT_TRUE(SameBits(inplace, got)) << "in place n " << n;
    const size_t vector_end = exact ? 0 : n - n % width;
    for (size_t i = 0; i < n; ++i) {
      const float x = in[i];
      if (i >= vector_end) {
        EXPECT_TRUE(SameBits(std::vector<float>{got[i]}, std::vector<float>{want[i]}))
            << "n " << n << " at " << i << " x " << x;
      } else if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << "n " << n << " x " << x;
      } else if (got[i] != want[i]) {  // the infinities are equal
        EXPECT_LE(std::fabs(got[i] - want[i]), 6e-7f * std::fabs(x) + 1e-7f)
            << "n " << n << " x " << x;
      }
    }
  }
  std::vector<float> untouched(4, 2.0f);
  ExactGelu(nullptr, untouched.data(), 4);
  ExactGelu(untouched.data(), untouched.data(), 0);
  EXPECT_EQ(untouched, std::vector<float>(4, 2.0f));
}

// The tanh-form GELU kernels: each lane is the formula's single-rounding steps in order (written
// out here with std::fma and the vector minimum's and maximum's NaN rules), the tail its own fused
// form, so both compare bit for bit; and the rational tanh keeps the result within 0.02 |x| of
// the tanh-form GELU itself.
float ApproxGeluLane(float x, bool avx512) {
  const float c = (x * x) * x;
  const float v = std::fma(c, 0.044714998453855515f, x);
  const float u = v * 0.7978845834732056f;
  const float u2 = u * u;
  const float t = (u * (27.0f + u2)) / std::fma(u2, 9.0f, 27.0f);
  const float lo = t < 1.0f ? t : 1.0f;
  const float clamped = lo > -1.0f ? lo : -1.0f;
  return avx512 ? x * std::fma(0.5f, clamped, 0.5f) : std::fma(clamped, x, x) * 0.5f;
}

float ApproxGeluTailOf(float x) {
  const float u = std::fma(x * 0.035677406936883926f, x, 0.7978845834732056f) * x;
  const float u2 = u * u;
  const float t = (u * (27.0f + u2)) / std::fma(u2, 9.0f, 27.0f);
  return std::fma(x, t > 1.0f ? 1.0f : std::max(t, -1.0f), x) * 0.5f;
}

TEST_P(ElementwiseWalk, ApproxGeluFollowsItsFormula) {
  if (Row().isa == Isa::kScalar) GTEST_SKIP() << "the scalar row has no approximate GELU";
  const bool avx512 = Row().isa == Isa::kAvx512;
  const UnaryFn kernel = avx512 ? &ApproxGeluAvx512 : &ApproxGeluAvx2;
  const size_t width = avx512 ? 16 : 8;
  for (size_t n : kTails) {
    std::vector<float> in = EdgeInputs(n);
    for (size_t i = 0; i < n; i += 3) in[i] *= 4.0f;
    std::vector<float> got(n), inplace = in;
    kernel(got.data(), in.data(), n);
    kernel(inplace.data(), inplace.data(), n);
    EXPECT_TRUE(SameBits(inplace, got)) << "in place n " << n;
    const size_t vector_end = n - n % width;
    for (size_t i = 0; i < n; ++i) {
      const float x = in[i];
      const float want = i < vector_end ? ApproxGeluLane(x, avx512) : ApproxGeluTailOf(x);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i])) << "n " << n << " x " << x;
        continue;
      }
      EXPECT_TRUE(SameBits(std::vector<float>{got[i]}, std::vector<float>{want}))
          << "n " << n << " at " << i << " x " << x;
      if (std::isfinite(x) && std::fabs(x) < 50.0f) {
        const double tanh_form =
            0.5 * x * (1.0 + std::tanh(0.7978845608028654 * (x + 0.044715 * double(x) * x * x)));
        EXPECT_LE(std::fabs(got[i] - tanh_form), 0.02 * std::fabs(x) + 1e-6) << "x " << x;
      }
    }
  }
}

// y += a x over every tail: the scalar row rounds the product before the addition, the vector
// rows fuse them, in the tail too; in place on y.
TEST_P(ElementwiseWalk, AxpyOverEveryTail) {
  for (size_t n : kTails) {
    const std::vector<float> x = Inputs(n, 51), y0 = Inputs(n, 52);
    for (const float a : {0.75f, -3.0f, 0.0f}) {
      std::vector<float> got = y0, want = y0;
      Row().axpy(got.data(), x.data(), a, n);
      for (size_t i = 0; i < n; ++i) {
        if (Row().isa == Isa::kScalar) {
          const volatile float product = a * x[i];
          want[i] = y0[i] + product;
        } else {
          want[i] = std::fma(x[i], a, y0[i]);
        }
      }
      EXPECT_TRUE(SameBits(got, want)) << "n " << n << " a " << a;
    }
  }
}

// The fused channel kernel of the batch normalisation's GELU form: y = x scale + shift fused,
// then the tanh-form GELU of y exactly as ApproxGelu takes it, lanes and tail alike; in place too.
TEST_P(ElementwiseWalk, BatchNormGeluChannelFusesTheAffineStep) {
  if (Row().isa == Isa::kScalar) GTEST_SKIP() << "the scalar row has no approximate GELU";
  const bool avx512 = Row().isa == Isa::kAvx512;
  const auto channel = avx512 ? &BatchNormGeluChannelAvx512 : &BatchNormGeluChannelAvx2;
  const UnaryFn gelu = avx512 ? &ApproxGeluAvx512 : &ApproxGeluAvx2;
  for (size_t n : kTails) {
    std::vector<float> in = EdgeInputs(n);
    for (size_t i = 0; i < n; i += 3) in[i] *= 4.0f;
    const float scale = 1.25f, shift = -0.375f;
    std::vector<float> want(n), got(n), inplace = in;
    for (size_t i = 0; i < n; ++i) want[i] = std::fma(in[i], scale, shift);
    gelu(want.data(), want.data(), n);
    channel(got.data(), in.data(), n, scale, shift);
    channel(inplace.data(), inplace.data(), n, scale, shift);
    EXPECT_TRUE(SameBits(got, want)) << "n " << n;
    EXPECT_TRUE(SameBits(inplace, want)) << "in place n " << n;
  }
}

// The Sigmoid driver takes the vector kernel only when its opt-in switch asks (a registration
// of this program sets both), and only for ranges of at least a vector.
TEST_P(ElementwiseWalk, SigmoidDriverTakesTheKernelOnlyWhenAsked) {
  const bool avx512 = SwitchOptIn(switches::kEnableAvx512Sigmoid, switches::kDisableAvx512Sigmoid);
  const bool avx2 = SwitchOptIn(switches::kEnableAvx2Sigmoid, switches::kDisableAvx2Sigmoid);
  // The kernel a range of len values takes: AVX-512 from 16 values, else AVX2 from 8.
  auto kernel_for = [&](size_t len) -> UnaryFn {
    if (Row().isa == Isa::kAvx512 && avx512 && len >= 16) return &SigmoidAvx512;
    if (Row().isa != Isa::kScalar && avx2 && len >= 8) return &SigmoidAvx2;
    return &SigmoidScalar;
  };
  for (size_t n :
       {size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{1000}, size_t{131072 + 5}}) {
    const auto in = Inputs(n, 9);
    std::vector<float> got(n), want(n);
    Row().sigmoid(got.data(), in.data(), n);
    // From 131072 values on, blocks of 16384, the last one of 5 values.
    const size_t block = n >= 131072 ? 16384 : n;
    for (size_t at = 0; at < n; at += block) {
      const size_t len = std::min(block, n - at);
      kernel_for(len)(want.data() + at, in.data() + at, len);
    }
    EXPECT_TRUE(SameBits(got, want)) << "n " << n;
  }
}

TEST_P(ElementwiseWalk, BinaryForms) {
  for (BinaryOp op : kOps) {
    for (size_t n : kLengths) {
      const auto a = Inputs(n, 1), b = Inputs(n, 2);
      std::vector<float> got(n), want(n);
      Row().binary_elementwise(got.data(), a.data(), b.data(), n, op);
      Scalar().binary_elementwise(want.data(), a.data(), b.data(), n, op);
      EXPECT_TRUE(SameBits(got, want)) << "elementwise n " << n;
      for (bool swapped : {false, true}) {
        Row().binary_scalar(got.data(), a.data(), n, 0.75f, op, swapped);
        Scalar().binary_scalar(want.data(), a.data(), n, 0.75f, op, swapped);
        EXPECT_TRUE(SameBits(got, want)) << "scalar n " << n;
      }
      // b holds one value per run of 5 of a.
      const auto b_runs = Inputs(n / 5 + 1, 3);
      Row().binary_broadcast(got.data(), a.data(), b_runs.data(), n, 1, 5, op);
      Scalar().binary_broadcast(want.data(), a.data(), b_runs.data(), n, 1, 5, op);
      EXPECT_TRUE(SameBits(got, want)) << "broadcast n " << n;

      got = a;
      want = a;
      Row().binary_inplace(got.data(), b.data(), n, op);
      Scalar().binary_inplace(want.data(), b.data(), n, op);
      EXPECT_TRUE(SameBits(got, want)) << "in place n " << n;
      for (size_t run : {size_t{1}, size_t{16}, size_t{1000}}) {
        got = a;
        want = a;
        const auto per_run = Inputs(7, 4);
        Row().binary_broadcast_right_inplace(got.data(), per_run.data(), n, run, 7, op);
        Scalar().binary_broadcast_right_inplace(want.data(), per_run.data(), n, run, 7, op);
        EXPECT_TRUE(SameBits(got, want)) << "right in place n " << n << " run " << run;
      }
    }
  }
}

TEST_P(ElementwiseWalk, NarrowInt64ToInt32) {
  for (size_t n : kLengths) {
    std::vector<int64_t> in(n);
    std::vector<int32_t> got(n), want(n);
    for (size_t i = 0; i < n; ++i) {
      in[i] = static_cast<int64_t>(i * 0x9E3779B97F4A7C15u);
      want[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(in[i])));
    }
    Row().narrow_int64_to_int32(got.data(), in.data(), static_cast<int>(n));
    EXPECT_EQ(got, want) << "n " << n;
  }
  const std::vector<int64_t> edges = {0x100000005, -1, INT64_MIN, 0x7FFFFFFF80000000};
  std::vector<int32_t> got(edges.size());
  Row().narrow_int64_to_int32(got.data(), edges.data(), static_cast<int>(edges.size()));
  EXPECT_EQ(got, (std::vector<int32_t>{5, -1, 0, INT32_MIN}));
  // The gather's view: 32-bit values at an odd 4-byte offset, every second one kept, the last
  // one ending the buffer (nothing after it is read).
  std::vector<int32_t> words = {9, 1, 2, 3, 4, 5};
  std::vector<int32_t> every_second(3);
  Row().narrow_int64_to_int32(every_second.data(),
                              reinterpret_cast<const int64_t*>(words.data() + 1), 3);
  EXPECT_EQ(every_second, (std::vector<int32_t>{1, 3, 5}));
  Row().narrow_int64_to_int32(nullptr, edges.data(), 1);  // nothing, no crash
}

// The tanh form runs only with DIRUV_APPROX_GELU, a group of 262,144 values or more and a vector
// row (its registrations set the switches); otherwise the exact form, whatever the group.
TEST(DriversGelu, TanhFormOnlyForLargeSwitchedGroups) {
  const ElementwiseVariant& row = ChosenElementwiseVariant();
  const bool approx = SwitchPresent(switches::kApproxGelu) &&
                      !SwitchPresent(switches::kDisableApproxGeluSimd) && row.isa != Isa::kScalar;
  EXPECT_EQ(ApproxGeluEnabled(262144), approx);
  EXPECT_FALSE(ApproxGeluEnabled(262143));
  const size_t n = 2 * 262144;
  auto in = KernelValues(n, 30);
  for (float& v : in) v *= 4.0f;
  std::vector<float> exact(n), tanh_form(n), got(n);
  ExactGelu(exact.data(), in.data(), n);
  for (size_t i = 0; i < n; i += 4099) {  // ExactGelu never takes the tanh form
    ASSERT_LE(std::fabs(exact[i] - GeluOf(in[i])), 6e-7f * std::fabs(in[i]) + 1e-7f) << i;
  }
  if (row.isa == Isa::kAvx512) {
    ApproxGeluAvx512(tanh_form.data(), in.data(), n);
  } else if (row.isa == Isa::kAvx2) {
    ApproxGeluAvx2(tanh_form.data(), in.data(), n);
  }
  struct Case {
    size_t group;
    bool large;
  };
  // 0 and a group not dividing n count as n.
  for (const Case c : {Case{262144, true}, Case{0, true}, Case{262145, true}, Case{131072, false},
                       Case{n + 1, true}}) {
    Gelu(got.data(), in.data(), n, c.group);
    EXPECT_TRUE(SameBits(got, approx && c.large ? tanh_form : exact)) << "group " << c.group;
  }
  std::vector<float> small(1000), small_exact(1000);
  ExactGelu(small_exact.data(), in.data(), small.size());
  Gelu(small.data(), in.data(), small.size(), 0);
  EXPECT_TRUE(SameBits(small, small_exact));
}

TAVIX_WALK_VARIANTS(ElementwiseWalk, V, ElementwiseVariants());

}  // namespace
}  // namespace tavix::detail::kernels::elementwise_walk
