#include "core/session/image_resample.h"

#include <algorithm>
#include <cmath>

namespace norvalet::session {

namespace {

uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Where the value computed for column j and row i of a tw x th target goes.
struct Placement {
  int u;
  int v;
};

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

bool Transposes(int64_t orientation) { return orientation >= 5 && orientation <= 8; }

// One axis of the bilinear pass: the two source indices and the weight of the second.
struct Tap {
  int lo;
  int hi;
  double frac;
};

std::vector<Tap> Taps(int source, int target) {
  std::vector<Tap> taps(static_cast<size_t>(target));
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  for (int k = 0; k < target; ++k) {
    const double s = scale * (k + 0.5) - 0.5;
    const double floor_s = std::floor(s);
    const int s0 = static_cast<int>(floor_s);
    taps[static_cast<size_t>(k)] = {std::clamp(s0, 0, source - 1),
                                    std::clamp(s0 + 1, 0, source - 1), s - floor_s};
  }
  return taps;
}

uint8_t Blend(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, double fx, double fy) {
  const double v = (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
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
    tw = std::max<int>(1, static_cast<int>(int64_t{max_side} * sw / m));
    th = std::max<int>(1, static_cast<int>(int64_t{max_side} * sh / m));
  }
  const int factor = std::max(1, std::min(sw / tw, sh / th));
  if (factor > 1) {
    const RgbaRaster reduced = BoxDownsample(sampler, factor);
    return BilinearOriented(RgbaSampler(reduced), tw, th, orientation);
  }
  return BilinearOriented(sampler, tw, th, orientation);
}

}  // namespace

RgbaRaster RgbaRaster::Make(int width, int height, bool premultiplied) {
  RgbaRaster r;
  r.width = width;
  r.height = height;
  r.stride = width * 4;
  r.premultiplied = premultiplied;
  r.pix.assign(static_cast<size_t>(r.stride) * static_cast<size_t>(height), 0);
  return r;
}

Rgb YcbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr) {
  // 16.16 fixed point; y * 0x10101 is y * 65536 plus the half that rounds the result.
  const int32_t yy = static_cast<int32_t>(y) * 0x10101;
  const int32_t cb1 = static_cast<int32_t>(cb) - 128;
  const int32_t cr1 = static_cast<int32_t>(cr) - 128;
  const int32_t r = (yy + 91881 * cr1) >> 16;
  const int32_t g = (yy - 22554 * cb1 - 46802 * cr1) >> 16;
  const int32_t b = (yy + 116130 * cb1) >> 16;
  return {ClampByte(r), ClampByte(g), ClampByte(b)};
}

Rgb YcbcrSampler::At(int x, int y) const {
  const uint8_t luma = r_.y[static_cast<size_t>(y) * r_.y_stride + static_cast<size_t>(x)];
  if (r_.cb.empty()) return {luma, luma, luma};
  const size_t c = static_cast<size_t>(y / r_.v_sub) * r_.c_stride +
                   static_cast<size_t>(x / r_.h_sub);
  return YcbcrToRgb(luma, r_.cb[c], r_.cr[c]);
}

Rgb GenericSampler::At(int x, int y) const {
  const uint8_t* p = r_.pix.data() + static_cast<size_t>(y) * r_.stride;
  switch (r_.layout) {
    case GenericRaster::Layout::kGrey8: {
      const uint32_t v = (p[x] * 0x101u) >> 8;
      return {v, v, v};
    }
    case GenericRaster::Layout::kCmyk8: {
      const uint8_t* q = p + static_cast<size_t>(x) * 4;
      const uint32_t w = 0xffffu - q[3] * 0x101u;
      auto channel = [w](uint8_t ink) { return ((0xffffu - ink * 0x101u) * w / 0xffffu) >> 8; };
      return {channel(q[0]), channel(q[1]), channel(q[2])};
    }
    case GenericRaster::Layout::kNrgba16: {
      const uint8_t* q = p + static_cast<size_t>(x) * 8;
      auto word = [q](int k) { return (uint32_t{q[2 * k]} << 8) | q[2 * k + 1]; };
      const uint32_t a = word(3);
      auto channel = [a](uint32_t c) { return (c * a / 0xffffu - a + 0xffffu) >> 8; };
      return {channel(word(0)), channel(word(1)), channel(word(2))};
    }
    case GenericRaster::Layout::kPaletted8: {
      const uint8_t* q = r_.palette.data() + static_cast<size_t>(p[x]) * 4;
      const uint32_t a = q[3];
      const uint32_t a16 = a * 0x101u;
      auto channel = [a, a16](uint8_t c) { return (c * 0x101u * a / 0xffu - a16 + 0xffffu) >> 8; };
      return {channel(q[0]), channel(q[1]), channel(q[2])};
    }
  }
  return {255, 255, 255};
}

