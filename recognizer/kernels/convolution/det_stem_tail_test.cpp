// The detector stem's fused tail against its three steps run through the same instruction set's
// drivers (two 2x2 convolutions with ReLU, the 2x2 maximum, the 3x3 stride-2 convolution of the
// concatenation): the fused kernels keep every sum's order, so they agree bit for bit, on whole
// images and on ranges of output rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/vector_only_convolutions.h"
#include "recognizer/kernels/pooling/pooling_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

struct StemWeights {
  std::vector<float> w2a = KernelValues(8 * 16 * 4, 31), b2a = KernelValues(8, 32);
  std::vector<float> w2b = KernelValues(16 * 8 * 4, 33), b2b = KernelValues(16, 34);
  std::vector<float> w3 = KernelValues(16 * 32 * 9, 35), b3 = KernelValues(16, 36);
};

const PoolingVariant& PoolingRowOf(Isa isa) {
  for (const PoolingVariant& row : PoolingVariants()) {
    if (row.isa == isa) return row;
  }
  return PoolingVariants().front();
}

// The three steps through the row's drivers.
std::vector<float> ThreeSteps(const ConvolutionVariant& row, const std::vector<float>& in,
                              const StemWeights& w, const float* b3, int H, int W, bool relu) {
  const size_t plane = static_cast<size_t>(H) * W;
  const int OH = (H - 1) / 2 + 1, OW = (W - 1) / 2 + 1;
  std::vector<float> a(8 * plane), b(16 * plane), p(16 * plane);
  std::vector<float> y(static_cast<size_t>(16) * OH * OW);
  row.conv2d(a.data(), in.data(), w.w2a.data(), w.b2a.data(), 16, 8, H, W, H, W, 2, 2, 1, 1, 0, 0,
             true);
  row.conv2d(b.data(), a.data(), w.w2b.data(), w.b2b.data(), 8, 16, H, W, H, W, 2, 2, 1, 1, 0, 0,
             true);
  PoolingRowOf(row.isa).max_pool2x2_same(p.data(), in.data(), 16, H, W);
  const float* inputs[] = {p.data(), b.data()};
  const int channels[] = {16, 16};
  row.concat_channel_conv2d(y.data(), inputs, channels, 2, w.w3.data(), b3, 16, H, W, OH, OW, 3, 3,
                            2, 2, 1, 1, relu);
  return y;
}

struct Side {
  int H, W;
};
// The smallest taken, odd sides (the last output row reads the padding below), a width past the
// last whole vector of either set, and two squares.
constexpr Side kSides[] = {{512, 64}, {513, 65}, {513, 79}, {640, 640}, {641, 641}};

TEST(DetStemTail, TheDriverEqualsTheThreeSteps) {
  const StemWeights w;
  const ConvolutionVariant& row = ChosenConvolutionVariant();
  for (const Side s : kSides) {
    const auto in = KernelValues(static_cast<size_t>(16) * s.H * s.W, s.H + s.W);
    const size_t out_size = static_cast<size_t>(16) * ((s.H - 1) / 2 + 1) * ((s.W - 1) / 2 + 1);
    for (bool relu : {false, true}) {
      std::vector<float> got(out_size, -7.0f);
      VariantTrace trace;
      const bool taken =
          DetStemTail(got.data(), in.data(), w.w2a.data(), w.b2a.data(), w.w2b.data(), w.b2b.data(),
                      w.w3.data(), w.b3.data(), s.H, s.W, relu);
      if (row.isa == Isa::kScalar) {
        EXPECT_FALSE(taken) << "no scalar form";
        EXPECT_EQ(got, std::vector<float>(out_size, -7.0f));
        EXPECT_EQ(trace.Of("DetStemTail"), std::vector<std::string>{"declined"});
        continue;
      }
      ASSERT_TRUE(taken) << s.H << "x" << s.W;
      EXPECT_EQ(trace.Of("DetStemTail"), std::vector<std::string>{row.name});
      const auto want = ThreeSteps(row, in, w, w.b3.data(), s.H, s.W, relu);
      EXPECT_TRUE(SameBits(got, want)) << s.H << "x" << s.W << " relu " << relu;
    }
  }
}

