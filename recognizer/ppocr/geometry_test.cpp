/*
 * Checks the box geometry on small inputs with answers worked out by hand, and on random inputs
 * against a brute-force hull and guard bytes. Most steps are tested alone, while the
 * BoxFromContour tests run the whole chain from a contour and a probability map to a quad in page
 * pixels. Values that must match to the bit use EXPECT_EQ; rounded ones get a tolerance. The
 * random generators have fixed seeds, so a failing trial number can be run again.
 */
#include "recognizer/ppocr/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace tavix::detail {
namespace {

// Positive when b lies left of the ray from o to a with y up, zero when the three are collinear: o
// (0, 0), a (1, 0), b (0, 1) gives 1. Products are taken in 64 bits; the differences are still
// plain 32-bit ones, so coordinates must stay moderate.
int64_t Cross(Point2i o, Point2i a, Point2i b) {
  return int64_t(a.x - o.x) * (b.y - o.y) - int64_t(a.y - o.y) * (b.x - o.x);
}

// Tries every ordered pair as a hull edge, cubic in the number of points. The result is a set, so
// neither the start nor the direction of the hull is compared through it. A single distinct point
// has no pair and gives an empty set.
std::set<std::pair<int, int>> BruteHull(const std::vector<Point2i>& pts) {
  std::set<std::pair<int, int>> distinct;
  for (const Point2i& p : pts) distinct.insert({p.x, p.y});
  std::vector<Point2i> u;
  for (auto [x, y] : distinct) u.push_back({x, y});
  std::set<std::pair<int, int>> out;
  // An edge (a, b) of the hull has every point on its left or on the segment.
  for (size_t i = 0; i < u.size(); ++i) {
    for (size_t j = 0; j < u.size(); ++j) {
      if (i == j) continue;
      bool ok = true;
      for (size_t k = 0; k < u.size() && ok; ++k) {
        const int64_t c = Cross(u[i], u[j], u[k]);
        if (c < 0) ok = false;
        // Of the points 0, 1, 2 in a row, edge (0, 1) fails because 2 lies beyond it; only (0, 2)
        // survives, so the middle point never enters the result.
        if (c == 0) {
          // collinear points must lie between a and b
          const bool between = std::min(u[i].x, u[j].x) <= u[k].x &&
                               u[k].x <= std::max(u[i].x, u[j].x) &&
                               std::min(u[i].y, u[j].y) <= u[k].y &&
                               u[k].y <= std::max(u[i].y, u[j].y);
          if (!between) ok = false;
        }
      }
      if (ok) {
        out.insert({u[i].x, u[i].y});
        out.insert({u[j].x, u[j].y});
      }
    }
  }
  return out;
}

TEST(ConvexHullTest, MatchesBruteForceOnRandomSets) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 300; ++trial) {
    // A grid of 41 by 41 is small enough for collinear and repeated points to turn up among the
    // trials.
    std::uniform_int_distribution<int> coord(-20, 20), size(3, 30);
    std::vector<Point2i> pts(size_t(size(rng)));
    for (Point2i& p : pts) p = {coord(rng), coord(rng)};
    const std::vector<Point2i> hull = ConvexHull(pts.data(), int(pts.size()));
    std::set<std::pair<int, int>> got;
    for (const Point2i& p : hull) got.insert({p.x, p.y});
    // Checked before the sets are compared, since a set would hide a vertex returned twice.
    ASSERT_EQ(got.size(), hull.size()) << "repeated vertex, trial " << trial;
    ASSERT_EQ(got, BruteHull(pts)) << "trial " << trial;
    // Counter-clockwise with y up: every turn is a left turn.
    if (hull.size() >= 3) {
      for (size_t i = 0; i < hull.size(); ++i) {
        // Strictly greater, so a vertex left in the middle of a straight edge fails too. The
        // modulo carries the test across the end of the list.
        ASSERT_GT(Cross(hull[i], hull[(i + 1) % hull.size()], hull[(i + 2) % hull.size()]), 0);
      }
    }
  }
}

