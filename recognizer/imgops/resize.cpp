/*
 * Resizes 8-bit gray images behind a C entry point that turns exceptions into a status code.
 * ResizeGray checks the arguments, copies images of equal size, offers linear requests to the
 * fixed-point variants, and otherwise picks a box average, a weighted area average or a bilinear
 * filter from the method and the scale. The area and bilinear filters build their column and row
 * tables once, before any row is produced. The row callbacks then only read those tables and keep
 * their own scratch rows, so the bytes do not depend on where the rows are split.
 */
#include "recognizer/imgops/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "recognizer/imgops/img_threads.h"
#include "recognizer/imgops/resize_fixed.h"
#include "recognizer/imgops/tavix_img.h"

namespace tavix::detail {
namespace {

constexpr double kIntegralTolerance = 2.220446049250313e-16;

// Ties go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4. The negated comparison also
// sends NaN to 0, before the cast to int could see it.
uint8_t ClampByte(float v) {
  const float r = std::nearbyint(v);  // ties to even in the default rounding mode
  if (!(r > 0.0f)) return 0;
  if (r >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(r));
}

// Turns a fraction into 11-bit fixed point: 0.25 becomes 512 and 1.0 becomes 2048. A tie between
// two complementary weights still adds up, as 0.5 and 2047.5 round to 0 and 2048.
int16_t WeightFixed(float v) {
  const float r = std::nearbyint(v * 2048.0f);
  return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

struct Gray {
  const uint8_t* src;
  int sw, sh;
  uint8_t* dst;
  int dw, dh;
};

void ResizeAreaInt(const Gray& g, int sx, int sy) {
  const float inv = 1.0f / static_cast<float>(sx * sy);
  const int full = g.sw / sx;
  for (int j = 0; j < g.dh; ++j) {
    uint8_t* out = g.dst + static_cast<int64_t>(j) * g.dw;
    const int64_t y0 = static_cast<int64_t>(j) * sy;
    if (y0 >= g.sh) {
      std::memset(out, 0, g.dw);
      continue;
    }
    const int whole = y0 + sy > g.sh ? 0 : std::min(full, g.dw);
    for (int i = 0; i < whole; ++i) {
      int s = 0;
      for (int y = 0; y < sy; ++y) {
        const uint8_t* row = g.src + (y0 + y) * g.sw + static_cast<int64_t>(i) * sx;
        for (int x = 0; x < sx; ++x) s += row[x];
      }
      // The 2 x 2 case rounds halves up in integers, while other factors round ties to even. The
      // two differ: a sum of 2 gives (2 + 2) >> 2 = 1 here, but ClampByte(0.5) would give 0.
      out[i] = (sx == 2 && sy == 2) ? static_cast<uint8_t>((s + 2) >> 2)
                                    : ClampByte(static_cast<float>(s) * inv);
    }
    for (int i = whole; i < g.dw; ++i) {
      int s = 0, n = 0;
      for (int64_t y = y0; y < y0 + sy && y < g.sh; ++y) {
        for (int64_t x = static_cast<int64_t>(i) * sx;
             x < static_cast<int64_t>(i) * sx + sx && x < g.sw; ++x) {
          s += g.src[y * g.sw + x];
          ++n;
        }
      }
      out[i] = n == 0 ? 0 : ClampByte(static_cast<float>(s) / static_cast<float>(n));
    }
  }
}

// One source index s contributing to destination index d with weight w. The same record serves
// columns and rows.
struct AreaEntry {
  int32_t d;
  int32_t s;
  float w;
};

// Lists, in rising d, how much of each source pixel the cell from d * scale to (d + 1) * scale
// covers. Going from 5 to 2 the scale is 2.5: cell 0 takes pixels 0 and 1 at 0.4 and pixel 2 at
// 0.2, and cell 1 takes pixel 2 at 0.2 and pixels 3 and 4 at 0.4. Overlaps of a thousandth of a
// pixel or less are dropped, which keeps rounding noise in f1 and f2 from adding taps.
std::vector<AreaEntry> ComputeAreaTab(int ssize, int dsize, double scale) {
  std::vector<AreaEntry> tab;
  tab.reserve(2 * static_cast<size_t>(ssize) + 2);
  for (int d = 0; d < dsize; ++d) {
    const double f1 = d * scale;
    const double f2 = f1 + scale;
    // The last cell may reach past the source through rounding, so the weights are divided by the
    // part that lies inside.
    const double cell = std::min(scale, ssize - f1);
    double s1 = std::ceil(f1);
    double s2 = std::floor(f2);
    s2 = std::min(s2, static_cast<double>(ssize - 1));
    s1 = std::min(s1, s2);
    const int is1 = static_cast<int>(s1), is2 = static_cast<int>(s2);
    if (s1 - f1 > 1e-3) tab.push_back({d, is1 - 1, static_cast<float>((s1 - f1) / cell)});
    for (int s = is1; s < is2; ++s) tab.push_back({d, s, static_cast<float>(1.0 / cell)});
    if (f2 - s2 > 1e-3) {
      tab.push_back({d, is2, static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell)});
    }
  }
  return tab;
}

void ResizeArea(const Gray& g, double ifx, double ify, bool fused) {
  const std::vector<AreaEntry> xtab = ComputeAreaTab(g.sw, g.dw, ifx);
  const std::vector<AreaEntry> ytab = ComputeAreaTab(g.sh, g.dh, ify);
  // start[d] becomes the first ytab entry of row d, and start[dh] the table's end. The backward
  // walk lets the lowest index win, and the pass after it gives a row without entries the start of
  // the next one, so start[b] to start[e] always spans the entries of rows b to e - 1.
  std::vector<int> start(g.dh + 1, static_cast<int>(ytab.size()));
  for (int i = static_cast<int>(ytab.size()) - 1; i >= 0; --i) start[ytab[i].d] = i;
  for (int d = g.dh - 1; d >= 0; --d) start[d] = std::min(start[d], start[d + 1]);

  std::vector<int> per_column(g.dw, 0);
  for (const AreaEntry& e : xtab) ++per_column[e.d];
  const int taps = *std::max_element(per_column.begin(), per_column.end());
  // The column table is turned into planes: tap t of column dx sits at t * dw + dx. Every column
  // then runs the same number of taps, without a per-column count in the inner loop.
  std::vector<int32_t> tap_src(static_cast<size_t>(taps) * g.dw, -1);
  std::vector<float> tap_w(static_cast<size_t>(taps) * g.dw, 0.0f);
  std::fill(per_column.begin(), per_column.end(), 0);
  for (const AreaEntry& e : xtab) {
    const size_t at = static_cast<size_t>(per_column[e.d]++) * g.dw + e.d;
    tap_src[at] = e.s;
    tap_w[at] = e.w;
  }
  // Short columns repeat their first source with weight 0.
  for (int t = 1; t < taps; ++t) {
    for (int dx = 0; dx < g.dw; ++dx) {
      if (tap_src[static_cast<size_t>(t) * g.dw + dx] < 0)
        tap_src[static_cast<size_t>(t) * g.dw + dx] = tap_src[dx];
    }
  }
  // With fused set, only columns from h on use a fused multiply-add in the vertical sum; those
  // before it round the product and the sum separately. For dw = 10, h is 8 and columns 8 and 9
  // are fused; for dw = 8, h is 4. Moving this border can change output bytes.
  const int h = g.dw > 4 ? ((g.dw - 1) / 4) * 4 : 0;

  ParallelRows(g.dh, static_cast<int64_t>(g.sw) * g.sh + static_cast<int64_t>(g.dw) * g.dh,
               [&](int b, int e) {
                 const int first = start[b], last = start[e];
                 if (first >= last) return;
                 // The sum starts at zero, so the first entry of a band gives the same value as
                 // the plain product stored when a later row begins. A row therefore comes out
                 // alike wherever its band starts.
                 std::vector<float> r(g.dw), s(g.dw, 0.0f);
                 int prev = ytab[first].d;
                 auto write = [&](int row) {
                   uint8_t* out = g.dst + static_cast<int64_t>(row) * g.dw;
                   for (int dx = 0; dx < g.dw; ++dx) out[dx] = ClampByte(s[dx]);
                 };
                 for (int i = first; i < last; ++i) {
                   const AreaEntry& y = ytab[i];
                   const uint8_t* row = g.src + static_cast<int64_t>(y.s) * g.sw;
                   for (int dx = 0; dx < g.dw; ++dx) {
                     float acc = static_cast<float>(row[tap_src[dx]]) * tap_w[dx];
                     for (int t = 1; t < taps; ++t) {
                       const size_t at = static_cast<size_t>(t) * g.dw + dx;
                       const float p = static_cast<float>(row[tap_src[at]]);
                       acc = fused ? std::fma(p, tap_w[at], acc) : p * tap_w[at] + acc;
                     }
                     r[dx] = acc;
                   }
                   if (y.d == prev) {
                     for (int dx = 0; dx < g.dw; ++dx) {
                       s[dx] =
                           (fused && dx >= h) ? std::fma(y.w, r[dx], s[dx]) : y.w * r[dx] + s[dx];
                     }
                   } else {
                     // A new destination row begins, so the finished one is written before its sum
                     // is overwritten. The last row has no successor and is written after the
                     // loop.
                     write(prev);
                     for (int dx = 0; dx < g.dw; ++dx) s[dx] = y.w * r[dx];
                     prev = y.d;
                   }
                 }
                 write(prev);
               });
}

struct LinearTap {
  int32_t src;
  int16_t w0, w1;
};

// The source index and fraction of one destination index; the column edge rules are applied by
// the caller, and rows are only clamped when they are read.
LinearTap LinearAxis(int d, double scale, double factor, bool area_mode, bool fused, float& f_out) {
  int s;
  float f;
  if (!area_mode) {
    const double p = fused ? std::fma(d + 0.5, scale, -0.5) : (d + 0.5) * scale - 0.5;
    f = static_cast<float>(p);
    s = static_cast<int>(std::floor(f));
    f = f - static_cast<float>(s);
  } else {
    // Area weights for enlarging: a pixel blends two sources only where its cell crosses their
    // border. From 2 to 3 pixels (factor 1.5), d = 1 gives s = 0 and f = 2 - 1.5 = 0.5, while d =
    // 0 gives a negative value and so f = 0.
    s = static_cast<int>(std::floor(d * scale));
    const double p = fused ? std::fma(-(s + 1.0), factor, d + 1.0) : (d + 1.0) - (s + 1.0) * factor;
    f = static_cast<float>(p);
    f = f <= 0.0f ? 0.0f : f - std::floor(f);
  }
  f_out = f;
  return {s, 0, 0};
}

// Filters horizontally into 32-bit rows scaled by 2048, then blends two such rows per output row.
void ResizeLinear(const Gray& g, double fx, double fy, bool area_mode, bool fused) {
  const double scale_x = 1.0 / fx, scale_y = 1.0 / fy;
  int xmax = g.dw;
  std::vector<LinearTap> cols(g.dw), rows(g.dh);
  for (int dx = 0; dx < g.dw; ++dx) {
    float f;
    LinearTap t = LinearAxis(dx, scale_x, fx, area_mode, fused, f);
    if (t.src < 0) t.src = 0, f = 0.0f;
    // From xmax on, columns have no right neighbour and read the last source pixel alone. This
    // keeps p[c.src + 1] inside the row for the columns before it.
    if (t.src + 1 >= g.sw) {
      xmax = std::min(xmax, dx);
      if (t.src >= g.sw - 1) t.src = g.sw - 1, f = 0.0f;
    }
    t.w0 = WeightFixed(1.0f - f);
    t.w1 = WeightFixed(f);
    cols[dx] = t;
  }
  for (int dy = 0; dy < g.dh; ++dy) {
    float f;
    LinearTap t = LinearAxis(dy, scale_y, fy, area_mode, fused, f);
    t.w0 = WeightFixed(1.0f - f);
    t.w1 = WeightFixed(f);
    rows[dy] = t;
  }

  ParallelRows(g.dh, static_cast<int64_t>(g.sw) * g.sh + static_cast<int64_t>(g.dw) * g.dh,
               [&](int b, int e) {
                 std::vector<int32_t> h0(g.dw), h1(g.dw);
                 int have0 = -1, have1 = -1;  // the source rows h0 and h1 hold
                 auto filter = [&](int sy, std::vector<int32_t>& h) {
                   const uint8_t* p = g.src + static_cast<int64_t>(sy) * g.sw;
                   for (int dx = 0; dx < g.dw; ++dx) {
                     const LinearTap& c = cols[dx];
                     h[dx] = dx < xmax ? p[c.src] * c.w0 + p[c.src + 1] * c.w1 : p[c.src] * 2048;
                   }
                 };
                 for (int dy = b; dy < e; ++dy) {
                   const int r0 = std::clamp(rows[dy].src, 0, g.sh - 1);
                   const int r1 = std::clamp(rows[dy].src + 1, 0, g.sh - 1);
                   // Successive output rows often reuse source rows. When the new upper row is the
                   // old lower one, swapping the buffers and their tags together saves filtering
                   // it again.
                   if (r0 == have1) {
                     std::swap(h0, h1);
                     std::swap(have0, have1);
                   }
                   if (r0 != have0) filter(r0, h0), have0 = r0;
                   if (r1 != have1) filter(r1, h1), have1 = r1;
                   const int32_t b0 = rows[dy].w0, b1 = rows[dy].w1;
                   uint8_t* out = g.dst + static_cast<int64_t>(dy) * g.dw;
                   for (int dx = 0; dx < g.dw; ++dx) {
                     // The shifts keep the products within 32 bits. For a white pixel h is 255 *
                     // 2048 = 522240, h >> 4 is 32640, times 2048 and >> 16 is 1020, and (1020 +
                     // 2) >> 2 is 255.
                     const int32_t v =
                         ((((h0[dx] >> 4) * b0) >> 16) + (((h1[dx] >> 4) * b1) >> 16) + 2) >> 2;
                     out[dx] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                   }
                 }
               });
}

}  // namespace

int ResizeGray(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int interpolation,
               int flags) {
  if (src == nullptr || dst == nullptr || sw < 1 || sh < 1 || dw < 1 || dh < 1) return -1;
  if (sw == dw && sh == dh) {
    std::memcpy(dst, src, static_cast<size_t>(sw) * sh);
    return 0;
  }
  // A negative value would have high bits set, and -1 every bit, so it is made 0 before any flag
  // is tested.
  flags = std::max(flags, 0);
  if (interpolation == 1 && ResizeFixedPoint(src, sw, sh, dst, dw, dh, flags)) return 0;
  const bool fused = (flags & 1) != 0;
  const double fx = static_cast<double>(dw) / sw, fy = static_cast<double>(dh) / sh;
  const double ifx = 1.0 / fx, ify = 1.0 / fy;
  const double rx = std::nearbyint(ifx), ry = std::nearbyint(ify);
  const bool integral =
      std::fabs(ifx - rx) < kIntegralTolerance && std::fabs(ify - ry) < kIntegralTolerance;
  if (interpolation != 1 && interpolation != 3) return -2;
  const Gray g{src, sw, sh, dst, dw, dh};
  // A linear request that halves both axes exactly, such as 640 x 480 to 320 x 240, also takes the
  // box average, unless a fixed-point variant has already handled it.
  if (interpolation == 3 || (integral && rx == 2 && ry == 2)) {
    // Averaging needs both axes to shrink or stay. If either one grows, as in 48 x 30 to 32 x 40,
    // the whole image goes through the bilinear filter with area weights.
    if (ifx >= 1 && ify >= 1) {
      if (integral) {
        ResizeAreaInt(g, static_cast<int>(rx), static_cast<int>(ry));
      } else {
        ResizeArea(g, ifx, ify, fused);
      }
    } else {
      ResizeLinear(g, fx, fy, /*area_mode=*/true, fused);
    }
    return 0;
  }
  ResizeLinear(g, fx, fy, /*area_mode=*/false, fused);
  return 0;
}

}  // namespace tavix::detail

extern "C" TAVIX_IMG_API int tavix_img_resize_u8(const uint8_t* src, int sw, int sh, uint8_t* dst,
                                                 int dw, int dh, int interpolation, int flags) {
  // The table and scratch vectors can throw when memory runs out, and no exception may cross the C
  // boundary. The caller then sees the same -1 as for bad arguments.
  try {
    return tavix::detail::ResizeGray(src, sw, sh, dst, dw, dh, interpolation, flags);
  } catch (...) {
    return -1;
  }
}
