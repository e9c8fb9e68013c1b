// Decoded rasters and the oriented resampler that scales them for the image tiers and avatars.
// Every reader of a raster composites over opaque white; every result is an opaque RGBA raster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace norvalet::session {

// Pixel memory that a decoder or the resampler fills entirely, so it is not zeroed first: for a
// large picture the zeroing alone costs as much as the block average.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}  // NOLINT: rebinding
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBuffer = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// 8-bit RGBA, four bytes a pixel, rows stride bytes apart. premultiplied tells which convention
// the colour follows; every result of the resampler is premultiplied with alpha 255.
struct RgbaRaster {
  int width = 0;
  int height = 0;
  int stride = 0;
  bool premultiplied = true;
  PixelBuffer pix;

  // A raster of zeros (transparent black).
  static RgbaRaster Make(int width, int height, bool premultiplied = true);
  // A raster whose every pixel the caller writes.
  static RgbaRaster MakeUnfilled(int width, int height, bool premultiplied = true);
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
  PixelBuffer y;
  PixelBuffer cb;
  PixelBuffer cr;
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
  PixelBuffer pix;
  std::vector<uint8_t> palette;  // 256 quads for kPaletted8
};

using DecodedImage = std::variant<RgbaRaster, YcbcrRaster, GenericRaster>;

// The colour of a pixel over white, each channel 0 to 255.
struct Rgb {
  uint32_t r = 0;
  uint32_t g = 0;
  uint32_t b = 0;
};

// Full-range (JFIF) YCbCr to RGB, rounded and clamped.
inline Rgb YcbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr) {
  // 16.16 fixed point; y * 0x10101 is y * 65536 plus the half that rounds the result.
  const int32_t yy = static_cast<int32_t>(y) * 0x10101;
  const int32_t cb1 = static_cast<int32_t>(cb) - 128;
  const int32_t cr1 = static_cast<int32_t>(cr) - 128;
  auto clamp = [](int32_t v) -> uint32_t { return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v); };
  return {clamp((yy + 91881 * cr1) >> 16), clamp((yy - 22554 * cb1 - 46802 * cr1) >> 16),
          clamp((yy + 116130 * cb1) >> 16)};
}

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
  explicit YcbcrSampler(const YcbcrRaster& raster);
  int Width() const { return r_.width; }
  int Height() const { return r_.height; }
  Rgb At(int x, int y) const {
    const uint8_t luma = r_.y[static_cast<size_t>(y) * r_.y_stride + static_cast<size_t>(x)];
    if (r_.cb.empty()) return {luma, luma, luma};
    const size_t c = static_cast<size_t>(ChromaRow(y)) * r_.c_stride +
                     static_cast<size_t>(ChromaColumn(x));
    return YcbcrToRgb(luma, r_.cb[c], r_.cr[c]);
  }

  const YcbcrRaster& raster() const { return r_; }
  // JPEG subsampling factors are powers of two, so a shift stands in for the division that
  // would otherwise dominate the cost of a pixel.
  int ChromaColumn(int x) const { return h_shift_ >= 0 ? x >> h_shift_ : x / r_.h_sub; }
  int ChromaRow(int y) const { return v_shift_ >= 0 ? y >> v_shift_ : y / r_.v_sub; }

 private:
  const YcbcrRaster& r_;
  int h_shift_ = -1;
  int v_shift_ = -1;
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


// Scales to at most max_side on the long side (never enlarges; max_side < 1 keeps the size),
// then applies the EXIF orientation.
RgbaRaster ResampleOriented(const DecodedImage& image, int max_side, int64_t orientation);

// Averages whole factor x factor blocks; the rest of the columns and rows is dropped.
template <class Sampler>
RgbaRaster BoxDownsample(const Sampler& sampler, int factor);

// Bilinear scaling to tw x th, stored in the orientation (th x tw for 5 to 8).
template <class Sampler>
RgbaRaster BilinearOriented(const Sampler& sampler, int tw, int th, int64_t orientation);

// Bilinear scaling of all four channels of a premultiplied raster, alpha included, to tw x th,
// stored in the orientation: what keeps transparency where BilinearOriented composites.
RgbaRaster BilinearOrientedRgba(const RgbaRaster& source, int tw, int th, int64_t orientation);

extern template RgbaRaster BoxDownsample(const RgbaSampler&, int);
extern template RgbaRaster BoxDownsample(const NrgbaSampler&, int);
// The planes are read row by row, the common case of a JPEG reduced for its copy.
template <>
RgbaRaster BoxDownsample(const YcbcrSampler& sampler, int factor);
extern template RgbaRaster BoxDownsample(const GenericSampler&, int);
extern template RgbaRaster BilinearOriented(const RgbaSampler&, int, int, int64_t);
extern template RgbaRaster BilinearOriented(const NrgbaSampler&, int, int, int64_t);
extern template RgbaRaster BilinearOriented(const YcbcrSampler&, int, int, int64_t);
extern template RgbaRaster BilinearOriented(const GenericSampler&, int, int, int64_t);

}  // namespace norvalet::session
