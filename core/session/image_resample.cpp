/*
 * Turns a decoded picture of one of several layouts into an opaque RGBA raster of limited size,
 * already rotated or mirrored. ResampleOriented picks the sampler for the layout, and samplers
 * hand on colours already composited over white. ResampleWith derives the target size and a whole
 * reduction factor; above 1, a box average runs first and the bilinear pass reads its result.
 * Orientation is applied as the bilinear pass stores its pixels, so tw and th mean the size before
 * turning. BilinearOrientedRgba is a separate path that keeps alpha.
 */
#include "core/session/image_resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace norvalet::session {

namespace {

// Where the value computed for column j and row i of a tw x th target goes.
struct Placement {
  int u;
  int v;
};

// Gives column u and row v of the stored raster. With orientation 6 and a 3 x 2 target, (0, 0)
// goes to u = 1, v = 0 and (2, 1) to u = 0, v = 2. Values outside 1 to 8 leave the picture
// unturned.
Placement Place(int64_t orientation, int j, int i, int tw, int th) {
  switch (orientation) {
    case 2: return {tw - 1 - j, i};
    case 3: return {tw - 1 - j, th - 1 - i};
    case 4: return {j, th - 1 - i};
    case 5: return {i, j};
    case 6: return {th - 1 - i, j};
    case 7: return {th - 1 - i, tw - 1 - j};
    case 8: return {i, tw - 1 - j};
    default: return {j, i};
  }
}

// Must cover exactly the cases in which Place swaps the axes, because the output is sized th x tw
// by it.
bool Transposes(int64_t orientation) { return orientation >= 5 && orientation <= 8; }

// One axis of the bilinear pass: the two source indices and the weight of the second.
struct Tap {
  int lo;
  int hi;
  double frac;
};

// Maps pixel centres: with source 2 and target 4, k = 1 lies at 0.5 * 1.5 - 0.5 = 0.25, so it
// takes 3/4 of pixel 0 and 1/4 of pixel 1. Equal sizes give weight 0 throughout, a plain copy.
// source must be at least 1, or the clamp range would be inverted.
std::vector<Tap> Taps(int source, int target) {
  std::vector<Tap> taps(static_cast<size_t>(target));
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  for (int k = 0; k < target; ++k) {
    const double s = scale * (k + 0.5) - 0.5;
    // Floor, unlike truncation, keeps the weight from going negative at the left edge: -0.25 gives
    // index -1 and weight 0.75, and both indices clamp to 0.
    const double floor_s = std::floor(s);
    const int s0 = static_cast<int>(floor_s);
    taps[static_cast<size_t>(k)] = {std::clamp(s0, 0, source - 1),
                                    std::clamp(s0 + 1, 0, source - 1), s - floor_s};
  }
  return taps;
}

uint8_t Blend(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, double fx, double fy) {
  const double v = (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
  // The cast truncates, so the added half rounds to nearest: 63.75 becomes 64.
  return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

template <class Sampler>
RgbaRaster ResampleWith(const Sampler& sampler, int max_side, int64_t orientation) {
  const int sw = sampler.Width();
  const int sh = sampler.Height();
  const int m = std::max(sw, sh);
  int tw = sw;
  int th = sh;
  if (max_side >= 1 && max_side < m) {
    // The 64-bit product cannot overflow. 4000 x 3000 with max_side 1920 gives 1920 x 1440; 5000 x
    // 1 with 400 gives height 400 / 5000 = 0, raised to 1.
    tw = std::max<int>(1, static_cast<int>(int64_t{max_side} * sw / m));
    th = std::max<int>(1, static_cast<int>(int64_t{max_side} * sh / m));
  }
  // Taking the smaller ratio keeps the reduced picture at least tw x th, so the bilinear pass
  // never enlarges it: 4000 x 3000 to 1920 x 1440 goes through 2000 x 1500.
  const int factor = std::max(1, std::min(sw / tw, sh / th));
  if (factor > 1) {
    const RgbaRaster reduced = BoxDownsample(sampler, factor);
    // The box average has alpha 255, so RgbaSampler reads its colours back unchanged.
    return BilinearOriented(RgbaSampler(reduced), tw, th, orientation);
  }
  return BilinearOriented(sampler, tw, th, orientation);
}

}  // namespace

RgbaRaster RgbaRaster::MakeUnfilled(int width, int height, bool premultiplied) {
  RgbaRaster r;
  r.width = width;
  r.height = height;
  r.stride = width * 4;
  r.premultiplied = premultiplied;
  r.pix.resize(static_cast<size_t>(r.stride) * static_cast<size_t>(height));
  return r;
}

RgbaRaster RgbaRaster::Make(int width, int height, bool premultiplied) {
  RgbaRaster r = MakeUnfilled(width, height, premultiplied);
  // The buffer's allocator leaves resized bytes indeterminate, hence the explicit fill.
  std::fill(r.pix.begin(), r.pix.end(), uint8_t{0});
  return r;
}

namespace {
// Gives 2 for factor 4, and -1 for one such as 3, which makes YcbcrSampler divide instead of
// shift.
int ShiftOf(int factor) {
  for (int shift = 0; shift < 8; ++shift) {
    if (factor == (1 << shift)) return shift;
  }
  return -1;
}
}  // namespace

YcbcrSampler::YcbcrSampler(const YcbcrRaster& raster)
    : r_(raster), h_shift_(ShiftOf(raster.h_sub)), v_shift_(ShiftOf(raster.v_sub)) {}

Rgb GenericSampler::At(int x, int y) const {
  const uint8_t* p = r_.pix.data() + static_cast<size_t>(y) * r_.stride;
  switch (r_.layout) {
    case GenericRaster::Layout::kGrey8: {
      const uint32_t v = (p[x] * 0x101u) >> 8;
      return {v, v, v};
    }
    case GenericRaster::Layout::kCmyk8: {
      const uint8_t* q = p + static_cast<size_t>(x) * 4;
      // w is what the black ink leaves: q[3] = 128 gives 65535 - 32896 = 32639, so a channel
      // without ink yields 127 and one with ink 255 yields 0. The largest product, 0xffff *
      // 0xffff, still fits 32 bits.
      const uint32_t w = 0xffffu - q[3] * 0x101u;
      auto channel = [w](uint8_t ink) { return ((0xffffu - ink * 0x101u) * w / 0xffffu) >> 8; };
      return {channel(q[0]), channel(q[1]), channel(q[2])};
    }
    case GenericRaster::Layout::kNrgba16: {
      const uint8_t* q = p + static_cast<size_t>(x) * 8;
      auto word = [q](int k) { return (uint32_t{q[2 * k]} << 8) | q[2 * k + 1]; };
      const uint32_t a = word(3);
      // The unsigned subtraction may wrap below zero, and adding 0xffff wraps it back. For c = a =
      // 0x8000: 16384 - 32768 + 65535 = 49151, whose high byte is 191.
      auto channel = [a](uint32_t c) { return (c * a / 0xffffu - a + 0xffffu) >> 8; };
      return {channel(word(0)), channel(word(1)), channel(word(2))};
    }
    case GenericRaster::Layout::kPaletted8: {
      // The index is not checked, so palette needs a quad for each index used in pix.
      const uint8_t* q = r_.palette.data() + static_cast<size_t>(p[x]) * 4;
      const uint32_t a = q[3];
      const uint32_t a16 = a * 0x101u;
      auto channel = [a, a16](uint8_t c) { return (c * 0x101u * a / 0xffu - a16 + 0xffffu) >> 8; };
      return {channel(q[0]), channel(q[1]), channel(q[2])};
    }
  }
  return {255, 255, 255};
}

namespace {

template <class Sampler>
RgbaRaster BoxAny(const Sampler& sampler, int factor) {
  const int sw = sampler.Width();
  const int sh = sampler.Height();
  const int f = std::max(1, factor);
  const int ow = std::max(1, sw / f);
  const int oh = std::max(1, sh / f);
  RgbaRaster out = RgbaRaster::MakeUnfilled(ow, oh);
  // A factor larger than the picture has no whole block; the one output pixel then averages
  // what there is instead of reading past the edge.
  const int bw = std::min(f, sw);
  const int bh = std::min(f, sh);
  const uint32_t count = static_cast<uint32_t>(bw) * static_cast<uint32_t>(bh);
  // Dividing three sums a pixel would cost more than reading the block: up to 64 x 64 blocks
  // (sums below 2^24), floor(s / count) is (s * m) >> 32 exactly with m = 2^32 / count + 1.
  const bool by_reciprocal = count <= 64u * 64u;
  const uint64_t reciprocal = (uint64_t{1} << 32) / count + 1;
  auto average = [&](uint32_t sum) -> uint8_t {
    return static_cast<uint8_t>(by_reciprocal ? (sum * reciprocal) >> 32 : sum / count);
  };
  uint8_t* const pix = out.pix.data();
  const size_t stride = static_cast<size_t>(out.stride);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      uint32_t r = 0, g = 0, b = 0;
      for (int dy = 0; dy < bh; ++dy) {
        for (int dx = 0; dx < bw; ++dx) {
          const Rgb p = sampler.At(f * x + dx, f * y + dy);
          r += p.r;
          g += p.g;
          b += p.b;
        }
      }
      const uint8_t px[4] = {average(r), average(g), average(b), 255};
      std::memcpy(pix + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, px, 4);
    }
  }
  return out;
}

}  // namespace

