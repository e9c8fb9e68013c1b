/*
 * Turns RGB into gray and labels the 4-connected regions of non-zero pixels. Labelling takes two
 * passes: the first gives provisional labels and records in a parent table which of them touch,
 * the second replaces them by consecutive numbers and gathers each region's box and pixel count.
 * The exported C functions wrap these routines and stop exceptions at the boundary.
 */
#include "recognizer/imgops/gray_components.h"

#include <algorithm>
#include <vector>

#include "recognizer/imgops/img_threads.h"
#include "recognizer/imgops/tavix_img.h"

namespace tavix::detail {
namespace {

int32_t Root(std::vector<int32_t>& parent, int32_t n) {
  while (parent[n] != n) {
    // Skipping to the grandparent shortens the chain for later lookups. The loop ends because a
    // parent is never larger than its child.
    parent[n] = parent[parent[n]];
    n = parent[n];
  }
  return n;
}

}  // namespace

void RgbToGray(const uint8_t* rgb, int width, int height, int stride, uint8_t* gray) {
  ParallelRows(height, static_cast<int64_t>(width) * height, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* in = rgb + static_cast<int64_t>(y) * stride;
      uint8_t* out = gray + static_cast<int64_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const uint32_t r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
        // The weights add up to 32768, so the shift by 15 divides by their sum and white stays
        // 255. The 16384 is half a unit, for rounding.
        out[x] = static_cast<uint8_t>((r * 9798u + g * 19235u + b * 3735u + 16384u) >> 15);
      }
    }
  });
}

int LabelComponents4(const uint8_t* img, int width, int height, int32_t* labels, int32_t* stats,
                     int max_stats) {
  // Entry 0 is the background, so a label is also its index in the table.
  std::vector<int32_t> parent = {0};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int64_t at = static_cast<int64_t>(y) * width + x;
      if (img[at] == 0) {
        labels[at] = 0;
        continue;
      }
      const int32_t left = x > 0 ? labels[at - 1] : 0;
      const int32_t up = y > 0 ? labels[at - width] : 0;
      if (left != 0 && up != 0) {
        const int32_t a = Root(parent, left), b = Root(parent, up);
        const int32_t low = std::min(a, b), high = std::max(a, b);
        // The higher root hangs under the lower one, which keeps parents below children; the
        // renumbering relies on that. With equal roots this changes nothing.
        parent[high] = low;
        labels[at] = low;
      } else if (left != 0 || up != 0) {
        labels[at] = left != 0 ? left : up;
      } else {
        labels[at] = static_cast<int32_t>(parent.size());
        parent.push_back(labels[at]);
      }
    }
  }
  std::vector<int32_t> final_label(parent.size(), 0);
  int32_t next = 1;
  for (size_t k = 1; k < parent.size(); ++k) {
    const int32_t r = Root(parent, static_cast<int32_t>(k));
    // Ascending order means a root has its number before its members ask for it: if 3 was joined
    // to 1, labels 1, 2, 3 become 1, 2, 1.
    final_label[k] = r == static_cast<int32_t>(k) ? next++ : final_label[r];
  }
  // Includes the background, so a blank image gives 1.
  const int count = next;

  struct Extent {
    int32_t left, top, right, bottom, count;
  };
  // Boxes start inverted, so a region's first pixel sets all four sides.
  std::vector<Extent> ext(count, Extent{width, height, -1, -1, 0});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int64_t at = static_cast<int64_t>(y) * width + x;
      const int32_t label = final_label[labels[at]];
      labels[at] = label;
      Extent& e = ext[label];
      e.left = std::min(e.left, x);
      e.top = std::min(e.top, y);
      e.right = std::max(e.right, x);
      e.bottom = std::max(e.bottom, y);
      ++e.count;
    }
  }
  // Records beyond max_stats are dropped, but the full count is still returned.
  const int records = std::min(max_stats, count);
  if (stats != nullptr && records > 0) {
    for (int k = 0; k < records; ++k) {
      const Extent& e = ext[k];
      int32_t* s = stats + 5 * static_cast<int64_t>(k);
      s[0] = e.left;
      s[1] = e.top;
      s[2] = e.right - e.left + 1;
      s[3] = e.bottom - e.top + 1;
      s[4] = e.count;
    }
  }
  return count;
}

}  // namespace tavix::detail

extern "C" {

TAVIX_IMG_API void tavix_img_rgb2gray(const uint8_t* rgb, int width, int height, int stride,
                                      uint8_t* gray) {
  try {
    tavix::detail::RgbToGray(rgb, width, height, stride, gray);
  } catch (...) {
    // No status to report; the row splitter itself falls back to the calling thread.
  }
}

TAVIX_IMG_API int tavix_img_cc4(const uint8_t* img, int width, int height, int32_t* labels,
                                int32_t* stats, int max_stats) {
  try {
    return tavix::detail::LabelComponents4(img, width, height, labels, stats, max_stats);
  } catch (...) {
    // Distinct from success, which returns at least 1.
    return 0;
  }
}

}  // extern "C"
