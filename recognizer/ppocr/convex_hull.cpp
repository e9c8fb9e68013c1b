// Convex hull and minimum-area rectangle of integer point sets.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "recognizer/ppocr/geometry.h"

namespace tavix::detail {
namespace {

// Positive when o, a, b turn counter-clockwise with y up, zero when they are collinear. Widening
// before the subtraction keeps the differences from overflowing 32 bits.
int64_t Cross(const Point2i& o, const Point2i& a, const Point2i& b) {
  return int64_t(a.x - int64_t{o.x}) * (b.y - int64_t{o.y}) -
         int64_t(a.y - int64_t{o.y}) * (b.x - int64_t{o.x});
}

}  // namespace

// Returns an empty hull for no points, one point when they all coincide, and the two extremes when
// they lie on one line. MinAreaRect branches on these sizes.
std::vector<Point2i> ConvexHull(const Point2i* points, int count) {
  std::vector<Point2i> hull;
  if (count < 1) return hull;
  std::vector<int> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (points[a].x != points[b].x) return points[a].x < points[b].x;
    if (points[a].y != points[b].y) return points[a].y < points[b].y;
    // The index breaks ties, so the first occurrence of a repeated point is the one kept below.
    // The start rule near the end compares these indices.
    return a < b;
  });
  if (points[order.front()] == points[order.back()]) {
    hull.push_back(points[order.front()]);
    return hull;
  }
  // Monotone chain over the distinct points (first index of each), collinear points dropped.
  std::vector<int> uniq;
  for (int i : order) {
    if (uniq.empty() || !(points[uniq.back()] == points[i])) uniq.push_back(i);
  }
  std::vector<int> chain;
  // The first pass builds the lower chain from left to right, the second the upper chain back
  // again. floor_size stops the second pass from popping points of the first. For the square
  // (0,0), (0,2), (2,0), (2,2), the first pass leaves (0,0), (2,0), (2,2) and the second adds
  // (0,2) and (0,0).
  for (int pass = 0; pass < 2; ++pass) {
    const size_t floor_size = chain.size() + 1;
    for (size_t k = 0; k < uniq.size(); ++k) {
      const int i = pass == 0 ? uniq[k] : uniq[uniq.size() - 1 - k];
      // The largest point already ends the first chain, so adding it again would duplicate it.
      if (pass == 1 && k == 0) continue;
      while (chain.size() >= std::max<size_t>(2, pass == 0 ? 2 : floor_size) &&
             Cross(points[chain[chain.size() - 2]], points[chain.back()], points[i]) <= 0) {
        chain.pop_back();
      }
      chain.push_back(i);
    }
  }
  // The second pass finishes on the starting point; this drops that repeat.
  if (chain.size() > 1) chain.pop_back();
  // The chain runs counter-clockwise (y up) from the smallest point; the hull starts at the
  // largest sorted point and keeps that direction.
  const int last = uniq.back();
  auto start = std::find(chain.begin(), chain.end(), last);
  if (start != chain.end()) std::rotate(chain.begin(), start, chain.end());
  const size_t m = chain.size();
  // When the input indices rise around the hull with one wrap, it starts at the smallest index;
  // when they fall with one wrap, at the largest. Indices 5, 9, 2 become 2, 5, 9. Rotation leaves
  // the cyclic order alone, but the start can decide which of several equal-area rectangles
  // RotatingCalipersRect returns. Two points are excluded because both counts would be 1.
  if (m >= 3) {
    size_t asc_breaks = 0, desc_breaks = 0;
    for (size_t i = 0; i < m; ++i) {
      if (chain[(i + 1) % m] < chain[i]) ++asc_breaks;
      if (chain[(i + 1) % m] > chain[i]) ++desc_breaks;
    }
    if (asc_breaks == 1) {
      std::rotate(chain.begin(), std::min_element(chain.begin(), chain.end()), chain.end());
    } else if (desc_breaks == 1) {
      std::rotate(chain.begin(), std::max_element(chain.begin(), chain.end()), chain.end());
    }
  }
  hull.reserve(m);
  for (int i : chain) hull.push_back(points[i]);
  return hull;
}