template <class Sampler>
RgbaRaster BoxDownsample(const Sampler& sampler, int factor) {
  return BoxAny(sampler, factor);
}

template <>
RgbaRaster BoxDownsample(const YcbcrSampler& sampler, int factor) {
  const YcbcrRaster& r = sampler.raster();
  const int sw = r.width;
  const int sh = r.height;
  const int f = std::max(1, factor);
  // BoxAny takes pictures without chroma planes, blocks too large for the exact reciprocal and
  // factors beyond a side. Past this line ow and oh are at least 1 and count is at most 4096.
  if (r.cb.empty() || f > 64 || f > sw || f > sh) return BoxAny(sampler, f);
  const int ow = sw / f;
  const int oh = sh / f;
  RgbaRaster out = RgbaRaster::MakeUnfilled(ow, oh);
  const uint32_t count = static_cast<uint32_t>(f * f);
  const uint64_t reciprocal = (uint64_t{1} << 32) / count + 1;  // exact, as above
  const int used = ow * f;
  std::vector<uint32_t> sums(static_cast<size_t>(ow) * 3);
  std::vector<int> chroma_col(static_cast<size_t>(used));
  // The chroma column depends on x alone, so one table serves all rows. Width 37 with factor 5
  // needs 35 entries.
  for (int x = 0; x < used; ++x) chroma_col[static_cast<size_t>(x)] = sampler.ChromaColumn(x);
  for (int y = 0; y < oh; ++y) {
    // Holds three totals per output column for one output row; without the reset they would carry
    // into the next.
    std::fill(sums.begin(), sums.end(), 0u);
    for (int dy = 0; dy < f; ++dy) {
      const int row = f * y + dy;
      const uint8_t* luma = r.y.data() + static_cast<size_t>(row) * r.y_stride;
      const size_t c_row = static_cast<size_t>(sampler.ChromaRow(row)) * r.c_stride;
      const uint8_t* cb = r.cb.data() + c_row;
      const uint8_t* cr = r.cr.data() + c_row;
      uint32_t* acc = sums.data();
      const int* cc = chroma_col.data();
      for (int x = 0; x < ow; ++x, acc += 3) {
        uint32_t rs = 0, gs = 0, bs = 0;
        for (int dx = 0; dx < f; ++dx) {
          const int xs = f * x + dx;
          const Rgb p = YcbcrToRgb(luma[xs], cb[cc[xs]], cr[cc[xs]]);
          rs += p.r;
          gs += p.g;
          bs += p.b;
        }
        acc[0] += rs;
        acc[1] += gs;
        acc[2] += bs;
      }
    }
    uint8_t* o = out.pix.data() + static_cast<size_t>(y) * out.stride;
    for (int x = 0; x < ow; ++x, o += 4) {
      const uint32_t* acc = sums.data() + static_cast<size_t>(x) * 3;
      // The product is 64 bits wide: the largest sum, 4096 * 255 = 1044480, times 1048577 shifts
      // down to exactly 255.
      o[0] = static_cast<uint8_t>((acc[0] * reciprocal) >> 32);
      o[1] = static_cast<uint8_t>((acc[1] * reciprocal) >> 32);
      o[2] = static_cast<uint8_t>((acc[2] * reciprocal) >> 32);
      o[3] = 255;
    }
  }
  return out;
}

