// The polygon rasteriser of the box score: an 8-connected outline plus a scanline fill in 16.16
// fixed point. Every pixel write is bounds-checked, so a polygon reaching outside its window can
// never write outside the mask.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "recognizer/ppocr/geometry.h"

namespace tavix::detail {
namespace {

// Outcode of a point against the window: 1 left, 2 right, 4 above, 8 below, and 0 inside. With
// right = bottom = 9, the point (-3, 12) gives 1 + 8 = 9.
int RegionCode(int64_t x, int64_t y, int64_t right, int64_t bottom) {
  return (x < 0) + (x > right) * 2 + (y < 0) * 4 + (y > bottom) * 8;
}

void SetPixel(uint8_t* mask, int w, int h, int64_t x, int64_t y) {
  if (x >= 0 && x < w && y >= 0 && y < h) mask[y * w + x] = 1;
}

// Integer line walk that draws both ends, major + 1 pixels in all. A negative err means a diagonal
// step, otherwise a step along the longer axis. From (0,0) to (4,2) it sets (0,0), (1,0), (2,1),
// (3,1), (4,2).
void DrawLine(uint8_t* mask, int w, int h, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  // Walking left to right makes the pixels independent of the order of the ends.
  if (x2 - x1 < 0) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int64_t dx = x2 - x1;
  const int64_t dy = y2 - y1;
  const int64_t ady = std::llabs(dy);
  const int64_t sy = dy < 0 ? -1 : 1;
  const bool x_major = dx >= ady;
  const int64_t major = x_major ? dx : ady;
  const int64_t minor = x_major ? ady : dx;
  int64_t err = major - 2 * minor;
  int64_t x = x1, y = y1;
  for (int64_t i = 0; i <= major; ++i) {
    SetPixel(mask, w, h, x, y);
    if (err < 0) {
      err += 2 * major - 2 * minor;
      x += 1;
      y += sy;
    } else {
      err -= 2 * minor;
      if (x_major) {
        x += 1;
      } else {
        y += sy;
      }
    }
  }
}

// A non-horizontal polygon side covering rows y0 up to but not including y1. x is its position on
// the current row and dx its change per row, both in 16.16 fixed point.
struct FillEdge {
  int32_t y0 = 0;
  int32_t y1 = 0;
  int64_t x = 0;
  int64_t dx = 0;
};

}  // namespace

// Cohen-Sutherland clipping: first against top and bottom, then left and right. The ends are
// changed in place, possibly even when the result is false, and FillPolygonMask uses them in that
// case too.
bool ClipLineToRect(int width, int height, int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2) {
  if (width < 1 || height < 1) return false;
  const int64_t right = width - 1, bottom = height - 1;
  int c1 = RegionCode(x1, y1, right, bottom);
  int c2 = RegionCode(x2, y2, right, bottom);
  // Both ends lie beyond the same side, so nothing is visible. Past this test, an end above or
  // below has the other end on a different row, so the division by y2 - y1 is never by zero.
  if (c1 & c2) return false;
  if (c1 | c2) {
    if (c1 & 12) {
      const int64_t a = c1 < 8 ? 0 : bottom;
      // In a 20 by 20 window, (0,-5) to (10,5) moves x1 by 5 * 10 / 10, giving (5,0).
      x1 += int64_t(double(a - y1) * double(x2 - x1) / double(y2 - y1));
      y1 = a;
      c1 = (x1 < 0) + (x1 > right) * 2;
    }
    if (c2 & 12) {
      const int64_t a = c2 < 8 ? 0 : bottom;
      x2 += int64_t(double(a - y2) * double(x2 - x1) / double(y2 - y1));
      y2 = a;
      c2 = (x2 < 0) + (x2 > right) * 2;
    }
    if ((c1 & c2) == 0 && (c1 | c2) != 0) {
      if (c1) {
        const int64_t a = c1 == 1 ? 0 : right;
        y1 += int64_t(double(a - x1) * double(y2 - y1) / double(x2 - x1));
        x1 = a;
        c1 = 0;
      }
      if (c2) {
        const int64_t a = c2 == 1 ? 0 : right;
        y2 += int64_t(double(a - x2) * double(y2 - y1) / double(x2 - x1));
        x2 = a;
        c2 = 0;
      }
    }
  }
  return (c1 | c2) == 0;
}

// Draws the clipped outline, then fills between pairs of edges row by row. It only writes ones, so
// the caller must clear the mask first.
void FillPolygonMask(uint8_t* mask, int w, int h, const Point2i* pts, int count) {
  if (mask == nullptr || w < 1 || h < 1 || count < 1) return;
  const int64_t right = w - 1, bottom = h - 1;
  std::vector<FillEdge> edges;
  edges.reserve(size_t(count));
  int64_t min_x = pts[0].x, max_x = pts[0].x, min_y = pts[0].y, max_y = pts[0].y;
  for (int i = 0; i < count; ++i) {
    const Point2i prev = pts[i == 0 ? count - 1 : i - 1];
    const Point2i cur = pts[i];
    min_x = std::min<int64_t>(min_x, cur.x), max_x = std::max<int64_t>(max_x, cur.x);
    min_y = std::min<int64_t>(min_y, cur.y), max_y = std::max<int64_t>(max_y, cur.y);
    int64_t x1 = prev.x, y1 = prev.y, x2 = cur.x, y2 = cur.y;
    const bool inside = RegionCode(x1, y1, right, bottom) == 0 &&
                        RegionCode(x2, y2, right, bottom) == 0;
    const bool visible = inside || ClipLineToRect(w, h, x1, y1, x2, y2);
    if (visible) DrawLine(mask, w, h, x1, y1, x2, y2);
    // Horizontal sides appear in the outline only; they have no rows to fill, and their slope
    // would divide by zero.
    if (prev.y == cur.y) continue;
    // The reference segment: the clipped ends where clipping moved them.
    int64_t ra_x = prev.x, ra_y = prev.y, rb_x = cur.x, rb_y = cur.y;
    if (!inside) {
      ra_x = x1, rb_x = x2;
      // Rows are replaced only when they still differ, which keeps the divisor below nonzero.
      if (y1 != y2) ra_y = y1, rb_y = y2;
    }
    FillEdge e;
    const bool prev_upper = prev.y < cur.y;
    e.y0 = prev_upper ? prev.y : cur.y;
    e.y1 = prev_upper ? cur.y : prev.y;
    e.dx = ((rb_x - ra_x) * 65536) / (rb_y - ra_y);
    const int64_t xr = prev_upper ? ra_x : rb_x;
    const int64_t yr = prev_upper ? ra_y : rb_y;
    // Moves x from the reference row to the edge's unclipped top row: with y0 = -5 and yr = 0 it
    // goes back five steps of dx.
    e.x = xr * 65536 + (e.y0 - yr) * e.dx;
    edges.push_back(e);
  }
  if (edges.size() < 2 || max_y < 0 || min_y > bottom || max_x < 0 || min_x > right) return;
  std::sort(edges.begin(), edges.end(), [](const FillEdge& a, const FillEdge& b) {
    if (a.y0 != b.y0) return a.y0 < b.y0;
    if (a.x != b.x) return a.x < b.x;
    return a.dx < b.dx;
  });
  int64_t last_row = 0;
  for (const FillEdge& e : edges) last_row = std::max<int64_t>(last_row, e.y1);
  last_row = std::min<int64_t>(last_row, h);
  std::vector<FillEdge> active;
  size_t next = 0;
  // Rows above the window are walked without drawing, because the edges must advance to their
  // right x for row 0.
  for (int64_t y = edges[0].y0; y < last_row; ++y) {
    // Ending edges leave before new ones enter, so a vertex where one side ends and the next
    // begins is counted once and the pairs stay matched.
    active.erase(std::remove_if(active.begin(), active.end(),
                                [y](const FillEdge& e) { return e.y1 == y; }),
                 active.end());
    while (next < edges.size() && edges[next].y0 == y) {
      const FillEdge& e = edges[next++];
      auto at = std::find_if(active.begin(), active.end(),
                             [&](const FillEdge& a) { return e.x < a.x; });
      active.insert(at, e);
    }
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      FillEdge& a = active[i];
      FillEdge& b = active[i + 1];
      if (y >= 0) {
        const int64_t xl = std::min(a.x, b.x), xr = std::max(a.x, b.x);
        // The left end rounds up and the right end down: 1.5 to 3.5 fills pixels 2 and 3. The
        // outline already covers the border.
        const int64_t from = std::max<int64_t>((xl + 65535) >> 16, 0);
        const int64_t to = std::min<int64_t>(xr >> 16, right);
        for (int64_t x = from; x <= to; ++x) mask[y * w + x] = 1;
      }
      a.x += a.dx;
      b.x += b.dx;
    }
    // Advancing can make edges cross, so x order is restored for the next row's pairing. The list
    // is nearly sorted, so few passes are needed.
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (size_t i = 0; i + 1 < active.size(); ++i) {
        if (active[i + 1].x < active[i].x) {
          std::swap(active[i], active[i + 1]);
          swapped = true;
        }
      }
    }
  }
}

