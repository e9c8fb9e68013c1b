/*
 * Checks each sampler of the table against a scalar oracle that repeats its arithmetic. The oracle
 * limits a position, forms the weights in the fused or the separate form, and blends sixteen taps
 * per channel. A parameterised fixture supplies the table row under test and tells which form it
 * uses. One test compares many random and extreme positions, the other pins down results that can
 * be stated without an oracle.
 */
#include "recognizer/imgops/bicubic_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail {
namespace {

// Scalar transcriptions of the two weight forms: `fused` is the vector sampler's own arithmetic
// (bit-exact oracle), otherwise the portable sampler's, which may differ by one step.
struct Weights {
  float w[4];
};

// Both forms describe the same cubic but round at different places. The test demands equal bytes,
// so a change to the order of operations or the fused steps of a sampler has to be repeated in its
// branch here.
Weights AxisWeights(float f, bool fused) {
  const float s = 1.0f - f;
  Weights out;
  if (fused) {
    const float u = (s * s) * f, v = f * f, w = s * v;
    out.w[0] = u * -0.75f;
    out.w[1] = std::fma(v, std::fma(f, 1.25f, -2.25f), 1.0f);
    // The double negation mirrors the vector code's negated multiply-add: -u * -0.75 is added to 1
    // with a single rounding, then the subtraction of w[1] rounds on its own.
    out.w[2] = std::fma(-w, -0.75f, (std::fma(-u, -0.75f, 1.0f) - out.w[1]));
    out.w[3] = w * -0.75f;
  } else {
    out.w[1] = std::fma(f * f, std::fma(1.25f, f, -2.25f), 1.0f);
    out.w[3] = ((s * f) * f) * -0.75f;
    out.w[0] = ((s * s) * f) * -0.75f;
    out.w[2] = ((1.0f - out.w[0]) - out.w[1]) - out.w[3];
  }
  return out;
}

float Limit(float p, int32_t side) {
  const float m = static_cast<float>(std::max(side, 16));
  // NaN needs its own test, because std::max(p, -m) returns p when the comparison is false and
  // would pass the NaN on to the integer cast.
  if (std::isnan(p)) return -m;
  return std::min(std::max(p, -m), 2.0f * m);
}

void Oracle(const RgbView& v, float x, float y, bool fused, uint8_t* out) {
  const float px = Limit(x, v.width), py = Limit(y, v.height);
  const float fx = std::floor(px), fy = std::floor(py);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const Weights wx = AxisWeights(px - fx, fused), wy = AxisWeights(py - fy, fused);
  auto col = [&](int k) { return std::clamp(ix + k - 1, 0, v.width - 1); };
  auto row = [&](int k) { return std::clamp(iy + k - 1, 0, v.height - 1); };
  for (int c = 0; c < 3; ++c) {
    float z = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const uint8_t* r = v.data + row(k) * v.stride + c;
      float acc = wx.w[0] * r[3 * col(0)];
      // Taps are added from left to right with one rounding each, as in both samplers; another
      // order could change the last bit and, at a tie, the byte.
      for (int j = 1; j < 4; ++j) acc = std::fma(wx.w[j], static_cast<float>(r[3 * col(j)]), acc);
      z = std::fma(acc, wy.w[k], z);
    }
    const float q = std::nearbyint(z);
    out[c] = static_cast<uint8_t>(q >= 255.0f ? 255 : (q < 0.0f ? 0 : static_cast<int>(q)));
  }
}

// Every row of the samplers' table; a row the processor cannot run is skipped, named.
class BicubicSampler : public kernels::VariantWalk<BicubicVariant> {
 protected:
  // The vector rows compute the fused weight form, the portable row the separate one.
  bool Fused() const { return Row().isa != kernels::Isa::kScalar; }
};

std::vector<uint8_t> RandomImage(int w, int h, int64_t stride, uint32_t seed) {
  std::mt19937 rng(seed);
  // Padding bytes are random too, so a sampler that ignored the stride would read wrong pixels and
  // not harmless zeros.
  std::vector<uint8_t> pixels(static_cast<size_t>(stride * h));
  for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng() & 0xFF);
  return pixels;
}