template <class Sampler>
RgbaRaster BilinearOriented(const Sampler& sampler, int tw, int th, int64_t orientation) {
  const int sw = sampler.Width();
  const int sh = sampler.Height();
  tw = std::max(1, tw);
  th = std::max(1, th);
  // Taps needs at least one source pixel. An empty source yields transparent black, the one result
  // here that is not opaque.
  if (sw < 1 || sh < 1) {
    return Transposes(orientation) ? RgbaRaster::Make(th, tw) : RgbaRaster::Make(tw, th);
  }
  RgbaRaster out = Transposes(orientation) ? RgbaRaster::MakeUnfilled(th, tw)
                                           : RgbaRaster::MakeUnfilled(tw, th);
  const std::vector<Tap> cols = Taps(sw, tw);
  const std::vector<Tap> rows = Taps(sh, th);
  uint8_t* const pix = out.pix.data();
  const ptrdiff_t stride = out.stride;
  // Where column j of row i lands is linear in j: the first position and the step per column.
  const Placement first = Place(orientation, 0, 0, tw, th);
  // For orientation 6 and a 3 x 2 target the stride is 8, first is (1, 0), next (1, 1) and down
  // (0, 0), so origin is 4, step 8 and row_step -4. Column 2 of row 1 lands at 4 - 4 + 16 = 16,
  // the start of output row 2. The min keeps the probe inside a target one pixel wide.
  const Placement next = Place(orientation, std::min(1, tw - 1), 0, tw, th);
  const Placement down = Place(orientation, 0, std::min(1, th - 1), tw, th);
  const ptrdiff_t step = tw > 1 ? (next.v - first.v) * stride + (next.u - first.u) * 4 : 0;
  const ptrdiff_t row_step = th > 1 ? (down.v - first.v) * stride + (down.u - first.u) * 4 : 0;
  const ptrdiff_t origin = first.v * stride + first.u * 4;
  for (int i = 0; i < th; ++i) {
    const Tap ry = rows[static_cast<size_t>(i)];
    uint8_t* o = pix + origin + row_step * i;
    for (int j = 0; j < tw; ++j, o += step) {
      const Tap rx = cols[static_cast<size_t>(j)];
      const Rgb p00 = sampler.At(rx.lo, ry.lo);
      const Rgb p10 = sampler.At(rx.hi, ry.lo);
      const Rgb p01 = sampler.At(rx.lo, ry.hi);
      const Rgb p11 = sampler.At(rx.hi, ry.hi);
      const uint8_t px[4] = {Blend(p00.r, p10.r, p01.r, p11.r, rx.frac, ry.frac),
                             Blend(p00.g, p10.g, p01.g, p11.g, rx.frac, ry.frac),
                             Blend(p00.b, p10.b, p01.b, p11.b, rx.frac, ry.frac), 255};
      std::memcpy(o, px, 4);
    }
  }
  return out;
}

