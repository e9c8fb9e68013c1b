// The image tiers of a sent picture: the probe that reads only headers and metadata, the
// re-encoded copy and the thumbnail. Stateless but for the process-wide decode gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/session/image_resample.h"

namespace norvalet::session {

// What the tiers handle: files up to 48 MiB and pictures up to 40,000,000 pixels, which bounds
// the memory of one decode.
inline constexpr int64_t kMaxTieringBytes = 50331648;
inline constexpr int64_t kMaxTieringPixels = 40000000;

// What an image probe found; width and height as displayed (after the EXIF orientation).
struct ImageProbe {
  std::string format;  // "jpeg", "gif" or "png"
  int64_t width = 0;
  int64_t height = 0;
  bool has_alpha = false;
  int64_t orientation = 1;
  bool has_gps = false;
  int64_t source_bytes = 0;
};

// A JPEG made from a picture, with its pixel size.
struct EncodedImage {
  Bytes jpeg;
  int64_t width = 0;
  int64_t height = 0;
};

Result<ImageProbe> ProbeImage(const std::filesystem::path& path);
// The re-encoded copy; none when the file should go unchanged.
Result<std::optional<EncodedImage>> CompressImage(const std::filesystem::path& path,
                                                  const ImageProbe* probe);
// The thumbnail; none when the picture gives none small enough.
Result<std::optional<EncodedImage>> MakeThumbnail(const std::filesystem::path& path,
                                                  const ImageProbe* probe);

// The steps after decoding, apart so that the decisions can be checked with any encoder.
using JpegEncoder = std::function<Result<Bytes>(const RgbaRaster& raster, int quality)>;
// Whether the re-encoded copy goes instead of the file: always with GPS data (the copy drops
// it), otherwise only when it is below 0.8 of the file's size.
bool UseCompressedCopy(const ImageProbe& probe, size_t encoded_bytes);
Result<std::optional<EncodedImage>> CompressDecoded(const DecodedImage& image,
                                                    const ImageProbe& probe,
                                                    const JpegEncoder& encode);
Result<std::optional<EncodedImage>> ThumbnailOf(const DecodedImage& image, int64_t orientation,
                                                const JpegEncoder& encode);

}  // namespace norvalet::session
