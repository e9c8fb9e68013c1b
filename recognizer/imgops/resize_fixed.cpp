/*
 * Selects and runs approximate bilinear resizers that work on integer weights. SelectFixedResize
 * maps the sizes and flag bits to one variant, and ResizeFixedPoint dispatches on that answer,
 * returning false with dst untouched when there is none. Each variant first computes its column
 * taps, and all but the block variant their row taps too, then fills rows in parallel from these
 * read-only tables. The variants differ in how they round positions, how many weight bits they
 * keep and which axis they filter first, so none of these steps can be merged or reordered without
 * changing output bytes.
 */
#include "recognizer/imgops/resize_fixed.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "recognizer/imgops/img_threads.h"

namespace tavix::detail {
namespace {

// Bits of the flags argument. kX2X4, kFixedNear and kBlocks decide which variant is selected; the
// others only alter the arithmetic inside ResizeQ7 and ResizeDownQ11.
constexpr int kFused = 1;
constexpr int kFixedNear = 2;
constexpr int kFusedQ7Columns = 8;
constexpr int kFusedQ7Rows = 16;
constexpr int kX2X4 = 64;
constexpr int kBlocks = 128;
constexpr int kQ11KeepNegativeWeight = 256;
constexpr int kQ11NoFma = 512;

// Borrowed views of both images, with rows packed without padding. Offsets are widened to 64 bits
// before multiplying, because y * width can exceed an int.
struct Gray {
  const uint8_t* src;
  int sw, sh;
  uint8_t* dst;
  int dw, dh;

  const uint8_t* Row(int y) const { return src + static_cast<int64_t>(y) * sw; }
  uint8_t* Out(int y) const { return dst + static_cast<int64_t>(y) * dw; }
  int64_t Cost() const { return static_cast<int64_t>(sw) * sh + static_cast<int64_t>(dw) * dh; }
};

int FloorToInt(float v) { return static_cast<int>(std::floor(v)); }
int FloorToInt(double v) { return static_cast<int>(std::floor(v)); }

uint8_t ClampToByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Rounds toward minus infinity, unlike the built-in division.
int64_t FloorDiv(int64_t n, int64_t d) {
  const int64_t q = n / d;
  // For -3 / 8 the built-in quotient is 0 with remainder -3, so 1 is taken off and the result is
  // -1.
  return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
}

int16_t Saturate16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// ---- resize_linear_x2x4 ----

struct X2X4Tap {
  int i0, i1, w;
};

// The source position (d + 0.5) / s - 0.5 equals n / t exactly, so no floating point is needed.
// With s = 2, d = 1 gives n = 1 and t = 4: pixel 0 with weight 1 of 4 on pixel 1. For d = 0, n =
// -1 floors to i = -1 with w = 3, and clamping makes both taps pixel 0, so the weight no longer
// matters.
std::vector<X2X4Tap> X2X4Axis(int dsize, int ssize, int s) {
  const int64_t t = 2 * s;
  std::vector<X2X4Tap> taps(dsize);
  for (int d = 0; d < dsize; ++d) {
    const int64_t n = 2 * static_cast<int64_t>(d) + 1 - s;
    const int64_t i = FloorDiv(n, t);
    taps[d] = {static_cast<int>(std::clamp<int64_t>(i, 0, ssize - 1)),
               static_cast<int>(std::clamp<int64_t>(i + 1, 0, ssize - 1)),
               static_cast<int>(n - i * t)};
  }
  return taps;
}

void ResizeX2X4(const Gray& g, int s) {
  const int t = 2 * s, t2 = t * t;
  const std::vector<X2X4Tap> cols = X2X4Axis(g.dw, g.sw, s);
  const std::vector<X2X4Tap> rows = X2X4Axis(g.dh, g.sh, s);
  ParallelRows(g.dh, g.Cost(), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* r0 = g.Row(rows[y].i0);
      const uint8_t* r1 = g.Row(rows[y].i1);
      const int wy = rows[y].w;
      uint8_t* out = g.Out(y);
      for (int x = 0; x < g.dw; ++x) {
        const X2X4Tap& c = cols[x];
        const int top = r0[c.i0] * (t - c.w) + r0[c.i1] * c.w;
        const int bottom = r1[c.i0] * (t - c.w) + r1[c.i1] * c.w;
        // The four weights add up to t2, which is 16 for doubling and 64 for four times. The
        // result is thus a mean of bytes, rounded half up, and needs no clamp.
        out[x] = static_cast<uint8_t>((bottom * wy + top * (t - wy) + t2 / 2) / t2);
      }
    }
  });
}