// The source must already be premultiplied; its flag is not consulted. Halfway between opaque red
// (255, 0, 0, 255) and clear (0, 0, 0, 0) comes (128, 0, 0, 128), still pure red at half alpha.
RgbaRaster BilinearOrientedRgba(const RgbaRaster& source, int tw, int th, int64_t orientation) {
  const int sw = source.width;
  const int sh = source.height;
  tw = std::max(1, tw);
  th = std::max(1, th);
  RgbaRaster out = Transposes(orientation) ? RgbaRaster::Make(th, tw) : RgbaRaster::Make(tw, th);
  if (sw < 1 || sh < 1) return out;
  const std::vector<Tap> cols = Taps(sw, tw);
  const std::vector<Tap> rows = Taps(sh, th);
  for (int i = 0; i < th; ++i) {
    const Tap ry = rows[static_cast<size_t>(i)];
    for (int j = 0; j < tw; ++j) {
      const Tap rx = cols[static_cast<size_t>(j)];
      const uint8_t* p00 = source.At(rx.lo, ry.lo);
      const uint8_t* p10 = source.At(rx.hi, ry.lo);
      const uint8_t* p01 = source.At(rx.lo, ry.hi);
      const uint8_t* p11 = source.At(rx.hi, ry.hi);
      const Placement at = Place(orientation, j, i, tw, th);
      uint8_t* o = out.At(at.u, at.v);
      for (int c = 0; c < 4; ++c) o[c] = Blend(p00[c], p10[c], p01[c], p11[c], rx.frac, ry.frac);
    }
  }
  return out;
}

// The template bodies are defined in this source file, so callers elsewhere link to these
// instantiations, and a new sampler needs lines here and in the header. BoxDownsample for
// YcbcrSampler is absent because its explicit specialization is already a definition.
template RgbaRaster BoxDownsample(const RgbaSampler&, int);
template RgbaRaster BoxDownsample(const NrgbaSampler&, int);
template RgbaRaster BoxDownsample(const GenericSampler&, int);
template RgbaRaster BilinearOriented(const RgbaSampler&, int, int, int64_t);
template RgbaRaster BilinearOriented(const NrgbaSampler&, int, int, int64_t);
template RgbaRaster BilinearOriented(const YcbcrSampler&, int, int, int64_t);
template RgbaRaster BilinearOriented(const GenericSampler&, int, int, int64_t);

RgbaRaster ResampleOriented(const DecodedImage& image, int max_side, int64_t orientation) {
  if (const auto* rgba = std::get_if<RgbaRaster>(&image)) {
    // The flag must match the pixels: (128, 0, 0, 128) gives red 191 over white when read as
    // straight, but 128 + 127 = 255 as premultiplied.
    if (rgba->premultiplied) return ResampleWith(RgbaSampler(*rgba), max_side, orientation);
    return ResampleWith(NrgbaSampler(*rgba), max_side, orientation);
  }
  if (const auto* ycc = std::get_if<YcbcrRaster>(&image)) {
    return ResampleWith(YcbcrSampler(*ycc), max_side, orientation);
  }
  return ResampleWith(GenericSampler(std::get<GenericRaster>(image)), max_side, orientation);
}

}  // namespace norvalet::session
