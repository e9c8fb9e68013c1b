// The C interface's image services: a binary PPM read into C-allocated pixels, their release,
// and the pipeline's linear resize on packed RGB.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "recognizer/app/c_handle.h"
#include "recognizer/ppocr/image_resize.h"

namespace tavix::app {
namespace {

int LoadPpm(const char* path, tavix_image* out) {
  if (out == nullptr) {
    SetLastError("null image");
    return kStatusInvalidArgument;
  }
  *out = {0, 0, nullptr};
  if (path == nullptr) {
    SetLastError("null path");
    return kStatusInvalidArgument;
  }
  Image image;
  try {
    image = LoadPPM(path);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // Every reader failure (open, format, header numbers, short pixels) is an unreadable file.
    SetLastError(e.what());
    return kStatusUnreadableFile;
  }
  auto* pixels = static_cast<uint8_t*>(std::malloc(image.rgb.size()));
  if (pixels == nullptr) {
    SetLastError("out of memory");
    return kStatusOutOfMemory;
  }
  std::memcpy(pixels, image.rgb.data(), image.rgb.size());
  *out = {image.width, image.height, pixels};
  return kStatusOk;
}

}  // namespace
}  // namespace tavix::app

extern "C" {

TAVIX_API int tavix_load_ppm(const char* path, tavix_image* out) {
  return tavix::app::GuardedCall(tavix::app::kStatusEngineError,
                                 [&] { return tavix::app::LoadPpm(path, out); });
}

TAVIX_API void tavix_image_free(tavix_image* image) {
  if (image == nullptr) return;
  std::free(image->rgb);
  *image = {0, 0, nullptr};
}

TAVIX_API int tavix_resize_linear_rgb(const uint8_t* src, int src_w, int src_h, uint8_t* dst,
                                      int dst_w, int dst_h) {
  if (src == nullptr || dst == nullptr || src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) {
    return tavix::app::kStatusInvalidArgument;
  }
  try {
    tavix::detail::ResizeRgbLinear(src, src_w, src_h, static_cast<size_t>(src_w) * 3, 3, dst,
                                   dst_w, dst_h, static_cast<size_t>(dst_w) * 3);
  } catch (...) {
    // Only its per-column tables are allocated; this call leaves the last error alone.
    return tavix::app::kStatusOutOfMemory;
  }
  return tavix::app::kStatusOk;
}

}  // extern "C"