TEST(ConvexHullTest, DegenerateSets) {
  EXPECT_TRUE(ConvexHull(nullptr, 0).empty());
  const Point2i same[3] = {{4, 5}, {4, 5}, {4, 5}};
  EXPECT_EQ(ConvexHull(same, 3), (std::vector<Point2i>{{4, 5}}));
  const Point2i line[4] = {{0, 0}, {2, 2}, {1, 1}, {3, 3}};
  const std::vector<Point2i> hull = ConvexHull(line, 4);
  ASSERT_EQ(hull.size(), 2u);
  using PointSet = std::set<std::pair<int, int>>;
  // Compared as a set: which end of the segment comes first is left open here.
  const PointSet got = {{hull[0].x, hull[0].y}, {hull[1].x, hull[1].y}};
  const PointSet want = {{0, 0}, {3, 3}};
  EXPECT_EQ(got, want);
}

TEST(MinAreaRectTest, Cases) {
  const Point2i solid[4] = {{100, 10}, {199, 10}, {199, 19}, {100, 19}};
  RotatedRect r = MinAreaRect(solid, 4);
  // Sides are distances between pixel coordinates, 199 - 100 = 99, not the count of 100 pixels.
  // Taking max and min leaves open which side is called the width.
  EXPECT_FLOAT_EQ(std::max(r.width, r.height), 99.0f);
  EXPECT_FLOAT_EQ(std::min(r.width, r.height), 9.0f);
  EXPECT_FLOAT_EQ(r.cx, 149.5f);
  EXPECT_FLOAT_EQ(r.cy, 14.5f);

  const Point2i two[2] = {{0, 0}, {5, 0}};
  r = MinAreaRect(two, 2);
  EXPECT_FLOAT_EQ(r.cx, 2.5f);
  EXPECT_EQ(std::min(r.width, r.height), 0.0f);
  EXPECT_FLOAT_EQ(std::max(r.width, r.height), 5.0f);

  const Point2i one[1] = {{7, 8}};
  r = MinAreaRect(one, 1);
  EXPECT_EQ(r.cx, 7.0f);
  EXPECT_EQ(r.cy, 8.0f);
  EXPECT_EQ(r.width, 0.0f);
  EXPECT_FLOAT_EQ(r.angle, -90.0f);

  r = MinAreaRect(nullptr, 0);
  EXPECT_EQ(r.cx, 0.0f);
  EXPECT_FLOAT_EQ(r.angle, -90.0f);

  // A diamond: the minimum rectangle is the diamond itself, turned by 45 degrees.
  const Point2i diamond[4] = {{10, 0}, {20, 10}, {10, 20}, {0, 10}};
  r = MinAreaRect(diamond, 4);
  // Each side is the root of 10² + 10², about 14.14, so the area is 200; an upright rectangle
  // around the same points would take 400.
  EXPECT_NEAR(r.width * r.height, 200.0f, 1e-3f);
  EXPECT_NEAR(std::fabs(std::fmod(r.angle, 90.0f)), 45.0f, 1e-3f);
  const Quad q = OrderBoxCorners(RectCorners(r));
  // The left corner (0, 10) and the top corner (10, 0) have equal sums x + y, so the sum alone
  // can't pick the first one; the left corner is expected.
  EXPECT_NEAR(q.pts[0].x, 0.0f, 1e-3f);
  EXPECT_NEAR(q.pts[0].y, 10.0f, 1e-3f);
}

TEST(OrderBoxCornersTest, AxisAligned) {
  // Starts at the bottom right and runs on to the bottom left, so every corner has to move.
  const Quad in{{{10, 20}, {0, 20}, {0, 0}, {10, 0}}};
  const Quad q = OrderBoxCorners(in);
  const float want[8] = {0, 0, 10, 0, 10, 20, 0, 20};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q.pts[i].x, want[2 * i]);
    EXPECT_EQ(q.pts[i].y, want[2 * i + 1]);
  }
}