// Needs a convex polygon in counter-clockwise order (y up) whose neighbouring points differ, as
// ConvexHull produces; a zero-length edge would divide by zero. Four support points follow the
// sides of a turning rectangle, and each of the n steps lays one side along a hull edge.
CalipersResult RotatingCalipersRect(const std::vector<Point2f>& p) {
  const int n = int(p.size());
  std::vector<Point2f> e(static_cast<size_t>(n));
  std::vector<float> invlen(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    const double dx = double(p[j].x) - p[i].x;
    const double dy = double(p[j].y) - p[i].y;
    e[i] = {float(dx), float(dy)};
    invlen[i] = float(1.0 / std::sqrt(double(e[i].x) * e[i].x + double(e[i].y) * e[i].y));
  }
  int left = 0, right = 0, top = 0, bottom = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i].x < p[left].x) left = i;
    if (p[i].x > p[right].x) right = i;
    if (p[i].y > p[top].y) top = i;
    if (p[i].y < p[bottom].y) bottom = i;
  }
  int s[4] = {bottom, right, top, left};
  float best = std::numeric_limits<float>::max();
  float best_a = 0, best_b = 0, best_w = 0, best_h = 0;
  Point2f best_l, best_d;
  for (int iter = 0; iter < n; ++iter) {
    // Turns the edges at the right, top and left supports back by a quarter, half and three
    // quarters of a turn, so the four can be compared as if they all lay on the bottom side.
    const Point2f r[4] = {e[s[0]],
                          {e[s[1]].y, -e[s[1]].x},
                          {-e[s[2]].x, -e[s[2]].y},
                          {-e[s[3]].y, e[s[3]].x}};
    int main = 0;
    for (int i = 1; i < 4; ++i) {
      // A negative cross product means edge i needs a smaller turn than the current choice. The
      // smallest turn must win, or the rectangle would cut through the hull.
      if (r[i].y * r[main].x - r[main].y * r[i].x < 0) main = i;
    }
    const Point2f u{e[s[main]].x * invlen[s[main]], e[s[main]].y * invlen[s[main]]};
    float a, b;
    switch (main) {
      case 0: a = u.x, b = u.y; break;
      case 1: a = u.y, b = -u.x; break;
      case 2: a = -u.x, b = -u.y; break;
      default: a = -u.y, b = u.x; break;
    }
    // Both ends of the chosen edge lie on the same side of the rectangle, so advancing the support
    // before measuring does not change the extents.
    s[main] = s[main] + 1 == n ? 0 : s[main] + 1;
    const float width = (p[s[1]].x - p[s[3]].x) * a + (p[s[1]].y - p[s[3]].y) * b;
    const float height = (p[s[2]].y - p[s[0]].y) * a - (p[s[2]].x - p[s[0]].x) * b;
    const float area = height * width;
    // Among equal areas the last one found wins; with a strict comparison a square could yield a
    // different corner and angle.
    if (area <= best) {
      best = area;
      best_a = a, best_b = b, best_w = width, best_h = height;
      best_l = p[s[3]];
      best_d = p[s[0]];
    }
  }
  // Intersects the line through the left support, perpendicular to the base, with the line through
  // the bottom support along the base. For a = 1, b = 0, left (2,5) and bottom (7,1), c1 is 2 and
  // c2 is 1, so the corner is (2,1).
  const float a1 = best_a, b1 = best_b, a2 = -best_b, b2 = best_a;
  const float c1 = a1 * best_l.x + best_l.y * b1;
  const float c2 = a2 * best_d.x + best_d.y * b2;
  const float idet = 1.0f / (a1 * b2 - a2 * b1);
  CalipersResult out;
  out.corner = {(c1 * b2 - c2 * b1) * idet, (a1 * c2 - a2 * c1) * idet};
  out.e1 = {a1 * best_w, b1 * best_w};
  out.e2 = {a2 * best_h, b2 * best_h};
  return out;
}

