// Engine results as the C interface's records: every text and the item array come from the C
// allocator, so a caller in any language releases them with tavix_result_free.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "recognizer/app/c_handle.h"
#include "recognizer/ppocr/int32_conversion.h"

namespace tavix::app {
namespace {

// The byte layouts are the interface; these fix them for every build.
static_assert(sizeof(tavix_image) == 16);
static_assert(offsetof(tavix_image, height) == 4);
static_assert(offsetof(tavix_image, rgb) == 8);
static_assert(sizeof(tavix_result) == 64);
static_assert(offsetof(tavix_result, text) == 0);
static_assert(offsetof(tavix_result, score) == 8);
static_assert(offsetof(tavix_result, x) == 12);
static_assert(offsetof(tavix_result, y) == 16);
static_assert(offsetof(tavix_result, width) == 20);
static_assert(offsetof(tavix_result, height) == 24);
static_assert(offsetof(tavix_result, points) == 28);
static_assert(offsetof(tavix_result, reserved_zero) == 60);
static_assert(sizeof(tavix_result_list) == 16);
static_assert(offsetof(tavix_result_list, count) == 8);

// The common part of both conversions: zeroed records, one C string per line, and on any
// failed allocation nothing left behind. fill(line, record) writes everything but the text.
template <typename Line, typename Fill>
int Convert(const std::vector<Line>& lines, tavix_result_list* out, Fill fill) {
  *out = {nullptr, 0};
  if (lines.empty()) return kStatusOk;
  auto* items = static_cast<tavix_result*>(std::calloc(lines.size(), sizeof(tavix_result)));
  if (items == nullptr) {
    SetLastError("out of memory");
    return kStatusOutOfMemory;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
      for (size_t j = 0; j < i; ++j) std::free(items[j].text);
      std::free(items);
      SetLastError("out of memory");
      return kStatusOutOfMemory;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    items[i].text = copy;
    fill(lines[i], items[i]);
  }
  out->items = items;
  out->count = lines.size();
  return kStatusOk;
}

// A difference of two converted edges; it can leave int32 when an edge already did.
int32_t EdgeDifference(int32_t high, int32_t low) {
  const int64_t d = int64_t{high} - int64_t{low};
  if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(d);
}

}  // namespace

int ConvertResults(const std::vector<Result>& lines, tavix_result_list* out) {
  return Convert(lines, out, [](const Result& r, tavix_result& item) {
    item.score = r.score;
    item.x = r.x;
    item.y = r.y;
    item.width = r.width;
    item.height = r.height;
    for (int k = 0; k < 8; ++k) item.points[k] = static_cast<float>(r.points[k]);
  });
}

int ConvertLiteLines(const std::vector<vesk::LiteLine>& lines, tavix_result_list* out) {
  return Convert(lines, out, [](const vesk::LiteLine& l, tavix_result& item) {
    using detail::TruncateToInt32;  // exact on integral values; outside int32 the smallest int32
    item.score = l.score;
    item.x = TruncateToInt32(std::floor(double{l.x0}));
    item.y = TruncateToInt32(std::floor(double{l.y0}));
    item.width = EdgeDifference(TruncateToInt32(std::ceil(double{l.x1})), item.x);
    item.height = EdgeDifference(TruncateToInt32(std::ceil(double{l.y1})), item.y);
    const float corners[8] = {l.x0, l.y0, l.x1, l.y0, l.x1, l.y1, l.x0, l.y1};
    std::memcpy(item.points, corners, sizeof corners);
  });
}

}  // namespace tavix::app

extern "C" {

TAVIX_API void tavix_result_free(tavix_result_list* list) {
  if (list == nullptr) return;
  if (list->items != nullptr) {
    for (uint64_t i = 0; i < list->count; ++i) std::free(list->items[i].text);
  }
  std::free(list->items);
  *list = {nullptr, 0};
}

}  // extern "C"
