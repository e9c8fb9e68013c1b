// Fuzz target of the image decoder: any byte string is decoded; a bad one must end in a status,
// never in a crash, a hang or an allocation beyond the size limits.
#include <cstddef>
#include <cstdint>

#include "recognizer/app/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tavix::app::DecodeResult result = tavix::app::DecodeImageBytes(data, size);
  if (result.status == tavix::app::DecodeStatus::kOk) {
    const tavix::app::DecodedImage& image = result.image;
    if (image.width == 0 || image.height == 0 ||
        image.rgb.size() != size_t(image.width) * image.height * 3u ||
        tavix::app::CheckImageSize(image.width, image.height) != tavix::app::DecodeStatus::kOk) {
      __builtin_trap();
    }
  }
  return 0;
}
