// Recognition calls of the C interface: engine results become C records allocated with the C
// allocator, and every exception becomes a status and the thread's last-error text.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "recognizer/app/c_handle.h"
#include "recognizer/app/c_options.h"

namespace tavix::app {
namespace {

static_assert(sizeof(tavix_image) == 16);
static_assert(sizeof(tavix_result) == 64);
static_assert(offsetof(tavix_result, score) == 8);
static_assert(offsetof(tavix_result, x) == 12);
static_assert(offsetof(tavix_result, height) == 24);
static_assert(offsetof(tavix_result, points) == 28);
static_assert(sizeof(tavix_result_list) == 16);

}  // namespace

int ConvertResults(const std::vector<Result>& lines, tavix_result_list* out) {
  *out = {nullptr, 0};
  if (lines.empty()) return 0;
  auto* items = static_cast<tavix_result*>(std::calloc(lines.size(), sizeof(tavix_result)));
  if (items == nullptr) {
    SetLastError("out of memory");
    return 5;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const Result& r = lines[i];
    char* text = static_cast<char*>(std::malloc(r.text.size() + 1));
    if (text == nullptr) {
      for (size_t j = 0; j < i; ++j) std::free(items[j].text);
      std::free(items);
      SetLastError("out of memory");
      return 5;
    }
    std::memcpy(text, r.text.c_str(), r.text.size() + 1);
    items[i].text = text;
    items[i].score = r.score;
    items[i].x = r.x;
    items[i].y = r.y;
    items[i].width = r.width;
    items[i].height = r.height;
    for (int k = 0; k < 8; ++k) items[i].points[k] = static_cast<float>(r.points[k]);
  }
  out->items = items;
  out->count = lines.size();
  return 0;
}

}  // namespace tavix::app

extern "C" {

TAVIX_API int tavix_recognize(tavix_handle* h, const tavix_image* image, tavix_result_list* out) {
  using tavix::app::SetLastError;
  try {
    tavix::app::ClearLastError();
    if (out == nullptr) {
      SetLastError("null result");
      return 1;
    }
    *out = {nullptr, 0};
    if (h == nullptr || image == nullptr) {
      SetLastError("null OCR handle or image");
      return 1;
    }
    if (h->ocr == nullptr) {
      // Lite handles cannot be made until the lite engine exists.
      SetLastError("the lite engine is not available in this build");
      return 4;
    }
    tavix::Image copy;
    copy.width = image->width;
    copy.height = image->height;
    if (image->rgb != nullptr && image->width > 0 && image->height > 0) {
      // Sides from int32 multiply in 64 bits, so a huge claimed image cannot wrap around.
      const uint64_t bytes =
          static_cast<uint64_t>(image->width) * static_cast<uint64_t>(image->height) * 3u;
      if (bytes > static_cast<uint64_t>(PTRDIFF_MAX)) {
        SetLastError("image too large");
        return 1;
      }
      copy.rgb.assign(image->rgb, image->rgb + bytes);
    }
    return tavix::app::ConvertResults(h->ocr->Recognize(copy), out);
  } catch (const std::bad_alloc&) {
    SetLastError("out of memory");
    return 5;
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return 4;
  } catch (...) {
    SetLastError("unknown error");
    return 4;
  }
}

TAVIX_API void tavix_result_free(tavix_result_list* list) {
  if (list == nullptr) return;
  for (uint64_t i = 0; i < list->count; ++i) std::free(list->items[i].text);
  std::free(list->items);
  *list = {nullptr, 0};
}

}  // extern "C"
