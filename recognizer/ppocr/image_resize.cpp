/*
 * Resizes interleaved 8-bit images along one of three paths: a row copy for equal sizes, a 2 x 2
 * average when both sides halve, and fixed-point bilinear blending otherwise. The bilinear path
 * first builds a table of source columns and weights, then blends two horizontally resized source
 * rows for each output row. Those rows come from a two-entry cache, which relies on source rows
 * being requested in rising order. Weights are scaled so that 2048 stands for one.
 */
#include "recognizer/ppocr/image_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavix::detail {
namespace {

// The scale is a quotient of quotients and may miss the integer by a rounding error, hence the
// tolerance. 6 to 3 gives 2.0 and passes; 7 to 3 gives about 2.33 and does not.
bool NearInteger(double v, double target) {
  return std::fabs(v - std::nearbyint(v)) <= 2.220446049250313e-16 && std::nearbyint(v) == target;
}

int32_t Weight(float v) {
  return int32_t(std::clamp(std::nearbyint(v * 2048.0f), -32768.0f, 32767.0f));
}

}  // namespace

void ResizeRgbLinear(const uint8_t* src, int sw, int sh, size_t src_stride, int ch, uint8_t* dst,
                     int dw, int dh, size_t dst_stride) {
  // Invalid arguments leave `dst` untouched, and the divisions below never see a zero size.
  if (src == nullptr || dst == nullptr || sw < 1 || sh < 1 || dw < 1 || dh < 1 || ch < 1) return;
  const size_t row_bytes = size_t(dw) * size_t(ch);
  if (sw == dw && sh == dh) {
    for (int y = 0; y < dh; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, row_bytes);
    return;
  }
  const double scale_x = 1.0 / (double(dw) / sw);
  const double scale_y = 1.0 / (double(dh) / sh);
  if (NearInteger(scale_x, 2.0) && NearInteger(scale_y, 2.0)) {
    for (int y = 0; y < dh; ++y) {
      const uint8_t* r0 = src + size_t(2 * y) * src_stride;
      const uint8_t* r1 = r0 + src_stride;
      uint8_t* out = dst + size_t(y) * dst_stride;
      for (int x = 0; x < dw; ++x) {
        for (int k = 0; k < ch; ++k) {
          const size_t a = size_t(2 * x) * ch + k, b = a + ch;
          // Adding 2 before the shift rounds to nearest: 5, 6, 7 and 9 sum to 27, and 29 >> 2 is
          // 7.
          out[size_t(x) * ch + k] = uint8_t((r0[a] + r0[b] + r1[a] + r1[b] + 2) >> 2);
        }
      }
    }
    return;
  }
  std::vector<int32_t> col_x(static_cast<size_t>(dw)), col_a0(static_cast<size_t>(dw)),
      col_a1(static_cast<size_t>(dw));
  int border = dw;
  for (int dx = 0; dx < dw; ++dx) {
    // Pixel centres are aligned. For 4 to 8 columns, dx 1 maps to 0.25 (weights 1536 and 512), dx
    // 0 maps to -0.25 and is pinned to column 0, and dx 7 maps to 3.25, where the border begins.
    float fx = float((dx + 0.5) * scale_x - 0.5);
    int sx = int(std::floor(fx));
    fx -= float(sx);
    if (sx < 0) sx = 0, fx = 0.0f;
    if (border == dw && sx + 1 >= sw) border = dx;
    if (dx >= border && sx >= sw - 1) sx = sw - 1, fx = 0.0f;
    col_x[dx] = sx;
    col_a0[dx] = Weight(1.0f - fx);
    col_a1[dx] = Weight(fx);
  }
  // The horizontal results of the two most recent source rows.
  std::vector<int32_t> cache[2] = {std::vector<int32_t>(row_bytes), std::vector<int32_t>(row_bytes)};
  int cached_row[2] = {-1, -1};
  auto horizontal = [&](int sy) -> const int32_t* {
    for (int i = 0; i < 2; ++i) {
      if (cached_row[i] == sy) return cache[i].data();
    }
    // An empty slot holds -1 and is filled first; after that the smaller row number gives way.
    const int slot = cached_row[0] == -1 || cached_row[0] < cached_row[1] ? 0 : 1;
    const uint8_t* s = src + size_t(sy) * src_stride;
    int32_t* h = cache[slot].data();
    for (int dx = 0; dx < dw; ++dx) {
      const size_t base = size_t(col_x[dx]) * ch;
      for (int k = 0; k < ch; ++k) {
        // From the border on there is no right neighbour to read, so the single sample takes the
        // full weight of 2048.
        h[size_t(dx) * ch + k] =
            dx < border ? s[base + k] * col_a0[dx] + s[base + ch + k] * col_a1[dx]
                        : s[base + k] * 2048;
      }
    }
    cached_row[slot] = sy;
    return h;
  };
  for (int dy = 0; dy < dh; ++dy) {
    float fy = float((dy + 0.5) * scale_y - 0.5);
    const int sy = int(std::floor(fy));
    fy -= float(sy);
    // At the top and bottom both rows clamp to the same one while the weights stay split: sy -1
    // with fraction 0.75 blends row 0 with itself.
    const int r0 = std::clamp(sy, 0, sh - 1), r1 = std::clamp(sy + 1, 0, sh - 1);
    const int32_t b0 = Weight(1.0f - fy), b1 = Weight(fy);
    // Source rows never go back, so loading r1 evicts an older row, never r0.
    const int32_t* h0 = horizontal(r0);
    const int32_t* h1 = horizontal(r1);
    uint8_t* out = dst + size_t(dy) * dst_stride;
    for (size_t i = 0; i < row_bytes; ++i) {
      // The shifts keep the products within 32 bits. For 255 at full weight: 522240 >> 4 is 32640,
      // times 2048 >> 16 is 1020, and 1022 >> 2 is 255.
      out[i] = uint8_t((((b0 * (h0[i] >> 4)) >> 16) + ((b1 * (h1[i] >> 4)) >> 16) + 2) >> 2);
    }
  }
}

}  // namespace tavix::detail
