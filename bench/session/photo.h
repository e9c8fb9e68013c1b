// A photo-like 12-megapixel JPEG for the image benchmarks: smooth gradients with a little noise,
// so that it compresses and resamples like a camera picture.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/base/bytes.h"
#include "core/session/image_decode.h"
#include "core/session/image_resample.h"

namespace norvalet::bench {

inline constexpr int kPhotoWidth = 4000;
inline constexpr int kPhotoHeight = 3000;

inline Bytes PhotoJpeg(int width = kPhotoWidth, int height = kPhotoHeight) {
  using session::EncodeJpeg;
  using session::RgbaRaster;
  RgbaRaster raster = RgbaRaster::Make(width, height);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint8_t* p = raster.At(x, y);
      const int n = static_cast<int>((noise >> 16) & 15) - 8;
      p[0] = static_cast<uint8_t>(std::clamp(x * 255 / width + n, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(y * 255 / height + n, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(((x + y) / 16) % 256 + n, 0, 255));
      p[3] = 255;
    }
  }
  return EncodeJpeg(raster, 90).value();
}

}  // namespace norvalet::bench