TEST(BoxFromContourTest, SolidComponent) {
  const int h = 40, w = 300;
  std::vector<float> map(size_t(h) * w, 0.0f);
  for (int y = 10; y <= 19; ++y) {
    for (int x = 100; x <= 199; ++x) map[size_t(y) * w + x] = 0.8f;
  }
  const Point2i contour[4] = {{100, 10}, {100, 19}, {199, 19}, {199, 10}};
  const Quad quad = OrderBoxCorners(RectCorners(MinAreaRect(contour, 4)));
  EXPECT_NEAR(BoxScoreFast(map.data(), h, w, quad), 0.8, 1e-6);
  Quad out;
  float score = 0.0f;
  // Page and map have the same size, so no scaling mixes into the expected corners.
  ASSERT_TRUE(BoxFromContour(contour, 4, map.data(), h, w, w, h, 0.45, 1.4, out, score));
  EXPECT_NEAR(score, 0.8f, 1e-6f);
  // Distance 891 * 1.4 / 216 = 5.775 widens every side by about 5.8 pixels.
  EXPECT_NEAR(out.pts[0].x, 94.0f, 1.0f);
  // The area 891 is 99 * 9 and the perimeter 216 is 2 * (99 + 9). The top left moves from (100,
  // 10) to about (94.2, 4.2), the bottom right from (199, 19) to about (204.8, 24.8); one pixel of
  // tolerance covers the rounding.
  EXPECT_NEAR(out.pts[0].y, 4.0f, 1.0f);
  EXPECT_NEAR(out.pts[2].x, 205.0f, 1.0f);
  EXPECT_NEAR(out.pts[2].y, 25.0f, 1.0f);
  EXPECT_EQ(out.pts[0].y, out.pts[1].y);
  EXPECT_EQ(out.pts[0].x, out.pts[3].x);
  // Above the score, the box is refused and the outputs untouched.
  Quad untouched{};
  float s2 = -1.0f;
  EXPECT_FALSE(BoxFromContour(contour, 4, map.data(), h, w, w, h, 0.81, 1.4, untouched, s2));
  EXPECT_EQ(s2, -1.0f);
  // Two points: a zero side.
  const Point2i run[2] = {{100, 10}, {199, 10}};
  EXPECT_FALSE(BoxFromContour(run, 2, map.data(), h, w, w, h, 0.45, 1.4, out, score));
}

TEST(BoxFromContourTest, ScaledToPageAndClamped) {
  const int h = 32, w = 64;
  std::vector<float> map(size_t(h) * w, 0.9f);
  // The contour spans the whole map and the page is twice as large. The expansion is 63 * 31 * 1.5
  // / 188, about 15.6 map pixels, so the right edge lands near 157 on the page and has to be
  // clamped to 127.
  const Point2i contour[4] = {{0, 0}, {0, 31}, {63, 31}, {63, 0}};
  Quad out;
  float score = 0.0f;
  ASSERT_TRUE(BoxFromContour(contour, 4, map.data(), h, w, 128, 64, 0.5, 1.5, out, score));
  for (const Point2f& p : out.pts) {
    EXPECT_GE(p.x, 0.0f);
    EXPECT_LE(p.x, 127.0f);
    EXPECT_GE(p.y, 0.0f);
    EXPECT_LE(p.y, 63.0f);
  }
  EXPECT_EQ(out.pts[1].x, 127.0f);
  EXPECT_EQ(out.pts[2].y, 63.0f);
}