// ---- resize_linear_down_blocks ----

struct BlockRecord {
  int count = 0;  // 16 or 8 destination columns
  uint8_t offset[16] = {};
  uint16_t weight[16] = {};
  int64_t start = 0;   // first source column of the window
  int64_t column = 0;  // first destination column
};

// Splits the 16.16 position of each column, taken relative to start, into a whole offset and the
// top 8 bits of the fraction. p is the position of the record's first column and lanes[k] the
// distance from there to column k.
void FillLanes(BlockRecord& r, const uint64_t lanes[16], uint64_t p, int64_t start) {
  const uint32_t b = static_cast<uint32_t>(p - static_cast<uint64_t>(start) * 65536u);
  for (int k = 0; k < r.count; ++k) {
    const uint32_t v = static_cast<uint32_t>(lanes[k]) + b;
    r.offset[k] = static_cast<uint8_t>((v >> 16) & 255u);
    r.weight[k] = static_cast<uint16_t>((v >> 8) & 255u);
  }
  r.start = start;
}

std::vector<BlockRecord> BlockRecords(uint64_t sw, uint64_t dw, uint64_t window) {
  const uint64_t half = dw / 2;
  uint64_t lanes[16];
  for (uint64_t k = 0; k < 16; ++k) lanes[k] = (k * sw * 65536u + half) / dw;
  // Centre of destination column x in 16.16 source units, less half a pixel (32768) plus 128. That
  // 128 is half of one 1/256 weight step, so the later >> 8 rounds to nearest instead of down. For
  // 64 to 32 columns, pos(0) is 65536 - 32640 = 32896: offset 0, weight 128. Because the width
  // shrinks, the subtraction cannot go below zero.
  auto pos = [&](uint64_t x) { return ((x * 65536u + 32768u) * sw + half) / dw - 32640u; };

  std::vector<BlockRecord> records;
  // A group is 32 columns in two records of 16. A source narrower than one window gets no groups,
  // which also keeps sw - window from wrapping below zero.
  const uint64_t groups = sw < window ? 0 : dw / 32;
  const uint64_t step = ((sw << 20) + half) / dw;
  uint64_t p = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    // The running position is re-derived exactly every 256 groups so that it cannot drift.
    if (g % 256 == 0) p = pos(32 * g);
    for (uint64_t half_group = 0; half_group < 2; ++half_group) {
      BlockRecord r;
      r.count = 16;
      r.column = static_cast<int64_t>(32 * g + 16 * half_group);
      // Near the right edge the window is pulled back to end at the last source column, and the
      // offsets grow to make up for it.
      FillLanes(r, lanes, p, static_cast<int64_t>(std::min(p >> 16, sw - window)));
      records.push_back(r);
      p += step;
    }
  }

  uint64_t x = 32 * groups;
  const uint64_t tails = (dw - 32 * groups + 7) / 8;
  p = pos(x);
  const uint64_t one = ((sw << 16) + half) / dw;
  const uint64_t eight = ((sw << 19) + half) / dw;
  // Tail records use a window 16 pixels shorter. The unsigned subtraction relies on the minimum
  // source widths that SelectFixedResize demands: 32 for a window of 48 and 16 for a window of 32.
  const uint64_t max_start = sw - (window - 16);
  for (uint64_t i = 0; i < tails; ++i) {
    // The last tail record is moved left to end at column dw - 8, and p goes back by the same
    // number of columns. For dw = 35 the tail starts at 27 instead of 32. This needs dw of at
    // least 8.
    const uint64_t xs = std::min(x, dw - 8);
    p -= (x - xs) * one;
    BlockRecord r;
    r.count = 8;
    r.column = static_cast<int64_t>(xs);
    FillLanes(r, lanes, p, static_cast<int64_t>(std::min(p >> 16, max_start)));
    records.push_back(r);
    x = xs + 8;
    p += eight;
  }
  return records;
}

