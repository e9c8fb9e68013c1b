/*
 * Builds exported results from two sources: a detected quadrilateral with its decoded text, and a
 * lite line given by two opposite corners. Both fill an upright bounding rectangle and four corner
 * points, but they round at different moments, so their sizes can differ for equal coordinates.
 */
#include "recognizer/ppocr/results.h"

#include <utility>

#include "recognizer/ppocr/int32_conversion.h"

namespace tavix::detail {

Result MakeResult(const Box& box, std::string text, float score) {
  Result r;
  r.text = std::move(text);
  r.score = score;
  float min_x = box.pts[0].x, max_x = box.pts[0].x;
  float min_y = box.pts[0].y, max_y = box.pts[0].y;
  for (int i = 1; i < 4; ++i) {
    if (box.pts[i].x < min_x) min_x = box.pts[i].x;
    if (box.pts[i].x > max_x) max_x = box.pts[i].x;
    if (box.pts[i].y < min_y) min_y = box.pts[i].y;
    if (box.pts[i].y > max_y) max_y = box.pts[i].y;
  }
  r.x = RoundToInt32(min_x);
  r.y = RoundToInt32(min_y);
  // The size is rounded from the unrounded span: 10.4 to 20.6 gives width 10, although the corners
  // round to 10 and 21.
  r.width = RoundToInt32(max_x - min_x);
  r.height = RoundToInt32(max_y - min_y);
  for (int i = 0; i < 4; ++i) {
    r.points[2 * i] = RoundToInt32(box.pts[i].x);
    r.points[2 * i + 1] = RoundToInt32(box.pts[i].y);
  }
  return r;
}

std::vector<Result> ResultsFromLiteLines(const std::vector<vesk::LiteLine>& lines) {
  std::vector<Result> out;
  out.reserve(lines.size());
  for (const vesk::LiteLine& line : lines) {
    Result r;
    r.text = line.text;
    r.score = line.score;
    // Corners are rounded before subtracting, so the size agrees with the points: 2.4 to 10.5
    // gives 11 - 2 = 9, not 8.
    const int32_t x0 = RoundToInt32(line.x0), y0 = RoundToInt32(line.y0);
    const int32_t x1 = RoundToInt32(line.x1), y1 = RoundToInt32(line.y1);
    r.x = x0;
    r.y = y0;
    // The differences are taken in 64 bits: two extreme corners must not overflow.
    r.width = TruncateToInt32(static_cast<double>(int64_t{x1} - x0));
    r.height = TruncateToInt32(static_cast<double>(int64_t{y1} - y0));
    const int32_t pts[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    for (int i = 0; i < 8; ++i) r.points[i] = pts[i];
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tavix::detail
