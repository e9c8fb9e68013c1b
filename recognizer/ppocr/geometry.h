// Geometry that turns one connected component of the detector's probability map into one text
// quadrilateral: hull, minimum-area rectangle, corner order, box score, unclip expansion and the
// scaling to page pixels. Boxes must agree to the last pixel, so every step keeps the precision
// (single or double) and the rounding it is written with; the folder builds with
// -ffp-contract=off for that reason.
#pragma once

#include <cstdint>
#include <vector>

#include "recognizer/ppocr/results.h"

namespace tavix::detail {

struct Point2i {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point2i&) const = default;
};

struct RotatedRect {
  float cx = 0.0f;
  float cy = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float angle = 0.0f;  // degrees
};

struct Quad {
  Point2f pts[4];
};

struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The hull vertices, counter-clockwise when y points up (clockwise as drawn on the page),
// collinear and repeated points removed. A run of input indices that is cyclically ascending
// (descending) starts at its smallest (largest) index.
std::vector<Point2i> ConvexHull(const Point2i* points, int count);

struct CalipersResult {
  Point2f corner;
  Point2f e1;
  Point2f e2;
};
// Needs at least three hull points in ConvexHull's orientation.
CalipersResult RotatingCalipersRect(const std::vector<Point2f>& hull);

RotatedRect MinAreaRect(const Point2i* points, int count);
Quad RectCorners(const RotatedRect& rect);
// Top-left, top-right, bottom-right, bottom-left.
Quad OrderBoxCorners(const Quad& quad);

double BoxScoreFast(const float* map, int height, int width, const Quad& quad);
// Sets the pixels the polygon covers to 1; never writes outside the w x h window.
void FillPolygonMask(uint8_t* mask, int width, int height, const Point2i* points, int count);
bool ClipLineToRect(int width, int height, int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2);

// The double that the shortest decimal text of the float denotes (0.45f gives 0.45).
double ShortestFloatToDouble(float value);

PixelRect BoxPixelBounds(int page_width, int page_height, const Quad& quad);

// False rejects the component; the outputs are then untouched.
bool BoxFromContour(const Point2i* contour, int count, const float* map, int map_height,
                    int map_width, int page_width, int page_height, double box_thresh,
                    double unclip_ratio, Quad& quad_out, float& score_out);

}  // namespace tavix::detail