void ResizeDownBlocks(const Gray& g) {
  // The window must hold 16 columns and their right neighbours. At a shrink of exactly 2, the
  // sixteenth column lies 30 pixels on and its neighbour at offset 31, the last one in a window of
  // 32; stronger shrinking takes 48.
  const int s = 2 * g.dw < g.sw ? 3 : 2;
  const int window = 16 * s;
  const std::vector<BlockRecord> records = BlockRecords(static_cast<uint64_t>(g.sw),
                                                        static_cast<uint64_t>(g.dw),
                                                        static_cast<uint64_t>(window));
  const uint64_t sh = static_cast<uint64_t>(g.sh), dh = static_cast<uint64_t>(g.dh);
  ParallelRows(g.dh, g.Cost(), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint64_t py = ((static_cast<uint64_t>(y) * 65536u + 32768u) * sh + dh / 2) / dh - 32640u;
      // Only a height beyond 2^24 rows wraps the 64-bit position past the last row; the limits
      // keep such a call inside the image and change nothing below it.
      const uint64_t y0 = std::min<uint64_t>(py >> 16, sh - 1);
      const int wy = static_cast<int>(std::min<uint64_t>((py - y0 * 65536u) >> 8, 255));
      const uint8_t* r0 = g.Row(static_cast<int>(y0));
      const uint8_t* r1 = g.Row(std::min(static_cast<int>(y0) + 1, g.sh - 1));
      uint8_t* out = g.Out(y);
      // List order matters: where the last tail record overlaps the one before, its values are the
      // ones that stay.
      for (const BlockRecord& r : records) {
        const int limit = r.count == 16 ? window : window - 16;
        auto tap = [&](const uint8_t* row, int o) { return o >= limit ? 0 : int{row[r.start + o]}; };
        for (int k = 0; k < r.count; ++k) {
          const int o = r.offset[k], o1 = (o + 1) & 255;
          const int a = tap(r0, o), b = tap(r0, o1), c = tap(r1, o), d = tap(r1, o1);
          // Blends vertically first and rounds to a whole number before the horizontal blend. With
          // a = 10, c = 20 and wy = 64 this is (640 + 2560 + 128) >> 8 = 13.
          const int left = ((c - a) * wy + 256 * a + 128) >> 8;
          const int right = ((d - b) * wy + 256 * b + 128) >> 8;
          out[r.column + k] = static_cast<uint8_t>(((right - left) * r.weight[k] + 128 + 256 * left) >> 8);
        }
      }
    }
  });
}

// ---- resize_linear_q7 ----

struct Tap {
  int i0, i1, w;  // w weighs i0
};

// Positions are single-precision floats and weights are cut to 7 bits. Each source row pair is
// blended over the full source width first, then the result is sampled by column.
void ResizeQ7(const Gray& g, float t, float u, int flags) {
  const float cx = t * 0.5f - 0.5f, cy = u * 0.5f - 0.5f;
  std::vector<Tap> cols(g.dw), rows(g.dh);
  for (int x = 0; x < g.dw; ++x) {
    const float xf = static_cast<float>(x);
    const float f = (flags & kFusedQ7Columns) ? std::fma(xf, t, cx) : xf * t + cx;
    // Columns use the ceiling as the right tap, rows the floor as the upper tap. For f = 1.25 both
    // give 96 of 128 to pixel 1. For f = 2 the column gives pixel 2 its weight as the right tap
    // and the row as the upper one.
    const int i = static_cast<int>(std::ceil(f));
    const float w = (static_cast<float>(i) - f) * 128.0f;
    const int wx = w > 0.0f ? static_cast<int>(std::trunc(w)) : 0;
    cols[x] = {std::clamp(i - 1, 0, g.sw - 1), std::clamp(i, 0, g.sw - 1), wx};
  }
  for (int y = 0; y < g.dh; ++y) {
    const float yf = static_cast<float>(y);
    const float f = (flags & kFusedQ7Rows) ? std::fma(yf, u, cy) : yf * u + cy;
    const int y0 = FloorToInt(f);
    const int wy = static_cast<int>(std::trunc((static_cast<float>(y0 + 1) - f) * 128.0f));
    rows[y] = {std::clamp(y0, 0, g.sh - 1), std::clamp(y0 + 1, 0, g.sh - 1), wy};
  }
  ParallelRows(g.dh, g.Cost(), [&](int begin, int end) {
    std::vector<int> filtered(g.sw);
    for (int y = begin; y < end; ++y) {
      const uint8_t* r0 = g.Row(rows[y].i0);
      const uint8_t* r1 = g.Row(rows[y].i1);
      const int wy = rows[y].w;
      for (int x = 0; x < g.sw; ++x) filtered[x] = (r0[x] * wy + r1[x] * (128 - wy) + 64) >> 7;
      uint8_t* out = g.Out(y);
      for (int x = 0; x < g.dw; ++x) {
        const Tap& c = cols[x];
        out[x] = ClampToByte((filtered[c.i0] * c.w + filtered[c.i1] * (128 - c.w) + 64) >> 7);
      }
    }
  });
}

// ---- resize_linear_down_q11 ----

