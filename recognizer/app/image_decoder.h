// Reads one image file into 8-bit RGB pixels for the recognition program's image request.
//
// PNG, JPEG, GIF and BMP are recognised by their leading bytes, never by the file name. Each
// format's header is read first and the size limits are applied before any pixel buffer is
// allocated, so a small file that claims a huge image is refused cheaply.
//
// What comes out: frame 0 only, alpha dropped, gray and palette images expanded to RGB, 16-bit
// samples reduced to 8, no EXIF rotation. CMYK and YCCK JPEGs are refused as unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::app {

enum class DecodeStatus {
  kOk,
  kUnreadable,  // missing, not an image, damaged, unsupported variant, or a side of 0
  kTooLarge,    // beyond the size limits
};

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom, no padding
};

struct DecodeResult {
  DecodeStatus status = DecodeStatus::kUnreadable;
  DecodedImage image;
};

// The limits are inclusive: 20,000 x 2,000 passes; 20,001 x 1 and 7,000 x 7,000 do not.
inline constexpr uint64_t kMaxImageSide = 20000;
inline constexpr uint64_t kMaxImagePixels = 40000000;

// The verdict on a size read from a header: a side of 0 is unreadable, beyond the limits too
// large.
DecodeStatus CheckImageSize(uint64_t width, uint64_t height);

DecodeResult DecodeImageBytes(const uint8_t* data, size_t size);
DecodeResult DecodeImageFile(const std::string& path);

}  // namespace tavix::app
