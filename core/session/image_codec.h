// The image tiers of a sent picture: the probe that reads only headers and metadata, the
// re-encoded copy and the thumbnail. Stateless but for the process-wide decode gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::session {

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

}  // namespace norvalet::session
