/*
 * Samples an RGB image at float positions, one position at a time, and picks the sampler the
 * process uses. Each coordinate is limited, then split into a whole pixel and a fraction, and the
 * fraction gives four weights per axis. Four rows are blended horizontally and their results
 * vertically, once per channel. A table pairs this portable routine with the AVX2 one, and the
 * selector returns one entry of it.
 */
#include "recognizer/imgops/bicubic_sampler.h"

#include <algorithm>
#include <cmath>

namespace tavix::detail {
namespace {

// Clamp to [lo, hi]; NaN goes to lo explicitly, since floor-to-int of it is undefined.
float ClampCoord(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

struct CubicWeights {
  float w[4];
};

CubicWeights Weights(float t) {
  CubicWeights c;
  c.w[1] = std::fma(t * t, std::fma(1.25f, t, -2.25f), 1.0f);
  c.w[3] = ((1.0f - t) * t * t) * -0.75f;
  c.w[0] = ((1.0f - t) * (1.0f - t) * t) * -0.75f;
  // Taken as the remainder, so the four weights add up to one within rounding and a flat area
  // keeps its colour. For t = 0.5 they are -0.09375, 0.59375, 0.59375, -0.09375.
  c.w[2] = ((1.0f - c.w[0]) - c.w[1]) - c.w[3];
  return c;
}

constexpr BicubicVariant kSamplers[] = {
    {"portable", kernels::Isa::kScalar, &kernels::IsaSupportedScalar, &SampleBicubicRow},
    {"avx2", kernels::Isa::kAvx2, &kernels::IsaSupportedAvx2, &sample_bicubic_rgb_avx2},
};

}  // namespace

void SampleBicubicRow(const RgbView& src, const float* xs, const float* ys, int count,
                      uint8_t* out) {
  const float bw = float(std::max(src.width, 16)), bh = float(std::max(src.height, 16));
  for (int i = 0; i < count; ++i) {
    const float x = ClampCoord(xs[i], -bw, 2.0f * bw);
    const float y = ClampCoord(ys[i], -bh, 2.0f * bh);
    const float lf = std::floor(x), mf = std::floor(y);
    const int l = int(lf), m = int(mf);
    const CubicWeights wx = Weights(x - lf), wy = Weights(y - mf);
    int cols[4], rows[4];
    for (int k = 0; k < 4; ++k) {
      cols[k] = std::clamp(l - 1 + k, 0, src.width - 1);
      rows[k] = std::clamp(m - 1 + k, 0, src.height - 1);
    }
    for (int c = 0; c < 3; ++c) {
      float r[4];
      for (int k = 0; k < 4; ++k) {
        const uint8_t* row = src.data + int64_t(rows[k]) * src.stride;
        const float p0 = row[cols[0] * 3 + c], p1 = row[cols[1] * 3 + c];
        const float p2 = row[cols[2] * 3 + c], p3 = row[cols[3] * 3 + c];
        r[k] = std::fma(p3, wx.w[3], std::fma(p2, wx.w[2], std::fma(p1, wx.w[1], p0 * wx.w[0])));
      }
      const float total =
          std::fma(r[3], wy.w[3],
                   std::fma(r[2], wy.w[2], std::fma(r[1], wy.w[1], std::fma(r[0], wy.w[0], 0.0f))));
      // The outer weights are zero or negative, so beside a sharp edge the total can leave 0..255.
      // It must be limited before the cast, which is undefined for a float out of range.
      out[size_t(i) * 3 + c] = uint8_t(std::clamp(std::nearbyint(total), 0.0f, 255.0f));
    }
  }
}

std::span<const BicubicVariant> BicubicVariants() { return kSamplers; }

const BicubicVariant& ChosenBicubicVariant() {
  static const BicubicVariant& chosen = kernels::WidestAllowed(BicubicVariants());
  return chosen;
}

}  // namespace tavix::detail