// Averages the map over the pixels of the quad, using a mask only as large as its bounding box
// clamped to the map. Width and height must be at least 1 for the clamps to be valid.
double BoxScoreFast(const float* map, int height, int width, const Quad& q) {
  float xmin = q.pts[0].x, xmax = q.pts[0].x, ymin = q.pts[0].y, ymax = q.pts[0].y;
  for (int i = 1; i < 4; ++i) {
    xmin = std::min(xmin, q.pts[i].x), xmax = std::max(xmax, q.pts[i].x);
    ymin = std::min(ymin, q.pts[i].y), ymax = std::max(ymax, q.pts[i].y);
  }
  // Saturating: the corners come from finite geometry, and a NaN counts as 0.
  auto to_int = [](float v) {
    // The upper bound is the largest float below 2^31, so the later cast to int32_t fits.
    return v == v ? int64_t(std::clamp(v, -2147483648.0f, 2147483520.0f)) : int64_t{0};
  };
  const int x0 = int(std::clamp<int64_t>(to_int(std::floor(xmin)), 0, width - 1));
  const int x1 = int(std::clamp<int64_t>(to_int(std::ceil(xmax)), 0, width - 1));
  const int y0 = int(std::clamp<int64_t>(to_int(std::floor(ymin)), 0, height - 1));
  const int y1 = int(std::clamp<int64_t>(to_int(std::ceil(ymax)), 0, height - 1));
  const int mw = x1 - x0 + 1, mh = y1 - y0 + 1;
  // The buffer is kept per thread to avoid an allocation per box; assign clears it for the new
  // size.
  thread_local std::vector<uint8_t> mask;
  mask.assign(size_t(mw) * size_t(mh), 0);
  Point2i poly[4];
  for (int i = 0; i < 4; ++i) {
    // Corners become relative to the window and are cut toward zero: 12.7 with x0 = 10 gives 2.
    poly[i] = {int32_t(to_int(q.pts[i].x - float(x0))), int32_t(to_int(q.pts[i].y - float(y0)))};
  }
  FillPolygonMask(mask.data(), mw, mh, poly, 4);
  double sum = 0.0;
  int64_t n = 0;
  for (int r = 0; r < mh; ++r) {
    for (int c = 0; c < mw; ++c) {
      if (mask[size_t(r) * mw + c]) {
        sum += map[size_t(y0 + r) * size_t(width) + size_t(x0 + c)];
        ++n;
      }
    }
  }
  return n > 0 ? sum / double(n) : 0.0;
}

}  // namespace tavix::detail
