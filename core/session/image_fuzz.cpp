// Arbitrary bytes as a picture file: the container header reader, the metadata readers and the
// decoders. None may crash or allocate past the tiering limit (the decode checks the size it is
// about to allocate, whatever a probe said before), and what they answer stays in its range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core/base/fuzz_check.h"
#include "core/session/image_decode.h"
#include "core/session/image_metadata.h"

namespace {

using namespace norvalet;
using namespace norvalet::session;

constexpr int64_t kMaxPixels = 40'000'000;

bool ValidOrientation(int64_t o) { return o >= 1 && o <= 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  {
    ByteReader reader(bytes);
    if (auto header = ReadImageHeader(reader)) {
      NORVALET_FUZZ_CHECK(header->format == "jpeg" || header->format == "png" ||
                          header->format == "gif");
      NORVALET_FUZZ_CHECK(header->width >= 0 && header->height >= 0);
    }
  }
  {
    ByteReader reader(bytes);
    const ExifInfo exif = ReadJpegExif(reader);
    NORVALET_FUZZ_CHECK(ValidOrientation(exif.orientation));
  }
  NORVALET_FUZZ_CHECK(ValidOrientation(ParseTiffHeader(bytes).orientation));
  {
    ByteReader reader(bytes);
    const PngInfo png = ReadPngChunks(reader);
    NORVALET_FUZZ_CHECK(ValidOrientation(png.orientation));
  }
  if (auto decoded = DecodeImage(bytes)) {
    std::visit(
        [](const auto& raster) {
          NORVALET_FUZZ_CHECK(raster.width > 0 && raster.height > 0);
          NORVALET_FUZZ_CHECK(static_cast<int64_t>(raster.width) * raster.height <= kMaxPixels);
        },
        *decoded);
  }
  return 0;
}