RotatedRect MinAreaRect(const Point2i* points, int count) {
  const std::vector<Point2i> hull_i = ConvexHull(points, count);
  std::vector<Point2f> hull;
  hull.reserve(hull_i.size());
  for (const Point2i& q : hull_i) hull.push_back({float(q.x), float(q.y)});
  const size_t m = hull.size();
  constexpr double kHalfPi = 1.5707963267948966;
  double angle = -kHalfPi;
  RotatedRect rect;
  auto length = [](double dx, double dy) { return float(std::sqrt(dx * dx + dy * dy)); };
  if (m > 2) {
    const CalipersResult c = RotatingCalipersRect(hull);
    rect.cx = (c.e1.x + c.e2.x) * 0.5f + c.corner.x;
    rect.cy = (c.e1.y + c.e2.y) * 0.5f + c.corner.y;
    rect.width = length(c.e2.x, c.e2.y);
    rect.height = length(c.e1.x, c.e1.y);
    // The general formula would give 0 degrees here. Swapping the sides describes the same
    // rectangle at -90.
    if (c.e1.x == 0 && c.e1.y > 0) {
      std::swap(rect.width, rect.height);
      angle = -kHalfPi;
    } else {
      angle = -std::atan2(double(c.e1.x), double(c.e1.y));
    }
  } else if (m == 2) {
    // ConvexHull puts the larger sorted point first, so dx is never negative here and the angle
    // stays from -90 up to, but not including, 0. For a = (3,0) and b = (0,3) the length goes to
    // width at -45 degrees.
    const Point2f a = hull[0], b = hull[1];
    rect.cx = (b.x + a.x) * 0.5f;
    rect.cy = (b.y + a.y) * 0.5f;
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    const float len = length(dx, dy);
    if (dx == 0) {
      rect.width = len, angle = -kHalfPi;
    } else if (dy < 0) {
      rect.width = len, angle = std::atan2(dy, dx);
    } else if (dy > 0) {
      rect.height = len, angle = -std::atan2(dx, dy);
    } else {
      rect.height = len, angle = -kHalfPi;
    }
  } else if (m == 1) {
    rect.cx = hull[0].x;
    rect.cy = hull[0].y;
  }
  rect.angle = float(angle * 180.0 / 3.141592653589793);
  return rect;
}

// c and s already hold half the cosine and sine, so the products are half sides. Centre (50,10),
// width 20, height 100 and angle -90 give about (100,20), (0,20), (0,0), (100,0).
Quad RectCorners(const RotatedRect& r) {
  const double a = double(r.angle) * 3.141592653589793 / 180.0;
  const float c = float(std::cos(a)) * 0.5f;
  const float s = float(std::sin(a)) * 0.5f;
  const float w = r.width, h = r.height;
  Quad q;
  q.pts[0] = {r.cx - h * s - w * c, r.cy + h * c - w * s};
  q.pts[1] = {r.cx + h * s - w * c, r.cy - h * c - w * s};
  q.pts[2] = {r.cx + h * s + w * c, r.cy - h * c + w * s};
  q.pts[3] = {r.cx - h * s + w * c, r.cy + h * c + w * s};
  return q;
}

// Sorts by x, then splits each pair by y, giving top-left, top-right, bottom-right, bottom-left
// with y down. The strict comparison keeps points of equal x in input order; on equal y the second
// of a pair becomes the top one.
Quad OrderBoxCorners(const Quad& in) {
  Point2f q[4] = {in.pts[0], in.pts[1], in.pts[2], in.pts[3]};
  for (int i = 1; i < 4; ++i) {
    const Point2f v = q[i];
    int j = i - 1;
    while (j >= 0 && v.x < q[j].x) {
      q[j + 1] = q[j];
      --j;
    }
    q[j + 1] = v;
  }
  Quad out;
  if (q[1].y > q[0].y) {
    out.pts[0] = q[0], out.pts[3] = q[1];
  } else {
    out.pts[0] = q[1], out.pts[3] = q[0];
  }
  if (q[3].y > q[2].y) {
    out.pts[1] = q[2], out.pts[2] = q[3];
  } else {
    out.pts[1] = q[3], out.pts[2] = q[2];
  }
  return out;
}

}  // namespace tavix::detail
