/*
 * Cuts text quadrilaterals out of a page and prepares pixel values for the networks. CropBox
 * derives the crop size from the side lengths, has GetPerspectiveTransform set up eight equations
 * for SolveLinear8, inverts the result and lets a row sampler fetch page pixels block by block.
 * Tall crops are then turned on their side. Separately, the table builders map each byte value to
 * a normalized float, and FillDetectorInput resizes a page and uses such tables to write planar
 * input.
 */
#include "recognizer/ppocr/crop.h"

#include <algorithm>
#include <cmath>

#include "recognizer/ppocr/image_resize.h"
#include "recognizer/ppocr/int32_conversion.h"

namespace tavix::detail {
namespace {

float Dist(float xa, float ya, float xb, float yb) {
  return std::sqrt((ya - yb) * (ya - yb) + (xa - xb) * (xa - xb));
}

}  // namespace

// Gaussian elimination with partial pivoting, then back substitution. Both arrays are overwritten,
// and a false return leaves them partly reduced.
bool SolveLinear8(double a[64], double b[8]) {
  for (int i = 0; i < 8; ++i) {
    int pivot = i;
    for (int k = i + 1; k < 8; ++k) {
      if (std::fabs(a[k * 8 + i]) > std::fabs(a[pivot * 8 + i])) pivot = k;
    }
    // The negated comparison also rejects a NaN pivot, which a plain less-than test would let
    // through.
    if (!(std::fabs(a[pivot * 8 + i]) >= 2.220446049250313e-14)) return false;
    if (pivot != i) {
      for (int j = i; j < 8; ++j) std::swap(a[i * 8 + j], a[pivot * 8 + j]);
      std::swap(b[i], b[pivot]);
    }
    const double inv = -1.0 / a[i * 8 + i];
    for (int k = i + 1; k < 8; ++k) {
      const double f = inv * a[k * 8 + i];
      // The entries below the pivot are not zeroed, because no later step reads them.
      for (int j = i + 1; j < 8; ++j) a[k * 8 + j] += f * a[i * 8 + j];
      b[k] += f * b[i];
    }
  }
  for (int i = 7; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < 8; ++j) s -= a[i * 8 + j] * b[j];
    b[i] = s / a[i * 8 + i];
  }
  return true;
}

void GetPerspectiveTransform(const float src[8], const float dst[8], double m[9]) {
  double a[64] = {};
  double b[8];
  // Each corner gives two equations in m[0] to m[7], with m[8] fixed at 1. Mapping (10,20) to
  // (5,7) makes the first row 10, 20, 1, 0, 0, 0, -50, -100 with right side 5.
  for (int i = 0; i < 4; ++i) {
    const float x = src[2 * i], y = src[2 * i + 1], u = dst[2 * i], v = dst[2 * i + 1];
    double* r0 = a + i * 8;
    double* r1 = a + (i + 4) * 8;
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -x * u, r0[7] = -y * u;
    r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -x * v, r1[7] = -y * v;
    b[i] = u;
    b[i + 4] = v;
  }
  if (!SolveLinear8(a, b)) {
    for (int i = 0; i < 9; ++i) m[i] = i % 4 == 0 ? 1.0 : 0.0;
    return;
  }
  for (int i = 0; i < 8; ++i) m[i] = b[i];
  m[8] = 1.0;
}

BicubicRowSampler CropSampler() { return ChosenBicubicVariant().sample; }

void CropBox(const uint8_t* rgb, int width, int height, const float quad[8],
             std::vector<uint8_t>& out, int& out_width, int& out_height) {
  CropBox(rgb, width, height, quad, CropSampler(), out, out_width, out_height);
}