void ResizeDownQ11(const Gray& g, float t, float u, int flags) {
  const bool fused = (flags & kFused) != 0 && (flags & kQ11NoFma) == 0;
  const float cx = t * 0.5f - 0.5f, cy = u * 0.5f - 0.5f;
  auto position = [fused](int d, float scale, float c) {
    const float df = static_cast<float>(d);
    return fused ? std::fma(df, scale, c) : df * scale + c;
  };
  std::vector<Tap> cols(g.dw), rows(g.dh);
  for (int x = 0; x < g.dw; ++x) {
    const float f = position(x, t, cx);
    const int i = static_cast<int>(std::trunc(f));
    int wx = FloorToInt((static_cast<float>(i + 1) - f) * 2048.0f + 0.5f);
    // Truncation takes f = -0.25 to pixel 0, not -1, so the left weight becomes 1.25 * 2048 = 2560
    // and the right one -512. Unless the flag keeps that, pixel 0 gets the full 2048. Rows use the
    // floor, so there both taps clamp to row 0 instead.
    if ((flags & kQ11KeepNegativeWeight) == 0 && f < 0.0f) wx = 2048;
    cols[x] = {std::clamp(i, 0, g.sw - 1), std::clamp(i + 1, 0, g.sw - 1),
               static_cast<int16_t>(wx)};
  }
  for (int y = 0; y < g.dh; ++y) {
    const float f = position(y, u, cy);
    const int y0 = FloorToInt(f);
    const int wy = FloorToInt((static_cast<float>(y0 + 1) - f) * 2048.0f + 0.5f);
    rows[y] = {std::clamp(y0, 0, g.sh - 1), std::clamp(y0 + 1, 0, g.sh - 1), wy};
  }
  ParallelRows(g.dh, g.Cost(), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* r0 = g.Row(rows[y].i0);
      const uint8_t* r1 = g.Row(rows[y].i1);
      const int wy = rows[y].w;
      const int wy1 = static_cast<int16_t>(2048 - wy);
      uint8_t* out = g.Out(y);
      for (int x = 0; x < g.dw; ++x) {
        const Tap& c = cols[x];
        // Same as i0 * w + i1 * (2048 - w) with one multiplication fewer. For a white area this is
        // 255 * 2048 >> 4 = 32640, which fits 16 bits. With wy = 2048 the next steps give 2040,
        // then 1020, then (1020 + 2) >> 2 = 255.
        const int h0 = static_cast<int16_t>(((r0[c.i0] - r0[c.i1]) * c.w + 2048 * r0[c.i1]) >> 4);
        const int h1 = static_cast<int16_t>(((r1[c.i0] - r1[c.i1]) * c.w + 2048 * r1[c.i1]) >> 4);
        const int g0 = Saturate16((static_cast<int64_t>(h0) * wy * 2) >> 16);
        const int g1 = Saturate16((static_cast<int64_t>(h1) * wy1 * 2) >> 16);
        const int sum = static_cast<int16_t>((g0 >> 1) + (g1 >> 1));
        out[x] = ClampToByte((sum + 2) >> 2);
      }
    }
  });
}

// ---- resize_linear_down_q8 ----

// w weighs i1 here.
std::vector<Tap> Q8Axis(int n, int m) {
  std::vector<Tap> taps(m);
  for (int i = 0; i < m; ++i) {
    const double b = ((i + 0.5) * n) / m - 0.5;
    const double r = std::floor(b);
    const int ri = static_cast<int>(r);
    const int c = std::max(ri, 0);
    const int i0 = std::min(c, n - 1);
    const int i1 = std::min(i0 + 1, n - 1);
    const int w = (ri >= 0 && c < n - 1) ? FloorToInt((b - r) * 256.0 + 0.5) : 0;
    taps[i] = {i0, i1, w};
  }
  return taps;
}

// Vertical blend over the full source width, then horizontal sampling, each rounded to whole gray
// levels.
void ResizeDownQ8(const Gray& g) {
  const std::vector<Tap> cols = Q8Axis(g.sw, g.dw);
  const std::vector<Tap> rows = Q8Axis(g.sh, g.dh);
  ParallelRows(g.dh, g.Cost(), [&](int begin, int end) {
    std::vector<int> filtered(g.sw);
    for (int y = begin; y < end; ++y) {
      const uint8_t* r0 = g.Row(rows[y].i0);
      const uint8_t* r1 = g.Row(rows[y].i1);
      const int wy = rows[y].w;
      for (int x = 0; x < g.sw; ++x) filtered[x] = (r0[x] * (256 - wy) + r1[x] * wy + 128) >> 8;
      uint8_t* out = g.Out(y);
      for (int x = 0; x < g.dw; ++x) {
        const Tap& c = cols[x];
        out[x] = ClampToByte((filtered[c.i0] * (256 - c.w) + filtered[c.i1] * c.w + 128) >> 8);
      }
    }
  });
}

}  // namespace