TEST(DetStemTail, DeclinesSmallInputsAndTakesANullBiasAsZero) {
  const StemWeights w;
  for (const Side s : {Side{511, 64}, Side{512, 63}}) {
    const auto in = KernelValues(static_cast<size_t>(16) * s.H * s.W, 3);
    std::vector<float> out(static_cast<size_t>(16) * 256 * 32 + 64, -7.0f);
    EXPECT_FALSE(DetStemTail(out.data(), in.data(), w.w2a.data(), w.b2a.data(), w.w2b.data(),
                             w.b2b.data(), w.w3.data(), w.b3.data(), s.H, s.W, true));
    EXPECT_EQ(out, std::vector<float>(out.size(), -7.0f)) << s.H << "x" << s.W;
  }
  const auto in = KernelValues(static_cast<size_t>(16) * 512 * 64, 4);
  EXPECT_FALSE(DetStemTail(nullptr, in.data(), w.w2a.data(), w.b2a.data(), w.w2b.data(),
                           w.b2b.data(), w.w3.data(), w.b3.data(), 512, 64, true));
  if (ChosenConvolutionVariant().isa == Isa::kScalar) return;
  const std::vector<float> zero(16, 0.0f);
  std::vector<float> with_null(16 * 256 * 32), with_zero(with_null.size());
  ASSERT_TRUE(DetStemTail(with_null.data(), in.data(), w.w2a.data(), w.b2a.data(), w.w2b.data(),
                          w.b2b.data(), w.w3.data(), nullptr, 512, 64, false));
  ASSERT_TRUE(DetStemTail(with_zero.data(), in.data(), w.w2a.data(), w.b2a.data(), w.w2b.data(),
                          w.b2b.data(), w.w3.data(), zero.data(), 512, 64, false));
  EXPECT_TRUE(SameBits(with_null, with_zero));
}

// Each kernel where this processor runs it, on ranges as the pool hands them out: whole, odd
// lengths (the last pair a single row), the first and the last row alone. Only the range's rows
// change.
TEST(DetStemTail, EachKernelOnRangesOfRows) {
  struct Kernel {
    Isa isa;
    void (*rows)(float*, const float*, const float*, const float*, const float*, const float*,
                 const float*, const float*, int, int, int, int, int, int, bool);
  };
  const StemWeights w;
  const int H = 513, W = 79, OH = 257, OW = 40;
  const auto in = KernelValues(static_cast<size_t>(16) * H * W, 8);
  for (const Kernel k :
       {Kernel{Isa::kAvx2, &Avx2DetStemTail}, Kernel{Isa::kAvx512, &Avx512DetStemTail}}) {
    const ConvolutionVariant& row =
        k.isa == Isa::kAvx2 ? ConvolutionAvx2Row() : ConvolutionAvx512Row();
    if (!row.supported()) {
      std::printf("[  skipped ] this processor cannot run the %s row\n", row.name);
      continue;
    }
    const auto want = ThreeSteps(row, in, w, w.b3.data(), H, W, true);
    for (const auto& [begin, end] : {std::pair{0, OH}, std::pair{3, 8}, std::pair{0, 1},
                                     std::pair{OH - 1, OH}, std::pair{100, 131}}) {
      std::vector<float> got(want.size(), -7.0f);
      k.rows(got.data(), in.data(), w.w2a.data(), w.b2a.data(), w.w2b.data(), w.b2b.data(),
             w.w3.data(), w.b3.data(), H, W, OH, OW, begin, end, true);
      std::vector<float> expected(want.size(), -7.0f);
      for (int c = 0; c < 16; ++c) {
        for (int r = begin; r < end; ++r) {
          for (int x = 0; x < OW; ++x) {
            const size_t i = (static_cast<size_t>(c) * OH + r) * OW + x;
            expected[i] = want[i];
          }
        }
      }
      EXPECT_TRUE(SameBits(got, expected)) << row.name << " rows " << begin << ".." << end;
    }
  }
}

}  // namespace
}  // namespace tavix::detail::kernels
