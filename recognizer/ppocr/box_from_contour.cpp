// One component's contour to one page quadrilateral: fit, score, unclip, refit, scale, order.
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "recognizer/ppocr/geometry.h"
#include "recognizer/ppocr/int32_conversion.h"

namespace tavix::detail {
namespace {

// Scratch buffers that BoxFromContour reuses, so that repeated calls keep the capacity already
// allocated. Each is cleared before it is filled, because it still holds the points of the
// thread's previous box.
struct Workspace {
  ClipperLib::Path path;
  ClipperLib::Paths solution;
  std::vector<Point2i> flat;
};

Workspace& ThreadWorkspace() {
  thread_local Workspace ws;
  return ws;
}

float Distance(Point2f a, Point2f b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Tries one to nine significant digits and returns the first decimal that rounds back to the same
// float. For 0.1f one digit is enough, giving the double 0.1 instead of 0.10000000149. Nine digits
// identify any finite float; a NaN never compares equal and reaches the last return.
double ShortestFloatToDouble(float value) {
  char text[64];
  for (int p = 1; p <= 9; ++p) {
    std::snprintf(text, sizeof(text), "%.*g", p, double(value));
    const double parsed = std::strtod(text, nullptr);
    if (float(parsed) == value) return parsed;
  }
  return double(value);
}

PixelRect BoxPixelBounds(int pw, int ph, const Quad& q) {
  float minx = q.pts[0].x, maxx = q.pts[0].x, miny = q.pts[0].y, maxy = q.pts[0].y;
  for (int i = 1; i < 4; ++i) {
    minx = std::min(minx, q.pts[i].x), maxx = std::max(maxx, q.pts[i].x);
    miny = std::min(miny, q.pts[i].y), maxy = std::max(maxy, q.pts[i].y);
  }
  const int64_t x = std::clamp<int64_t>(TruncateToInt32(std::floor(minx)), 0, pw - 1);
  const int64_t x_end =
      std::min<int64_t>(pw, std::max<int64_t>(TruncateToInt32(std::ceil(maxx)), x + 1));
  const int64_t y = std::clamp<int64_t>(TruncateToInt32(std::floor(miny)), 0, ph - 1);
  const int64_t y_end =
      std::min<int64_t>(ph, std::max<int64_t>(TruncateToInt32(std::ceil(maxy)), y + 1));
  return {int32_t(x), int32_t(y), int32_t(x_end - x), int32_t(y_end - y)};
}

// Writes quad_out and score_out only when it returns true; a rejected contour leaves them
// untouched.
bool BoxFromContour(const Point2i* contour, int count, const float* map, int map_height,
                    int map_width, int page_width, int page_height, double box_thresh,
                    double unclip_ratio, Quad& quad_out, float& score_out) {
  const RotatedRect rect = MinAreaRect(contour, count);
  if (std::min(rect.width, rect.height) < 3.0f) return false;
  const Quad quad = OrderBoxCorners(RectCorners(rect));
  const double score = BoxScoreFast(map, map_height, map_width, quad);
  if (box_thresh > score) return false;

  // Shoelace formula: sum ends as twice the signed area, and fabs removes the dependence on corner
  // direction. A 100 by 20 box with ratio 1.5 has area 2000 and perimeter 240, so the offset
  // distance is 12.5.
  double sum = 0.0, perimeter = 0.0;
  for (int i = 0; i < 4; ++i) {
    const Point2f a = quad.pts[i], b = quad.pts[(i + 1) % 4];
    sum += double(a.x) * double(b.y) - double(b.x) * double(a.y);
    const double dx = double(b.x) - double(a.x), dy = double(b.y) - double(a.y);
    perimeter += std::sqrt(dx * dx + dy * dy);
  }
  const double distance = ((std::fabs(sum) * 0.5) * unclip_ratio) / perimeter;

  Workspace& ws = ThreadWorkspace();
  ws.path.clear();
  for (const Point2f& p : quad.pts) {
    ws.path.emplace_back(ClipperLib::cInt(p.x), ClipperLib::cInt(p.y));
  }
  ClipperLib::ClipperOffset offset(2.0, 0.25);
  offset.AddPath(ws.path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ws.solution.clear();
  offset.Execute(ws.solution, distance);
  ws.flat.clear();
  // Paths are merged into one point list, since MinAreaRect takes the hull and needs neither their
  // order nor their separation.
  for (const ClipperLib::Path& path : ws.solution) {
    for (const ClipperLib::IntPoint& p : path) {
      // The low 32 bits, as the points are stored in 32-bit pairs.
      ws.flat.push_back({int32_t(uint32_t(uint64_t(p.X))), int32_t(uint32_t(uint64_t(p.Y)))});
    }
  }
  if (ws.flat.empty()) return false;
  const RotatedRect rect2 = MinAreaRect(ws.flat.data(), int(ws.flat.size()));
  if (std::min(rect2.width, rect2.height) < 5.0f) return false;
  const Quad quad2 = OrderBoxCorners(RectCorners(rect2));

  Point2f scaled[4];
  for (int i = 0; i < 4; ++i) {
    float x = std::nearbyint(quad2.pts[i].x / float(map_width) * float(page_width));
    float y = std::nearbyint(quad2.pts[i].y / float(map_height) * float(page_height));
    // A NaN fails x == x and becomes 0, which keeps the integer conversion below defined.
    x = x == x ? std::clamp(x, 0.0f, float(page_width)) : 0.0f;
    y = y == y ? std::clamp(y, 0.0f, float(page_height)) : 0.0f;
    scaled[i] = {float(int32_t(x)), float(int32_t(y))};
  }
  // After the sort the first two points are the left pair and the last two the right pair. On
  // equal y the earlier point becomes the top one, whereas OrderBoxCorners takes the later.
  std::stable_sort(scaled, scaled + 4, [](Point2f a, Point2f b) { return a.x < b.x; });
  Quad out;
  const bool left_first = !(scaled[1].y < scaled[0].y);
  const bool right_first = !(scaled[3].y < scaled[2].y);
  out.pts[0] = left_first ? scaled[0] : scaled[1];
  out.pts[3] = left_first ? scaled[1] : scaled[0];
  out.pts[1] = right_first ? scaled[2] : scaled[3];
  out.pts[2] = right_first ? scaled[3] : scaled[2];
  for (Point2f& p : out.pts) {
    p.x = std::clamp(p.x, 0.0f, float(page_width - 1));
    p.y = std::clamp(p.y, 0.0f, float(page_height - 1));
  }
  // Lengths are truncated before the test, so a side of 3.9 is rejected and one of 4.0 passes.
  const int w = int(Distance(out.pts[0], out.pts[1]));
  const int h = int(Distance(out.pts[0], out.pts[3]));
  if (w <= 3 || h <= 3) return false;
  quad_out = out;
  score_out = float(score);
  return true;
}

}  // namespace tavix::detail