void CropBox(const uint8_t* rgb, int width, int height, const float q[8], BicubicRowSampler sampler,
             std::vector<uint8_t>& out, int& out_width, int& out_height) {
  const float top = Dist(q[0], q[1], q[2], q[3]), bottom = Dist(q[4], q[5], q[6], q[7]);
  const float right = Dist(q[2], q[3], q[4], q[5]), left = Dist(q[0], q[1], q[6], q[7]);
  // The longer of two opposite sides sets the size, cut to whole pixels: sides of 100.7 and 98
  // give 100.
  int cw = TruncateToInt32(std::max(bottom, top));
  int chh = TruncateToInt32(std::max(right, left));
  const float rect[8] = {0, 0, float(cw), 0, float(cw), float(chh), 0, float(chh)};
  double m[9];
  GetPerspectiveTransform(q, rect, m);
  // When the four corners coincide, the solve has fallen back to the identity, so with the page's
  // size the crop is a copy of the page.
  if (cw < 1 || chh < 1) cw = width, chh = height;

  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  float n[9] = {};
  // The inverse maps crop pixels back to the page, so each output pixel looks up its own source
  // and no holes appear.
  if (det != 0.0) {
    const double id = 1.0 / det;
    n[0] = float((m[4] * m[8] - m[5] * m[7]) * id);
    n[1] = float((m[2] * m[7] - m[1] * m[8]) * id);
    n[2] = float((m[1] * m[5] - m[2] * m[4]) * id);
    n[3] = float((m[5] * m[6] - m[3] * m[8]) * id);
    n[4] = float((m[0] * m[8] - m[2] * m[6]) * id);
    n[5] = float((m[2] * m[3] - m[0] * m[5]) * id);
    n[6] = float((m[3] * m[7] - m[4] * m[6]) * id);
    n[7] = float((m[1] * m[6] - m[0] * m[7]) * id);
    n[8] = float((m[0] * m[4] - m[1] * m[3]) * id);
  }
  std::vector<uint8_t> crop(size_t(cw) * size_t(chh) * 3);
  const RgbView view{rgb, width, height, int64_t(width) * 3};
  constexpr int kBlock = 128;
  float xs[kBlock], ys[kBlock];
  for (int y = 0; y < chh; ++y) {
    const float fy = float(y);
    const float tx = fy * n[1] + n[2], ty = fy * n[4] + n[5], tw = fy * n[7] + n[8];
    for (int x0 = 0; x0 < cw; x0 += kBlock) {
      // The coordinate buffers hold 128 entries, so a row of 300 pixels is sampled as 128, 128 and
      // 44.
      const int len = std::min(kBlock, cw - x0);
      for (int j = 0; j < len; ++j) {
        const double x = double(x0 + j);
        const double r = 1.0 / (double(n[6]) * x + double(tw));
        xs[j] = float((double(n[0]) * x + double(tx)) * r);
        ys[j] = float((double(n[3]) * x + double(ty)) * r);
      }
      sampler(view, xs, ys, len, crop.data() + (size_t(y) * cw + x0) * 3);
    }
  }
  if (double(chh) / double(cw) >= 1.5) {
    out.resize(crop.size());
    for (int i = 0; i < cw; ++i) {
      // The rightmost column becomes the first output row, a counter-clockwise quarter turn. A 20
      // by 30 crop comes out 30 by 20.
      const int col = cw - 1 - i;
      for (int j = 0; j < chh; ++j) {
        const uint8_t* s = crop.data() + (size_t(j) * cw + col) * 3;
        uint8_t* d = out.data() + (size_t(i) * chh + j) * 3;
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    }
    out_width = chh;
    out_height = cw;
    return;
  }
  out.swap(crop);
  out_width = cw;
  out_height = chh;
}

// Rounds up, so a narrow crop keeps at least one column: 1 by 100 scaled to height 48 gives 0.48,
// then 1. The height must not be zero.
int RecResizedWidth(int width, int height, int target_height, int max_width) {
  const double w = std::ceil(double(width) / double(height) * double(target_height));
  // A width beyond int32 is above every maximum width.
  if (w >= 2147483648.0) return max_width;
  return std::min(max_width, TruncateToInt32(w));
}

// Scales in float but subtracts and divides in double, whereas BuildRecNormTable stays in float
// throughout. Merging the two could change the last bits of the values.
void BuildDetNormTable(float table[256], float mean, float std) {
  for (int v = 0; v < 256; ++v) {
    const float t = float(v) * 0.003921569f;
    table[v] = float((double(t) - double(mean)) / double(std));
  }
}

void BuildRecNormTable(float table[256], float mean, float std) {
  for (int v = 0; v < 256; ++v) table[v] = (float(v) / 255.0f - mean) / std;
}

void FillDetectorInput(float* out, const Image& page, int width, int height,
                       const OCR::Options& options) {
  thread_local std::vector<uint8_t> resized;
  const size_t plane = size_t(width) * size_t(height);
  // The buffer grows but never shrinks, so it may be larger than this page needs. The loop below
  // is therefore bounded by plane, not by its size.
  if (resized.size() < plane * 3) resized.resize(plane * 3);
  ResizeRgbLinear(page.rgb.data(), page.width, page.height, size_t(page.width) * 3, 3,
                  resized.data(), width, height, size_t(width) * 3);
  float tables[3][256];
  for (int c = 0; c < 3; ++c) BuildDetNormTable(tables[c], options.det_mean[c], options.det_std[c]);
  for (size_t i = 0; i < plane; ++i) {
    const uint8_t* px = resized.data() + i * 3;
    // The channels are reversed here: table 0 and the first plane take the third byte of the
    // pixel. The caller's buffer must hold three times plane floats.
    out[i] = tables[0][px[2]];
    out[plane + i] = tables[1][px[1]];
    out[2 * plane + i] = tables[2][px[0]];
  }
}

}  // namespace tavix::detail
