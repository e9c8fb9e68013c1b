/*
 * Computes resizes and affine warps one destination pixel at a time in plain scalar code, with the
 * rounding steps spelled out. ResizeU8 copies equal sizes, offers interpolation 1 to the
 * fixed-point variants first, and otherwise picks an area average or the 11-bit bilinear path.
 * WarpU8 and WarpFloat share one template that inverts the matrix and blends four source pixels.
 * The flag and mode bits choose between fused and separate multiply-add and between variants, so
 * they can change the last bit of a result. Nothing is kept between calls.
 */
#include "recognizer/imgops/reference_imgops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavix::reference {
namespace {

using Image = std::vector<uint8_t>;

int Clip(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// rne then limited to a byte; NaN gives 0.
uint8_t RoundToByte(float v) {
  // In the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4. NaN
  // fails both comparisons below and so never reaches the integer cast, which would be undefined
  // for it.
  const float r = std::nearbyint(v);
  if (r >= 255.0f) return 255;
  if (r > 0.0f) return static_cast<uint8_t>(static_cast<int>(r));
  return 0;
}

uint8_t ByteOf(int v) { return static_cast<uint8_t>(Clip(v, 0, 255)); }

// Borrows the pixels, so the image must outlive the view. Rows are packed without padding, and At
// does no bounds check: callers clip first. It returns int so that differences of pixels may go
// negative.
struct View {
  const Image& p;
  int w, h;
  int At(int x, int y) const { return p[static_cast<size_t>(y) * w + x]; }
};

// ---------------------------------------------------------------- whole-factor box average

uint8_t AreaIntPixel(const View& s, int sx, int sy, int i, int j) {
  const int top = j * sy;
  if (top >= s.h) return 0;
  const bool whole = i < s.w / sx && top + sy <= s.h;
  int sum = 0, count = 0;
  for (int y = top; y < top + sy; ++y) {
    for (int x = i * sx; x < i * sx + sx; ++x) {
      if (y < s.h && x < s.w) {
        sum += s.At(x, y);
        ++count;
      }
    }
  }
  if (whole) {
    // The 2x2 case rounds halves up in integers: a sum of 10 gives (10 + 2) >> 2 = 3, where
    // RoundToByte(2.5) would give 2.
    if (sx == 2 && sy == 2) return static_cast<uint8_t>((sum + 2) >> 2);
    // Multiplying by the rounded reciprocal is not the same as dividing by the count, so the two
    // forms must not be merged.
    const float inv = 1.0f / static_cast<float>(sx * sy);
    return RoundToByte(static_cast<float>(sum) * inv);
  }
  if (count == 0) return 0;
  // A block cut by the image edge is averaged over the pixels that exist, not over sx * sy.
  return RoundToByte(static_cast<float>(sum) / static_cast<float>(count));
}

// ---------------------------------------------------------------- general area average

struct Part {
  int src;
  float weight;
};

// The source indices and weights that destination index d covers, in source order.
std::vector<Part> AreaParts(int ssize, double scale, int d) {
  std::vector<Part> parts;
  // Destination cell d covers [f1, f2) in source units. With ssize 5 and scale 2.5, d = 0 covers 0
  // to 2.5 and gets pixels 0 and 1 at 0.4 each and pixel 2 at 0.2; d = 1 gets pixel 2 at 0.2 and
  // pixels 3 and 4 at 0.4.
  const double f1 = d * scale, f2 = f1 + scale;
  const double cell = std::fmin(scale, ssize - f1);
  // The cap at ssize - 1 keeps the last index inside the image; the last pixel then enters through
  // the trailing part below. Partial covers of 0.001 or less are dropped as rounding noise of the
  // scale.
  const double s2 = std::fmin(std::floor(f2), ssize - 1.0);
  const double s1 = std::fmin(std::ceil(f1), s2);
  if (s1 - f1 > 0.001) parts.push_back({static_cast<int>(s1) - 1, static_cast<float>((s1 - f1) / cell)});
  for (int s = static_cast<int>(s1); s < static_cast<int>(s2); ++s) {
    parts.push_back({s, static_cast<float>(1.0 / cell)});
  }
  if (f2 - s2 > 0.001) {
    parts.push_back({static_cast<int>(s2), static_cast<float>(std::fmin(std::fmin(f2 - s2, 1.0), cell) / cell)});
  }
  return parts;
}

void ResizeAreaAny(const View& s, Image& d, int dw, int dh, double ifx, double ify, bool fused) {
  // Columns from here on may use the fused row sum; the ones before it add with separate rounding
  // even when fused is set. It leaves the last one to four columns: dw = 10 gives 8, dw = 8 gives
  // 4, and dw up to 4 gives 0.
  const int plain_columns = dw <= 4 ? 0 : ((dw - 1) / 4) * 4;
  for (int dy = 0; dy < dh; ++dy) {
    const std::vector<Part> rows = AreaParts(s.h, ify, dy);
    for (int dx = 0; dx < dw; ++dx) {
      const std::vector<Part> cols = AreaParts(s.w, ifx, dx);
      float total = 0.0f;
      for (size_t k = 0; k < rows.size(); ++k) {
        // The first tap is a bare product and the rest are added in source order. Float addition
        // depends on order, so reordering the taps can change the result.
        float line = static_cast<float>(s.At(cols[0].src, rows[k].src)) * cols[0].weight;
        for (size_t t = 1; t < cols.size(); ++t) {
          const float p = static_cast<float>(s.At(cols[t].src, rows[k].src));
          line = fused ? std::fma(p, cols[t].weight, line) : p * cols[t].weight + line;
        }
        if (k == 0) {
          total = rows[k].weight * line;
        } else if (fused && dx >= plain_columns) {
          total = std::fma(rows[k].weight, line, total);
        } else {
          total = rows[k].weight * line + total;
        }
      }
      d[static_cast<size_t>(dy) * dw + dx] = RoundToByte(total);
    }
  }
}

// ---------------------------------------------------------------- 11-bit bilinear

struct Lerp {
  int src;  // may be outside for rows
  float frac;
};

// Gives the left source index and the weight of its right neighbour; factor is destination size
// over source size.
Lerp LinearSource(int d, double factor, bool area_mode, bool fused) {
  const double scale = 1.0 / factor;
  if (area_mode) {
    // Area mode stays on one source pixel until the destination cell crosses into the next. With
    // factor 1.5, d = 0 gives source 0 and fraction 0, d = 1 gives source 0 and 0.5, and d = 2
    // gives source 1 and 0.
    const int s = static_cast<int>(std::floor(d * scale));
    const double p =
        fused ? std::fma(-(s + 1.0), factor, d + 1.0) : (d + 1.0) - (s + 1.0) * factor;
    float f = static_cast<float>(p);
    f = f <= 0.0f ? 0.0f : f - static_cast<float>(std::floor(f));
    return {s, f};
  }
  // Pixel centres are aligned: with factor 2, d = 0 lands at -0.25, which is source -1 with
  // fraction 0.75, and d = 1 at 0.25.
  const double p = fused ? std::fma(d + 0.5, scale, -0.5) : (d + 0.5) * scale - 0.5;
  // The narrowing to float comes before the floor, so a position just below a whole number may
  // round up to it and take the next source index.
  const float f = static_cast<float>(p);
  const int s = static_cast<int>(std::floor(f));
  return {s, f - static_cast<float>(s)};
}

// Turns a weight into 11-bit fixed point, where 2048 stands for 1.0, rounding ties to even and
// limiting to the 16-bit signed range.
int Q11(float v) {
  const float r = std::nearbyint(v * 2048.0f);
  if (r > 32767.0f) return 32767;
  if (r < -32768.0f) return -32768;
  return static_cast<int>(r);
}

void ResizeBilinear11(const View& s, Image& d, int dw, int dh, double fx, double fy,
                      bool area_mode, bool fused) {
  // The first column whose right tap would leave the image; from there on one tap only.
  int single_from = dw;
  std::vector<Lerp> cols(dw);
  for (int dx = 0; dx < dw; ++dx) {
    Lerp c = LinearSource(dx, fx, area_mode, fused);
    // Left of the image the fraction is dropped, so column 0 takes the full weight. Rows differ:
    // they keep their fraction and have both taps clipped.
    if (c.src < 0) c = {0, 0.0f};
    if (c.src + 1 >= s.w) {
      if (dx < single_from) single_from = dx;
      if (c.src >= s.w - 1) c = {s.w - 1, 0.0f};
    }
    cols[dx] = c;
  }
  auto horizontal = [&](int row, int dx) {
    const Lerp& c = cols[dx];
    // The single tap carries the full weight of 2048, the same scale as the two-tap sum, and
    // avoids reading column s.w.
    if (dx >= single_from) return s.At(c.src, row) * 2048;
    return s.At(c.src, row) * Q11(1.0f - c.frac) + s.At(c.src + 1, row) * Q11(c.frac);
  };
  for (int dy = 0; dy < dh; ++dy) {
    const Lerp r = LinearSource(dy, fy, area_mode, fused);
    const int r0 = Clip(r.src, 0, s.h - 1), r1 = Clip(r.src + 1, 0, s.h - 1);
    const int b0 = Q11(1.0f - r.frac), b1 = Q11(r.frac);
    for (int dx = 0; dx < dw; ++dx) {
      // The shifts truncate each row's term on its own, so they cannot be moved past the addition.
      // For a white area with b0 = 2048: 255 * 2048 >> 4 is 32640, times 2048 >> 16 is 1020, and
      // (1020 + 2) >> 2 is 255.
      const int v = ((((horizontal(r0, dx) >> 4) * b0) >> 16) +
                     (((horizontal(r1, dx) >> 4) * b1) >> 16) + 2) >> 2;
      d[static_cast<size_t>(dy) * dw + dx] = ByteOf(v);
    }
  }
}

// ---------------------------------------------------------------- fixed-point variants

void X2X4(const View& s, Image& d, int dw, int dh, int k) {
  // Positions are counted in steps of 1 / (2k) source pixels, which makes the weights exact
  // integers out of t.
  const int t = 2 * k;
  auto axis = [t, k](int i, int size, int& a, int& b) {
    const int n = 2 * i + 1 - k;
    // Needs a true floor, since integer division rounds toward zero. For k = 2 and i = 0, n is -1
    // and q is -1, so the weight is 3 and both taps clip to pixel 0; a quotient of 0 would give
    // the weight -1.
    const int q = static_cast<int>(std::floor(static_cast<double>(n) / t));
    a = Clip(q, 0, size - 1);
    b = Clip(q + 1, 0, size - 1);
    return n - q * t;
  };
  for (int y = 0; y < dh; ++y) {
    int y0, y1;
    const int wy = axis(y, s.h, y0, y1);
    for (int x = 0; x < dw; ++x) {
      int x0, x1;
      const int wx = axis(x, s.w, x0, x1);
      const int top = s.At(x0, y0) * (t - wx) + s.At(x1, y0) * wx;
      const int bottom = s.At(x0, y1) * (t - wx) + s.At(x1, y1) * wx;
      d[static_cast<size_t>(y) * dw + x] =
          static_cast<uint8_t>((bottom * wy + top * (t - wy) + t * t / 2) / (t * t));
    }
  }
}

// The 16.16 block resizer. Per destination column it finds the record that covers the column
// last, then evaluates that record's lane.
struct Window {
  // Source column at which the window begins; the lane offsets count from here.
  uint64_t start;
  uint64_t lane_base;  // 32-bit position remainder added to the lane offsets
  uint64_t first;      // first destination column
  int lanes;
};

// Relies on the size test in FixedPoint: dw of at least 8 and sw of at least 16, or 32 when 2 * dw
// < sw. With less, the unsigned differences DW - 8 and SW - (span - 16) would wrap around.
void DownBlocks(const View& s, Image& d, int dw, int dh) {
  using U = uint64_t;
  const U SW = static_cast<U>(s.w), DW = static_cast<U>(dw), SH = static_cast<U>(s.h),
          DH = static_cast<U>(dh);
  const int mult = 2 * dw < s.w ? 3 : 2;
  const U span = 16u * static_cast<U>(mult);
  // Source position of column x in 16.16. The 32640 is half a pixel less 128, so that cutting the
  // fraction to 8 bits later rounds to nearest. As SW > DW, the result cannot go below zero.
  auto position = [&](U x) { return ((x * 65536u + 32768u) * SW + DW / 2) / DW - 32640u; };

  std::vector<Window> windows;
  const U groups = SW < span ? 0 : DW / 32;
  U p = 0;
  for (U g = 0; g < groups; ++g) {
    // Between these fresh starts p grows by a rounded step, so its error builds up over as many as
    // 256 groups and is part of the result.
    if (g % 256 == 0) p = position(32 * g);
    for (U h = 0; h < 2; ++h) {
      // The window is pulled back so that it ends inside the row, and lane_base takes up the
      // difference. With SW = 100, span = 32 and p >> 16 = 70, start is 68 and lane_base is larger
      // by 2 * 65536.
      const U start = std::min<U>(p >> 16, SW - span);
      windows.push_back({start, static_cast<uint32_t>(p - start * 65536u), 32 * g + 16 * h, 16});
      p += ((SW << 20) + DW / 2) / DW;
    }
  }
  U x = 32 * groups;
  p = position(x);
  for (U r = 0; r < (DW - 32 * groups + 7) / 8; ++r) {
    // The last 8-lane record moves left to end at DW, overlapping earlier columns. With dw = 20
    // and no groups the records start at 0, 8 and 12, and p steps back by 4 columns for the last
    // one.
    const U at = std::min<U>(x, DW - 8);
    p -= (x - at) * (((SW << 16) + DW / 2) / DW);
    const U start = std::min<U>(p >> 16, SW - (span - 16));
    windows.push_back({start, static_cast<uint32_t>(p - start * 65536u), at, 8});
    x = at + 8;
    p += ((SW << 19) + DW / 2) / DW;
  }

  for (int col = 0; col < dw; ++col) {
    const Window* cover = nullptr;
    for (const Window& w : windows) {
      // There is no break: in an overlap the later record must win, because its rounded position
      // may differ.
      if (static_cast<U>(col) >= w.first && static_cast<U>(col) < w.first + w.lanes) cover = &w;
    }
    const U k = static_cast<U>(col) - cover->first;
    const uint32_t v =
        static_cast<uint32_t>((k * SW * 65536u + DW / 2) / DW) + static_cast<uint32_t>(cover->lane_base);
    const int o = static_cast<int>((v >> 16) & 255u), o1 = (o + 1) & 255;
    const int weight = static_cast<int>((v >> 8) & 255u);
    const int limit = cover->lanes == 16 ? static_cast<int>(span) : static_cast<int>(span) - 16;
    for (int y = 0; y < dh; ++y) {
      const U py = ((static_cast<U>(y) * 65536u + 32768u) * SH + DH / 2) / DH - 32640u;
      const int y0 = static_cast<int>(py >> 16);
      const int wy = static_cast<int>((py & 65535u) >> 8);
      const int y1 = std::min(y0 + 1, s.h - 1);
      auto px = [&](int row, int off) {
        // Offsets at or past the limit read as 0 instead of touching the image. Since start is at
        // most SW - limit, the other offsets stay inside the row.
        return off >= limit ? 0 : s.At(static_cast<int>(cover->start) + off, row);
      };
      const int a = px(y0, o), b = px(y0, o1), c = px(y1, o), e = px(y1, o1);
      // Blends vertically to a rounded whole value first, then horizontally; swapping the two
      // passes would round differently. With a = 10, c = 20 and wy = 128 this gives 3968 >> 8 =
      // 15.
      const int left = ((c - a) * wy + 256 * a + 128) >> 8;
      const int right = ((e - b) * wy + 256 * b + 128) >> 8;
      d[static_cast<size_t>(y) * dw + col] =
          static_cast<uint8_t>(((right - left) * weight + 128 + 256 * left) >> 8);
    }
  }
}

// Bilinear with 7-bit weights, where 128 stands for 1.0. Bit 16 fuses the row position and bit 8
// the column position.
void Q7(const View& s, Image& d, int dw, int dh, float t, float u, int flags) {
  const float cx = t * 0.5f - 0.5f, cy = u * 0.5f - 0.5f;
  for (int y = 0; y < dh; ++y) {
    const float fyv = (flags & 16) ? std::fma(static_cast<float>(y), u, cy)
                                   : static_cast<float>(y) * u + cy;
    const int y0 = static_cast<int>(std::floor(fyv));
    const int r0 = std::max(y0, 0), r1 = std::min(y0 + 1, s.h - 1);
    // The weight belongs to the upper row and is truncated, not rounded; the lower row gets the
    // rest, so the two add up to 128.
    const int wy = static_cast<int>(std::trunc((static_cast<float>(y0 + 1) - fyv) * 128.0f));
    auto vertical = [&](int c) { return (s.At(c, r0) * wy + s.At(c, r1) * (128 - wy) + 64) >> 7; };
    for (int x = 0; x < dw; ++x) {
      const float fxv = (flags & 8) ? std::fma(static_cast<float>(x), t, cx)
                                    : static_cast<float>(x) * t + cx;
      // Columns use ceil where rows use floor, so on a whole position the right tap takes all the
      // weight. At 0.25, i is 1 and wx is 96 for pixel 0, leaving 32 for pixel 1.
      const int i = static_cast<int>(std::ceil(fxv));
      const float w = (static_cast<float>(i) - fxv) * 128.0f;
      const int wx = w > 0.0f ? static_cast<int>(std::trunc(w)) : 0;
      const int x0 = Clip(i - 1, 0, s.w - 1), x1 = std::min(i, s.w - 1);
      d[static_cast<size_t>(y) * dw + x] =
          ByteOf((vertical(x0) * wx + vertical(x1) * (128 - wx) + 64) >> 7);
    }
  }
}

// Int16Of wraps where SatInt16 limits: 40000 becomes -25536 here and 32767 there. DownQ11 uses
// both, and they are not interchangeable.
int16_t Int16Of(int v) { return static_cast<int16_t>(v); }
int SatInt16(int64_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int>(v)); }

void DownQ11(const View& s, Image& d, int dw, int dh, float t, float u, int flags) {
  // Bit 512 turns the fused form off even when bit 1 asks for it.
  const bool fused = (flags & 1) && !(flags & 512);
  const float cx = t * 0.5f - 0.5f, cy = u * 0.5f - 0.5f;
  for (int y = 0; y < dh; ++y) {
    const float fyv = fused ? std::fma(static_cast<float>(y), u, cy) : static_cast<float>(y) * u + cy;
    const int y0 = static_cast<int>(std::floor(fyv));
    const int r0 = std::max(y0, 0), r1 = std::min(y0 + 1, s.h - 1);
    const int wy = static_cast<int>(std::floor((static_cast<float>(y0 + 1) - fyv) * 2048.0f + 0.5f));
    for (int x = 0; x < dw; ++x) {
      const float fxv = fused ? std::fma(static_cast<float>(x), t, cx) : static_cast<float>(x) * t + cx;
      const int i = static_cast<int>(std::trunc(fxv));
      int wx = static_cast<int>(std::floor((static_cast<float>(i + 1) - fxv) * 2048.0f + 0.5f));
      // Truncation sends -0.25 to pixel 0, which gives a weight of 2560, above 1.0. Unless bit 256
      // is set, such a column takes pixel 0 alone with 2048.
      if (!(flags & 256) && fxv < 0.0f) wx = 2048;
      wx = Int16Of(wx);
      const int x0 = std::max(i, 0), x1 = std::min(i + 1, s.w - 1);
      const int h0 = Int16Of(((s.At(x0, r0) - s.At(x1, r0)) * wx + 2048 * s.At(x1, r0)) >> 4);
      const int h1 = Int16Of(((s.At(x0, r1) - s.At(x1, r1)) * wx + 2048 * s.At(x1, r1)) >> 4);
      // Doubling and taking the high 16 bits loses precision on purpose of the format: 32640 with
      // wy = 2048 gives 2040, which the halving and the final shift by 2 bring back to 255.
      const int g0 = SatInt16((static_cast<int64_t>(h0) * wy * 2) >> 16);
      const int g1 = SatInt16((static_cast<int64_t>(h1) * Int16Of(2048 - wy) * 2) >> 16);
      d[static_cast<size_t>(y) * dw + x] = ByteOf((Int16Of((g0 >> 1) + (g1 >> 1)) + 2) >> 2);
    }
  }
}

void DownQ8(const View& s, Image& d, int dw, int dh) {
  auto axis = [](int i, int n, int m, int& i0, int& i1) {
    // From 10 to 8 pixels, i = 0 lands at 0.125 and gets weight 32 of 256, while i = 7 lands at
    // 8.875 and gets 224 toward pixel 9.
    const double b = ((i + 0.5) * n) / m - 0.5;
    const double r = std::floor(b);
    const int c = std::max(static_cast<int>(r), 0);
    i0 = std::min(c, n - 1);
    i1 = std::min(i0 + 1, n - 1);
    // Left of the first pixel or on the last one the weight is 0, so that single pixel is used
    // unblended.
    return (r >= 0 && c < n - 1) ? static_cast<int>(std::floor((b - r) * 256 + 0.5)) : 0;
  };
  for (int y = 0; y < dh; ++y) {
    int y0, y1;
    const int wy = axis(y, s.h, dh, y0, y1);
    for (int x = 0; x < dw; ++x) {
      int x0, x1;
      const int wx = axis(x, s.w, dw, x0, x1);
      const int a = (s.At(x0, y0) * (256 - wy) + s.At(x0, y1) * wy + 128) >> 8;
      const int b = (s.At(x1, y0) * (256 - wy) + s.At(x1, y1) * wy + 128) >> 8;
      d[static_cast<size_t>(y) * dw + x] = ByteOf((a * (256 - wx) + b * wx + 128) >> 8);
    }
  }
}

// Answers true when a fixed-point variant took the resize.
bool FixedPoint(const View& s, Image& d, int dw, int dh, int flags) {
  const int sw = s.w, sh = s.h;
  // The order of these tests decides which variant wins when several flag bits are set. A false
  // answer leaves d untouched, so the caller can go on with another path.
  if ((flags & 64) && ((dw == 2 * sw && dh == 2 * sh) || (dw == 4 * sw && dh == 4 * sh))) {
    X2X4(s, d, dw, dh, dw / sw);
    return true;
  }
  // Takes shrinking in both directions, by at most 3 in width, but not an exact halving of both
  // sides, which falls through to the tests below.
  if ((flags & 128) && 3 * dw >= sw && dw < sw && dh < sh && dw >= 8 &&
      !(2 * dw == sw && sh == 2 * dh) && sw >= (2 * dw < sw ? 32 : 16)) {
    DownBlocks(s, d, dw, dh);
    return true;
  }
  if (!(flags & 2) || sw < 8 || dw < 8 || dh < 8) return false;
  const double fx = static_cast<double>(dw) / sw, fy = static_cast<double>(dh) / sh;
  if (!(sw > (dw - 0.5) / fx - 0.5) || !(sh > (dh - 0.5) / fy - 0.5) ||
      !((dw + 0.5) / fx + 0.5 >= sw) || !((dh + 0.5) / fy + 0.5 >= sh) ||
      !(std::fabs(dw / fx - sw) < 0.1) || !(std::fabs(dh / fy - sh) < 0.1)) {
    return false;
  }
  const float t = static_cast<float>(1 / fx), u = static_cast<float>(1 / fy);
  // Ratios here are source over destination. Enlarging both ways, or a ratio above 2, goes to Q7.
  // Going from 100x100 to 80x120 gives t = 1.25 and u of about 0.83: with bit 128 that is DownQ11,
  // without it no variant fits.
  const bool near = t <= 2 && u <= 2 && sw >= 16;
  if ((t <= 1 && u <= 1) || !near) {
    Q7(s, d, dw, dh, t, u, flags);
  } else if (flags & 128) {
    DownQ11(s, d, dw, dh, t, u, flags);
  } else if (t > 1 && u > 1) {
    DownQ8(s, d, dw, dh);
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- warp

template <typename T>
void Warp(const std::vector<T>& src, int sw, int sh, std::vector<T>& dst, int dw, int dh,
          const double m[6], int border_mode, double border_value, int unroll, int mode_bits) {
  // The matrix maps source to destination, so it is inverted to find the source point of each
  // destination pixel. A determinant of 0 makes the inverse all zero for finite input, and every
  // pixel then samples source (0, 0).
  const double det = m[0] * m[4] - m[1] * m[3];
  const double k = (det == 0.0) ? 0.0 : 1.0 / det;  // NaN compares unequal, so it inverts
  const double i11 = m[4] * k, i12 = m[1] * (-k), i21 = m[3] * (-k), i22 = m[0] * k;
  const double j1 = (-i11) * m[2] - i12 * m[5], j2 = (-i21) * m[2] - i22 * m[5];
  // The inverse is worked out in double and narrowed only here; narrowing earlier would shift the
  // sampled positions.
  const float a11 = static_cast<float>(i11), a12 = static_cast<float>(i12),
              a21 = static_cast<float>(i21), a22 = static_cast<float>(i22),
              b1 = static_cast<float>(j1), b2 = static_cast<float>(j2);
  constexpr bool kBytes = sizeof(T) == 1;
  float border = static_cast<float>(border_value);
  // For bytes the border is rounded before blending, so 300 acts as 255 along the edges too.
  if (kBytes) border = static_cast<float>(RoundToByte(border));
  const bool replicate = border_mode == 1;
  // The last dw % unroll columns follow their own rounding rules: dw = 21 with unroll 8 makes
  // columns 16 to 20 tails. unroll must not be 0.
  const int tails = dw % unroll;
  auto pixel = [&](int x, int y) { return static_cast<float>(src[static_cast<size_t>(y) * sw + x]); };
  auto emit = [&](int x, int y, float v) {
    if constexpr (kBytes) {
      dst[static_cast<size_t>(y) * dw + x] = RoundToByte(v);
    } else {
      dst[static_cast<size_t>(y) * dw + x] = v;
    }
  };
  // A coordinate far outside (or not a number) is moved to a whole number far outside; every tap
  // is then outside or, replicated, one edge pixel, so its fraction cannot matter.
  auto tame = [](float v) {
    // NaN fails both comparisons and ends at -1.0e7. This has to come before the integer casts,
    // which are undefined for NaN and for values out of range.
    if (v > -1.0e7f && v < 1.0e7f) return v;
    return v > 0.0f ? 1.0e7f : -1.0e7f;
  };
  for (int y = 0; y < dh; ++y) {
    const float yf = static_cast<float>(y);
    const float xr = (mode_bits & 4) ? a12 * yf + b1 : std::fma(yf, a12, b1);
    const float yr = (mode_bits & 4) ? a22 * yf + b2 : std::fma(yf, a22, b2);
    for (int x = 0; x < dw; ++x) {
      const float xf = static_cast<float>(x);
      const bool tail = x >= dw - tails;
      float X, Y;
      // Selects which product of a tail column is fused: 1 the x term, 2 the y term, 0 and 3
      // neither. Other columns fuse the x term onto the row start xr or yr.
      const int form = (mode_bits >> 3) & 3;
      if (!tail) {
        X = std::fma(a11, xf, xr);
        Y = std::fma(a21, xf, yr);
      } else if (form == 1) {
        X = std::fma(xf, a11, a12 * yf) + b1;
        Y = std::fma(xf, a21, a22 * yf) + b2;
      } else if (form == 2) {
        X = std::fma(yf, a12, a11 * xf) + b1;
        Y = std::fma(yf, a22, a21 * xf) + b2;
      } else {
        X = (a11 * xf + a12 * yf) + b1;
        Y = (a21 * xf + a22 * yf) + b2;
      }
      X = tame(X);
      Y = tame(Y);
      const int x0 = static_cast<int>(std::floor(X)), y0 = static_cast<int>(std::floor(Y));
      const float fx = X - static_cast<float>(x0), fy = Y - static_cast<float>(y0);
      float q[4];
      const int dxs[4] = {0, 1, 0, 1}, dys[4] = {0, 0, 1, 1};
      // At x0 = -1 the right tap is still column 0, so only positions below -1 have both taps
      // outside. Skipping the blend also keeps an infinite border infinite, as the differences
      // below would turn it into NaN.
      if (!replicate && tail && (x0 < -1 || x0 >= sw || y0 < -1 || y0 >= sh)) {
        emit(x, y, border);
        continue;
      }
      for (int t = 0; t < 4; ++t) {
        const int tx = x0 + dxs[t], ty = y0 + dys[t];
        if (tx >= 0 && tx < sw && ty >= 0 && ty < sh) {
          q[t] = pixel(tx, ty);
        } else if (replicate) {
          q[t] = pixel(Clip(tx, 0, sw - 1), Clip(ty, 0, sh - 1));
        } else {
          q[t] = border;
        }
      }
      float v;
      // Bit 32 affects tail columns only; the others blend with fused steps.
      if (tail && (mode_bits & 32)) {
        const float top = (q[1] - q[0]) * fx + q[0];
        const float bottom = (q[3] - q[2]) * fx + q[2];
        v = top + (bottom - top) * fy;
      } else {
        const float top = std::fma(fx, q[1] - q[0], q[0]);
        const float bottom = std::fma(fx, q[3] - q[2], q[2]);
        v = std::fma(fy, bottom - top, top);
      }
      emit(x, y, v);
    }
  }
}

}  // namespace

// Returns 0 on success, -1 for a size below 1 with dst unchanged, and -2 for an interpolation
// other than 1 or 3, by which time dst is already zeroed. src and dst must be different vectors.
int ResizeU8(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int dw,
             int dh, int interpolation, int flags) {
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return -1;
  dst.assign(static_cast<size_t>(dw) * dh, 0);
  // Equal sizes are copied before interpolation is looked at, so here any value of it succeeds.
  if (sw == dw && sh == dh) {
    std::memcpy(dst.data(), src.data(), dst.size());
    return 0;
  }
  // A negative number has its high bits set and would switch on variants by accident, so it counts
  // as no flags.
  if (flags < 0) flags = 0;
  const View s{src, sw, sh};
  const double fx = static_cast<double>(dw) / sw, fy = static_cast<double>(dh) / sh;
  const double ifx = 1 / fx, ify = 1 / fy;
  if (interpolation == 1 && FixedPoint(s, dst, dw, dh, flags)) return 0;
  const double rx = std::nearbyint(ifx), ry = std::nearbyint(ify);
  // From a ratio of 2 upward, neighbouring doubles are at least this far apart, so only an exact
  // whole number passes.
  const bool whole = std::fabs(ifx - rx) < 2.220446049250313e-16 &&
                     std::fabs(ify - ry) < 2.220446049250313e-16;
  if (interpolation != 1 && interpolation != 3) return -2;
  const bool fused = (flags & 1) != 0;
  // Interpolation 1 also averages when both sides shrink by exactly 2 and no fixed-point variant
  // took the job.
  if (interpolation == 3 || (whole && rx == 2 && ry == 2)) {
    if (ifx >= 1 && ify >= 1) {
      if (whole) {
        for (int j = 0; j < dh; ++j) {
          for (int i = 0; i < dw; ++i) {
            dst[static_cast<size_t>(j) * dw + i] =
                AreaIntPixel(s, static_cast<int>(rx), static_cast<int>(ry), i, j);
          }
        }
      } else {
        ResizeAreaAny(s, dst, dw, dh, ifx, ify, fused);
      }
    } else {
      // If either side grows, averaging is not used for the other side either: 100x100 to 50x200
      // is bilinear in both directions, with area-mode positions.
      ResizeBilinear11(s, dst, dw, dh, fx, fy, true, fused);
    }
    return 0;
  }
  ResizeBilinear11(s, dst, dw, dh, fx, fy, false, fused);
  return 0;
}

void WarpU8(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int dw,
            int dh, const double m[6], int border_mode, double border_value, int unroll,
            int mode_bits) {
  // Clears dst before src is read, so the two must be different vectors.
  dst.assign(static_cast<size_t>(dw) * dh, 0);
  Warp(src, sw, sh, dst, dw, dh, m, border_mode, border_value, unroll, mode_bits);
}

// Unlike the byte version, results and border are neither rounded nor limited to 0 to 255.
void WarpFloat(const std::vector<float>& src, int sw, int sh, std::vector<float>& dst, int dw,
               int dh, const double m[6], int border_mode, double border_value, int unroll,
               int mode_bits) {
  dst.assign(static_cast<size_t>(dw) * dh, 0.0f);
  Warp(src, sw, sh, dst, dw, dh, m, border_mode, border_value, unroll, mode_bits);
}

}  // namespace tavix::reference
