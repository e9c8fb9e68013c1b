// Decoded rasters and the oriented resampler that scales them for the image tiers and avatars.
// Every reader of a raster composites over opaque white; every result is an opaque RGBA raster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace norvalet::session {

// 8-bit RGBA, four bytes a pixel, rows stride bytes apart. premultiplied tells which convention
// the colour follows; every result of the resampler is premultiplied with alpha 255.
struct RgbaRaster {
  int width = 0;
  int height = 0;
  int stride = 0;
  bool premultiplied = true;
  std::vector<uint8_t> pix;

  static RgbaRaster Make(int width, int height, bool premultiplied = true);
  const uint8_t* At(int x, int y) const {
    return pix.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  }
  uint8_t* At(int x, int y) {
    return pix.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  }
};

// Full-range Y, Cb and Cr planes as a JPEG decoder yields them. Chroma is subsampled by h_sub
// columns and v_sub rows; a grey picture has no chroma planes.
struct YcbcrRaster {
  int width = 0;
  int height = 0;
  int h_sub = 1;
  int v_sub = 1;
  int y_stride = 0;
  int c_stride = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> cb;
  std::vector<uint8_t> cr;
};

// Any other layout, read pixel by pixel through its 16-bit premultiplied colour.
struct GenericRaster {
  enum class Layout {
    kGrey8,     // one byte a pixel
    kCmyk8,     // four bytes a pixel, ink amounts (0 no ink)
    kNrgba16,   // eight bytes a pixel, big-endian 16-bit RGBA with straight alpha
    kPaletted8, // one index a pixel into palette (straight RGBA quads)
  };
  Layout layout = Layout::kGrey8;
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> pix;
  std::vector<uint8_t> palette;  // 256 quads for kPaletted8
};

using DecodedImage = std::variant<RgbaRaster, YcbcrRaster, GenericRaster>;

// The colour of a pixel over white, each channel 0 to 255.
struct Rgb {
  uint32_t r = 0;
  uint32_t g = 0;
  uint32_t b = 0;
};

// The readers of the four layouts. Each offers Rgb(x, y) and Width()/Height(); the resampler is
// written once over them as a template, so the common layouts cost no call per pixel.
class RgbaSampler {  // premultiplied: c + 255 - a
 public:
  explicit RgbaSampler(const RgbaRaster& raster) : r_(raster) {}
  int Width() const { return r_.width; }
  int Height() const { return r_.height; }
  Rgb At(int x, int y) const {
    const uint8_t* p = r_.At(x, y);
    const uint32_t w = 255u - p[3];
    return {p[0] + w, p[1] + w, p[2] + w};
  }

 private:
  const RgbaRaster& r_;
};

class NrgbaSampler {  // straight alpha: (c*a + 255*(255 - a) + 127) / 255
 public:
  explicit NrgbaSampler(const RgbaRaster& raster) : r_(raster) {}
  int Width() const { return r_.width; }
  int Height() const { return r_.height; }
  Rgb At(int x, int y) const {
    const uint8_t* p = r_.At(x, y);
    const uint32_t a = p[3];
    const uint32_t w = 255u * (255u - a) + 127u;
    return {(p[0] * a + w) / 255u, (p[1] * a + w) / 255u, (p[2] * a + w) / 255u};
  }

 private:
  const RgbaRaster& r_;
};

class YcbcrSampler {
 public:
  explicit YcbcrSampler(const YcbcrRaster& raster) : r_(raster) {}
  int Width() const { return r_.width; }
  int Height() const { return r_.height; }
  Rgb At(int x, int y) const;

 private:
  const YcbcrRaster& r_;
};

class GenericSampler {  // (c16 - a16 + 65535) >> 8
 public:
  explicit GenericSampler(const GenericRaster& raster) : r_(raster) {}
  int Width() const { return r_.width; }
  int Height() const { return r_.height; }
  Rgb At(int x, int y) const;

 private:
  const GenericRaster& r_;
};

// Full-range (JFIF) YCbCr to RGB, rounded and clamped.
Rgb YcbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr);

// Scales to at most max_side on the long side (never enlarges; max_side < 1 keeps the size),
// then applies the EXIF orientation.
RgbaRaster ResampleOriented(const DecodedImage& image, int max_side, int64_t orientation);

// Averages whole factor x factor blocks; the rest of the columns and rows is dropped.
template <class Sampler>
RgbaRaster BoxDownsample(const Sampler& sampler, int factor);

// Bilinear scaling to tw x th, stored in the orientation (th x tw for 5 to 8).
template <class Sampler>
RgbaRaster BilinearOriented(const Sampler& sampler, int tw, int th, int64_t orientation);

extern template RgbaRaster BoxDownsample(const RgbaSampler&, int);
extern template RgbaRaster BoxDownsample(const NrgbaSampler&, int);
extern template RgbaRaster BoxDownsample(const YcbcrSampler&, int);
extern template RgbaRaster BoxDownsample(const GenericSampler&, int);
extern template RgbaRaster BilinearOriented(const RgbaSampler&, int, int, int64_t);
extern template RgbaRaster BilinearOriented(const NrgbaSampler&, int, int, int64_t);
extern template RgbaRaster BilinearOriented(const YcbcrSampler&, int, int, int64_t);
extern template RgbaRaster BilinearOriented(const GenericSampler&, int, int, int64_t);

}  // namespace norvalet::session