TEST(FillPolygonMaskTest, AxisAlignedRectangleFillsExactly) {
  std::vector<uint8_t> mask(10 * 8, 0);
  // Both ends of a side belong to the polygon: columns 2 to 6 and rows 1 to 4 give 20 pixels.
  const Point2i rect[4] = {{2, 1}, {6, 1}, {6, 4}, {2, 4}};
  FillPolygonMask(mask.data(), 10, 8, rect, 4);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x <= 6 && y >= 1 && y <= 4;
      EXPECT_EQ(mask[size_t(y) * 10 + x], inside ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(FillPolygonMaskTest, NeverWritesOutsideTheWindow) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-40, 60), side(1, 20);
  for (int trial = 0; trial < 500; ++trial) {
    const int w = side(rng), h = side(rng);
    // 32 guard bytes stand on either side of the window. The corners range from -40 to 60 against
    // sides of at most 20, so many polygons cross or miss the window.
    std::vector<uint8_t> buf(size_t(w) * h + 64, 0);
    uint8_t* mask = buf.data() + 32;
    Point2i poly[4];
    for (Point2i& p : poly) p = {coord(rng), coord(rng)};
    FillPolygonMask(mask, w, h, poly, 4);
    for (int i = 0; i < 32; ++i) {
      ASSERT_EQ(buf[size_t(i)], 0) << trial;
      ASSERT_EQ(buf[buf.size() - 1 - size_t(i)], 0) << trial;
    }
  }
}

TEST(ClipLineToRectTest, Table) {
  struct Case {
    int64_t x1, y1, x2, y2;
    bool visible;
    int64_t cx1, cy1, cx2, cy2;
  };
  // A window 10 wide holds 0 to 9, so the line from -5 to 15 ends at 9, not 10. For an invisible
  // line the last four numbers are not compared.
  const Case cases[] = {
      {1, 1, 5, 5, true, 1, 1, 5, 5},
      {-5, -5, -1, -1, false, -5, -5, -1, -1},
      {-5, 5, 15, 5, true, 0, 5, 9, 5},
      {5, -5, 5, 15, true, 5, 0, 5, 9},
  };
  for (const Case& c : cases) {
    int64_t x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
    EXPECT_EQ(ClipLineToRect(10, 10, x1, y1, x2, y2), c.visible);
    if (c.visible) {
      EXPECT_EQ(x1, c.cx1);
      EXPECT_EQ(y1, c.cy1);
      EXPECT_EQ(x2, c.cx2);
      EXPECT_EQ(y2, c.cy2);
    }
  }
  // A window of zero width has no pixel, so even a line starting at its origin is refused.
  int64_t a = 0, b = 0, c = 1, d = 1;
  EXPECT_FALSE(ClipLineToRect(0, 10, a, b, c, d));
}

TEST(ShortestFloatToDoubleTest, Table) {
  EXPECT_EQ(ShortestFloatToDouble(0.45f), 0.45);
  EXPECT_EQ(ShortestFloatToDouble(0.1f), 0.1);
  EXPECT_EQ(ShortestFloatToDouble(1.4f), 1.4);
  EXPECT_EQ(ShortestFloatToDouble(2.0f), 2.0);
  // A plain cast of 0.45f would give 0.44999998..., which the table above excludes. Here the
  // decimal is not known beforehand, so the test asks only that it leads back to the same float.
  const float odd = 0.123456791f;
  EXPECT_EQ(float(ShortestFloatToDouble(odd)), odd);
}

TEST(BoxPixelBoundsTest, Table) {
  struct Case {
    Quad q;
    PixelRect want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The near side rounds down and the far side up: 10.5 to 30.5 becomes 10 to 31, width 21. A box
  // wholly left of the page still gets one column, and one running past the page is cut at 100 and
  // 50.
  const Case cases[] = {
      {{{{-9, 2}, {-5, 2}, {-5, 6}, {-9, 6}}}, {0, 2, 1, 4}},
      {{{{10.5f, 20}, {30.5f, 20}, {30.5f, 40.5f}, {10.5f, 40.5f}}}, {10, 20, 21, 21}},
      {{{{90, 40}, {150, 40}, {150, 80}, {90, 80}}}, {90, 40, 10, 10}},
      // Outside int32: the smallest int32 before clamping, never a plain cast.
      {{{{-inf, 3e10f}, {5, 3e10f}, {5, 3e10f}, {-inf, 3e10f}}}, {0, 0, 5, 1}},
  };
  for (const Case& c : cases) {
    const PixelRect r = BoxPixelBounds(100, 50, c.q);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }
}

}  // namespace
}  // namespace tavix::detail
