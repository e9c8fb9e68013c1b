// Bicubic sampling of an interleaved RGB image at arbitrary float positions (cubic convolution,
// a = -0.75): the portable sampler, and the AVX2 and FMA one that takes eight positions at a
// time. The perspective crop of the text pipeline samples row by row with the row this table
// chooses; each sampler's results are fixed bit for bit by the arithmetic of its source file, and
// the two differ by at most one rounding step.
#pragma once

#include <cstdint>
#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail {

// The caller owns the pixels; the sampler only reads them.
struct RgbView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int64_t stride = 0;  // bytes from one row to the next
};

// Both samplers write 3 * n bytes (R, G, B of position i at out[3i..3i+2]); n <= 0 writes
// nothing. Any float position is accepted: each axis is first limited to
// [-max(side, 16), 2 * max(side, 16)], a NaN to the lower limit, then the taps repeat the edge
// pixels, so no pixel outside the image is ever read.
using BicubicRowSampler = void (*)(const RgbView& src, const float* xs, const float* ys, int count,
                                   uint8_t* out);

void SampleBicubicRow(const RgbView& src, const float* xs, const float* ys, int count,
                      uint8_t* out);
// Only call it where the processor has AVX2 and FMA.
void sample_bicubic_rgb_avx2(const RgbView& view, const float* xs, const float* ys, int n,
                             uint8_t* out);

// The samplers as one variant table, the portable one first and the widest last; the crops use
// the widest the processor runs and DIRUV_FORCE_ISA allows, chosen once per process. The
// sampler's test walks every row against its arithmetic and the portable row.
struct BicubicVariant {
  const char* name;
  kernels::Isa isa;
  bool (*supported)();
  BicubicRowSampler sample;
};

std::span<const BicubicVariant> BicubicVariants();
const BicubicVariant& ChosenBicubicVariant();

}  // namespace tavix::detail
