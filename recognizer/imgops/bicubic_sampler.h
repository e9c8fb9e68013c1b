// Bicubic sampling of an interleaved RGB image at arbitrary float positions (cubic convolution,
// a = -0.75), eight positions at a time with AVX2 and FMA. The perspective crop of the text
// pipeline calls it row by row when the processor has those instructions (HasSimd); its results
// are fixed bit for bit by the arithmetic in the source file, and differ from the portable
// sampler by at most one rounding step.
#pragma once

#include <cstdint>

namespace tavix::detail {

// The caller owns the pixels; the sampler only reads them.
struct RgbView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int64_t stride = 0;  // bytes from one row to the next
};

// Writes 3 * n bytes (R, G, B of position i at out[3i..3i+2]); n <= 0 writes nothing. Any float
// position is accepted: each axis is first limited to [-max(side, 16), 2 * max(side, 16)], a NaN
// to the lower limit, then the taps repeat the edge pixels. Only call it when HasSimd() is true.
void sample_bicubic_rgb_avx2(const RgbView& view, const float* xs, const float* ys, int n,
                             uint8_t* out);

}  // namespace tavix::detail