template <class Sampler>
RgbaRaster BoxDownsample(const Sampler& sampler, int factor) {
  const int sw = sampler.Width();
  const int sh = sampler.Height();
  const int f = std::max(1, factor);
  const int ow = std::max(1, sw / f);
  const int oh = std::max(1, sh / f);
  RgbaRaster out = RgbaRaster::Make(ow, oh);
  // A factor larger than the picture has no whole block; the one output pixel then averages
  // what there is instead of reading past the edge.
  const int bw = std::min(f, sw);
  const int bh = std::min(f, sh);
  const uint32_t count = static_cast<uint32_t>(bw) * static_cast<uint32_t>(bh);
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
      uint8_t* o = out.At(x, y);
      o[0] = static_cast<uint8_t>(r / count);
      o[1] = static_cast<uint8_t>(g / count);
      o[2] = static_cast<uint8_t>(b / count);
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
  RgbaRaster out = Transposes(orientation) ? RgbaRaster::Make(th, tw) : RgbaRaster::Make(tw, th);
  if (sw < 1 || sh < 1) return out;
  const std::vector<Tap> cols = Taps(sw, tw);
  const std::vector<Tap> rows = Taps(sh, th);
  for (int i = 0; i < th; ++i) {
    const Tap& ry = rows[static_cast<size_t>(i)];
    for (int j = 0; j < tw; ++j) {
      const Tap& rx = cols[static_cast<size_t>(j)];
      const Rgb p00 = sampler.At(rx.lo, ry.lo);
      const Rgb p10 = sampler.At(rx.hi, ry.lo);
      const Rgb p01 = sampler.At(rx.lo, ry.hi);
      const Rgb p11 = sampler.At(rx.hi, ry.hi);
      const Placement at = Place(orientation, j, i, tw, th);
      uint8_t* o = out.At(at.u, at.v);
      o[0] = Blend(p00.r, p10.r, p01.r, p11.r, rx.frac, ry.frac);
      o[1] = Blend(p00.g, p10.g, p01.g, p11.g, rx.frac, ry.frac);
      o[2] = Blend(p00.b, p10.b, p01.b, p11.b, rx.frac, ry.frac);
      o[3] = 255;
    }
  }
  return out;
}

template RgbaRaster BoxDownsample(const RgbaSampler&, int);
template RgbaRaster BoxDownsample(const NrgbaSampler&, int);
template RgbaRaster BoxDownsample(const YcbcrSampler&, int);
template RgbaRaster BoxDownsample(const GenericSampler&, int);
template RgbaRaster BilinearOriented(const RgbaSampler&, int, int, int64_t);
template RgbaRaster BilinearOriented(const NrgbaSampler&, int, int, int64_t);
template RgbaRaster BilinearOriented(const YcbcrSampler&, int, int, int64_t);
template RgbaRaster BilinearOriented(const GenericSampler&, int, int, int64_t);

RgbaRaster ResampleOriented(const DecodedImage& image, int max_side, int64_t orientation) {
  if (const auto* rgba = std::get_if<RgbaRaster>(&image)) {
    if (rgba->premultiplied) return ResampleWith(RgbaSampler(*rgba), max_side, orientation);
    return ResampleWith(NrgbaSampler(*rgba), max_side, orientation);
  }
  if (const auto* ycc = std::get_if<YcbcrRaster>(&image)) {
    return ResampleWith(YcbcrSampler(*ycc), max_side, orientation);
  }
  return ResampleWith(GenericSampler(std::get<GenericRaster>(image)), max_side, orientation);
}

}  // namespace norvalet::session