TEST_P(BicubicSampler, MatchesItsArithmeticAndThePortableFormWithinOneStep) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Size {
    int w, h;
    // 1 x 1 puts all taps on one pixel, strides 16 and 64 leave padding after 15 and 60 bytes of
    // pixels, and 37 x 29 is tightly packed.
    int64_t stride;
  } sizes[] = {{1, 1, 3}, {5, 3, 16}, {37, 29, 37 * 3}, {20, 40, 64}};
  std::mt19937 rng(7);
  for (const Size& size : sizes) {
    std::vector<uint8_t> pixels = RandomImage(size.w, size.h, size.stride, size.w);
    RgbView view{pixels.data(), size.w, size.h, size.stride};
    std::vector<float> xs, ys;
    // Three sides either way goes past the limits for the larger sizes: at width 37 positions
    // reach -111..111 while the limits are -37 and 74.
    std::uniform_real_distribution<float> ux(-3.0f * size.w, 3.0f * size.w);
    std::uniform_real_distribution<float> uy(-3.0f * size.h, 3.0f * size.h);
    for (int i = 0; i < 500; ++i) xs.push_back(ux(rng)), ys.push_back(uy(rng));
    // Each odd value is tried on x alone, on y alone and on both, so that a fault in one axis
    // cannot hide behind the other.
    for (float odd : {inf, -inf, nan, 1e9f, -1e9f, 0.0f, 0.5f}) {
      xs.push_back(odd), ys.push_back(1.25f);
      xs.push_back(2.5f), ys.push_back(odd);
      xs.push_back(odd), ys.push_back(odd);
    }
    const int n = static_cast<int>(xs.size());
    std::vector<uint8_t> got(3 * n);
    Row().sample(view, xs.data(), ys.data(), n, got.data());
    for (int i = 0; i < n; ++i) {
      uint8_t exact[3], portable[3];
      Oracle(view, xs[i], ys[i], Fused(), exact);
      Oracle(view, xs[i], ys[i], false, portable);
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(got[3 * i + c], exact[c])
            << size.w << "x" << size.h << " at " << xs[i] << "," << ys[i];
        ASSERT_LE(std::abs(got[3 * i + c] - portable[c]), 1) << xs[i] << "," << ys[i];
      }
    }
  }
}

TEST_P(BicubicSampler, EdgeCases) {
  std::vector<uint8_t> pixels = RandomImage(6, 4, 18, 3);
  RgbView view{pixels.data(), 6, 4, 18};
  // Integer positions reproduce the pixels.
  std::vector<float> xs, ys;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x)
      xs.push_back(static_cast<float>(x)), ys.push_back(static_cast<float>(y));
  }
  std::vector<uint8_t> got(3 * xs.size());
  Row().sample(view, xs.data(), ys.data(), static_cast<int>(xs.size()), got.data());
  // At a whole position the fraction is 0 and the weights are 0, 1, 0, 0. The stride of 18 equals
  // 6 * 3, so there is no padding and the whole buffers can be compared.
  EXPECT_EQ(got, pixels);

  // Far to the right samples the last column only.
  float far_x[1] = {1e9f}, row_y[1] = {2.0f};
  uint8_t far[3];
  Row().sample(view, far_x, row_y, 1, far);
  // 1e9 is limited to 32, whose taps 31..34 all clamp to column 5; row 2 then starts at byte 36
  // and the pixel at byte 51.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(far[c], pixels[2 * 18 + 5 * 3 + c]);

  // A 1 x 1 image yields its pixel everywhere.
  const uint8_t one[3] = {9, 130, 250};
  RgbView single{one, 1, 1, 3};
  float sx[3] = {-5.5f, 0.3f, 77.0f}, sy[3] = {0.7f, -100.0f, 3.1f};
  uint8_t out[9];
  Row().sample(single, sx, sy, 3, out);
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * i + c], one[c]);
  }

  // Eleven positions write 33 bytes and nothing beyond; n <= 0 writes nothing.
  std::vector<float> xs11(11, 1.5f), ys11(11, 1.5f);
  std::vector<uint8_t> buf(40, 0xEE);
  Row().sample(view, xs11.data(), ys11.data(), 11, buf.data());
  for (size_t i = 33; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << i;
  std::vector<uint8_t> untouched(6, 0xEE);
  Row().sample(view, xs11.data(), ys11.data(), 0, untouched.data());
  Row().sample(view, xs11.data(), ys11.data(), -4, untouched.data());
  EXPECT_EQ(untouched, std::vector<uint8_t>(6, 0xEE));
}

TAVIX_WALK_VARIANTS(BicubicSampler, BicubicVariant, BicubicVariants());

}  // namespace
}  // namespace tavix::detail
