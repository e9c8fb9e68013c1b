/*
 * Tests the fused stem through its public entry, so they exercise whichever row is chosen on the
 * machine that runs them. A small fixture holds constant weights and biases of matching sizes. One
 * test checks how far the output reaches, the other that bad arguments leave it alone; neither
 * compares the computed values with a reference.
 */
#include "recognizer/kernels/convolution/max_pool_concat_conv.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::detail::kernels {
namespace {

struct Stem {
  // The counts must be declared before the vectors, whose initializers read them in declaration
  // order.
  int c1 = 8, c2a = 4, c2b = 8, c3 = 16;
  // 27 is 3 input channels times a 3x3 kernel.
  std::vector<float> w1 = std::vector<float>(size_t(c1) * 27, 0.01f),
                     b1 = std::vector<float>(c1, 0.1f);
  std::vector<float> w2a = std::vector<float>(size_t(c2a) * c1 * 4, 0.02f),
                     b2a = std::vector<float>(c2a, 0.0f);
  std::vector<float> w2b = std::vector<float>(size_t(c2b) * c2a * 4, -0.03f),
                     b2b = std::vector<float>(c2b, 0.2f);
  // The last convolution sees c1 + c2b = 16 channels, the pooled stem and the second branch
  // output.
  std::vector<float> w3 = std::vector<float>(size_t(c3) * (c1 + c2b) * 9, 0.05f),
                     b3 = std::vector<float>(c3, -0.1f);

  void Run(float* out, const float* in, int h, int w, bool relu = true) const {
    MaxPoolConcatConv2d(out, in, w1.data(), b1.data(), c1, w2a.data(), b2a.data(), c2a, w2b.data(),
                        b2b.data(), c2b, w3.data(), b3.data(), c3, h, w, relu, relu);
  }
};

// The output is final_ch x ((h - 1) / 4 + 1) x ((w - 1) / 4 + 1): every value of it is written
// (no sum of these small weights reaches the fill value) and nothing after it.
TEST(MaxPoolConcatConv2d, WritesExactlyItsOutput) {
  const Stem s;
  for (auto [h, w] :
       {std::pair{641, 641}, std::pair{640, 640}, std::pair{17, 33}, std::pair{1, 1}}) {
    // For 17x33 this is 16 * 5 * 9 = 720 values, and for 1x1 it is 16.
    const size_t want = size_t(s.c3) * ((h - 1) / 4 + 1) * ((w - 1) / 4 + 1);
    const std::vector<float> in(size_t(3) * h * w, 1.0f);
    // The 64 extra floats are a guard zone that shows a write past the end.
    std::vector<float> out(want + 64, 12345.0f);
    s.Run(out.data(), in.data(), h, w, false);
    for (size_t i = 0; i < want; ++i) ASSERT_NE(out[i], 12345.0f) << h << "x" << w << " at " << i;
    for (size_t i = want; i < out.size(); ++i) ASSERT_EQ(out[i], 12345.0f) << h << "x" << w;
  }
}

TEST(MaxPoolConcatConv2d, NullPointersAndEmptySizesWriteNothing) {
  const Stem s;
  const std::vector<float> in(3 * 32 * 32, 1.0f);
  // Exactly the output of a 32x32 input, since 31 / 4 + 1 = 8.
  std::vector<float> out(16 * 8 * 8, 7.0f);
  const std::vector<float> untouched = out;
  // Only the first branch's bias is null here; everything else is valid, so that check alone must
  // stop the call.
  MaxPoolConcatConv2d(out.data(), in.data(), s.w1.data(), s.b1.data(), s.c1, s.w2a.data(), nullptr,
                      s.c2a, s.w2b.data(), s.b2b.data(), s.c2b, s.w3.data(), s.b3.data(), s.c3, 32,
                      32, true, true);
  EXPECT_EQ(out, untouched);
  // Now the pointers are all valid and only the second branch's channel count is 0.
  MaxPoolConcatConv2d(out.data(), in.data(), s.w1.data(), s.b1.data(), s.c1, s.w2a.data(),
                      s.b2a.data(), s.c2a, s.w2b.data(), s.b2b.data(), 0, s.w3.data(), s.b3.data(),
                      s.c3, 32, 32, true, true);
  EXPECT_EQ(out, untouched);
  s.Run(out.data(), in.data(), 0, 32);
  EXPECT_EQ(out, untouched);
  // With no output to compare, this passes if the call returns without touching the null pointer.
  s.Run(nullptr, in.data(), 32, 32);
}

}  // namespace
}  // namespace tavix::detail::kernels