std::vector<std::pair<int64_t, int>> DownBlockLayout(int sw, int dw) {
  // Must follow the same rule as the window in ResizeDownBlocks, or the layout reported here would
  // not be the one in use.
  const uint64_t window = 2 * dw < sw ? 48 : 32;
  std::vector<std::pair<int64_t, int>> layout;
  for (const BlockRecord& r :
       BlockRecords(static_cast<uint64_t>(sw), static_cast<uint64_t>(dw), window)) {
    layout.emplace_back(r.column, r.count);
  }
  return layout;
}

// The tests run in order of precedence: exact enlargement, blocks, then the variants behind
// kFixedNear. Sizes are widened so that 4 * sw cannot overflow.
FixedResize SelectFixedResize(int sw, int sh, int dw, int dh, int flags) {
  const int64_t sw64 = sw, sh64 = sh, dw64 = dw, dh64 = dh;
  if ((flags & kX2X4) != 0 &&
      ((dw64 == 2 * sw64 && dh64 == 2 * sh64) || (dw64 == 4 * sw64 && dh64 == 4 * sh64))) {
    return FixedResize::kX2X4;
  }
  // An exact halving of both axes is refused here. With kFixedNear also set it can go on to the
  // 11-bit variant; otherwise ResizeGray handles it with its box average.
  if ((flags & kBlocks) != 0 && 3 * dw64 >= sw64 && dw < sw && dh < sh && dw >= 8 &&
      !(2 * dw64 == sw64 && sh64 == 2 * dh64) &&
      sw >= (2 * dw64 < sw64 ? 32 : 16)) {
    return FixedResize::kDownBlocks;
  }
  if ((flags & kFixedNear) == 0 || sw < 8 || dw < 8 || dh < 8) return FixedResize::kNone;
  const double fx = static_cast<double>(dw) / sw, fy = static_cast<double>(dh) / sh;
  const bool fits = sw > (dw - 0.5) / fx - 0.5 && sh > (dh - 0.5) / fy - 0.5 &&
                    (dw + 0.5) / fx + 0.5 >= sw && (dh + 0.5) / fy + 0.5 >= sh &&
                    std::fabs(dw / fx - sw) < 0.1 && std::fabs(dh / fy - sh) < 0.1;
  if (!fits) return FixedResize::kNone;
  const float t = static_cast<float>(1.0 / fx), u = static_cast<float>(1.0 / fy);
  const bool near = t <= 2.0f && u <= 2.0f && sw >= 16;
  // Enlarging, shrinking by more than 2 on either axis and sources narrower than 16 share the
  // 7-bit variant. What remains shrinks at least one axis, by at most 2.
  if ((t <= 1.0f && u <= 1.0f) || !near) return FixedResize::kQ7;
  if ((flags & kBlocks) != 0) return FixedResize::kDownQ11;
  // Both axes must really shrink. For 48 x 30 to 32 x 40, u is 0.75, so without kBlocks no variant
  // applies.
  if (t > 1.0f && u > 1.0f) return FixedResize::kDownQ8;
  return FixedResize::kNone;
}

bool ResizeFixedPoint(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                      int flags) {
  const Gray g{src, sw, sh, dst, dw, dh};
  const float t = static_cast<float>(1.0 / (static_cast<double>(dw) / sw));
  const float u = static_cast<float>(1.0 / (static_cast<double>(dh) / sh));
  switch (SelectFixedResize(sw, sh, dw, dh, flags)) {
    case FixedResize::kNone:
      return false;
    case FixedResize::kX2X4:
      // The selector has established that this division is exact, so the factor is 2 or 4 and
      // holds for the height as well.
      ResizeX2X4(g, dw / sw);
      return true;
    case FixedResize::kDownBlocks:
      ResizeDownBlocks(g);
      return true;
    case FixedResize::kQ7:
      ResizeQ7(g, t, u, flags);
      return true;
    case FixedResize::kDownQ11:
      ResizeDownQ11(g, t, u, flags);
      return true;
    case FixedResize::kDownQ8:
      ResizeDownQ8(g);
      return true;
  }
  return false;
}

}  // namespace tavix::detail
