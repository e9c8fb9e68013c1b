/*
 * Finds one page's text boxes in a probability map. The page's slice is thresholded into a mask,
 * and a raster scan flood-fills each 8-connected component, reduces it to a convex hull and hands
 * that to the box fitting. The accepted boxes are then sorted into lines. The queue and the
 * per-row extremes are shared by successive components, so each one must leave the row arrays
 * reset.
 */
#include "recognizer/ppocr/db_postprocess.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

#include "recognizer/kernels/detector_mask/detector_mask.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/geometry.h"

namespace tavix::detail {

std::vector<Box> DbPostprocess(const Tensor& map, int page_width, int page_height,
                               const OCR::Options& options, size_t index) {
  constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  const std::vector<int64_t>& s = map.shape;
  if (s.size() != 4 || s[0] <= 0 || s[1] != 1 || index >= uint64_t(s[0]) || s[2] < 0 || s[3] < 0 ||
      s[2] > kInt32Max || s[3] > kInt32Max) {
    ThrowEngineError("unexpected detector output shape");
  }
  const int h = int(s[2]);
  const int w = int(s[3]);
  std::vector<Box> boxes;
  boxes.reserve(64);
  if (h < 1 || w < 1 || page_width < 1 || page_height < 1) return boxes;
  // The slice must lie inside the tensor's data, whatever the shape claims.
  const uint64_t plane = uint64_t(h) * uint64_t(w);
  // Dividing the data size avoids the overflow that (index + 1) * plane could hit. With index 1
  // and a plane of 2048, at least 4096 values are needed.
  if (plane > map.data.size() / (index + 1)) ThrowEngineError("unexpected detector output shape");
  const float* prob = map.data.data() + index * plane;

  std::vector<uint8_t> mask(plane);
  kernels::BuildDetectorMask(mask.data(), prob, h, w, options.det_thresh, options.db_dilation != 0);
  const double box_thresh = ShortestFloatToDouble(options.box_thresh);
  const double unclip = ShortestFloatToDouble(options.unclip_ratio);
  const int64_t limit = options.max_candidates >= 1 ? options.max_candidates : 1000000000;

  std::vector<int32_t> queue;
  queue.reserve(256);
  // Empty-row values: any real column is below w and above -1.
  std::vector<int32_t> row_min(size_t(h), w), row_max(size_t(h), -1);
  std::vector<Point2i> extremes, contour;
  int64_t found = 0;
  constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  for (int y = 0; y < h && found < limit; ++y) {
    for (int x = 0; x < w && found < limit; ++x) {
      const size_t seed = size_t(y) * w + x;
      if (mask[seed] != 1) continue;
      // Counted before the box is fitted, so rejected components use up the limit too.
      ++found;
      queue.clear();
      queue.push_back(int32_t(seed));
      // Pixels are marked when queued, not when visited, so none enters the queue twice.
      mask[seed] = 2;
      int top = y, bottom = y;
      for (size_t q = 0; q < queue.size(); ++q) {
        const int px = queue[q] % w, py = queue[q] / w;
        top = std::min(top, py), bottom = std::max(bottom, py);
        row_min[py] = std::min(row_min[py], px);
        row_max[py] = std::max(row_max[py], px);
        for (int k = 0; k < 8; ++k) {
          const int nx = px + kDx[k], ny = py + kDy[k];
          if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
          uint8_t& m = mask[size_t(ny) * w + nx];
          if (m == 1) {
            m = 2;
            queue.push_back(ny * w + nx);
          }
        }
      }
      extremes.clear();
      // The outermost pixels of each row are enough for the hull, since those between lie on the
      // segment joining them. Connectivity guarantees a pixel in every row from top to bottom.
      for (int r = top; r <= bottom; ++r) {
        extremes.push_back({row_min[r], r});
        if (row_max[r] != row_min[r]) extremes.push_back({row_max[r], r});
        row_min[r] = w, row_max[r] = -1;
      }
      const std::vector<Point2i> hull = ConvexHull(extremes.data(), int(extremes.size()));
      const int k = int(hull.size());
      // The contour starts at the seed, the leftmost pixel of the top row, and walks the hull
      // backwards. With k = 4 and g = 1 the indices are 1, 0, 3, 2.
      int g = 0;
      for (int i = 0; i < k; ++i) {
        if (hull[i].x == x && hull[i].y == y) {
          g = i;
          break;
        }
      }
      contour.clear();
      for (int j = 0; j < k; ++j) contour.push_back(hull[size_t(((k - j + g) % k + k) % k)]);
      Quad quad;
      float score = 0.0f;
      if (BoxFromContour(contour.data(), k, prob, h, w, page_width, page_height, box_thresh, unclip,
                         quad, score)) {
        Box box;
        for (int i = 0; i < 4; ++i) box.pts[i] = quad.pts[i];
        box.score = score;
        boxes.push_back(box);
      }
    }
  }
  SortBoxesReadingOrder(boxes);
  return boxes;
}

void SortBoxesReadingOrder(std::vector<Box>& boxes) {
  if (boxes.empty()) return;
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const Box& a, const Box& b) { return a.pts[0].y < b.pts[0].y; });
  std::vector<int> line(boxes.size(), 0);
  for (size_t i = 1; i < boxes.size(); ++i) {
    line[i] = line[i - 1] + (boxes[i].pts[0].y - boxes[i - 1].pts[0].y >= 10.0f ? 1 : 0);
  }
  std::vector<size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted instead of boxes so that line[] still matches its box during the sort.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (line[a] != line[b]) return line[a] < line[b];
    return boxes[a].pts[0].x < boxes[b].pts[0].x;
  });
  std::vector<Box> sorted;
  sorted.reserve(boxes.size());
  for (size_t i : order) sorted.push_back(boxes[i]);
  boxes.swap(sorted);
}

}  // namespace tavix::detail
