/*
 * Maps each destination pixel back into the source image and blends four neighbours, and builds
 * rotation matrices to feed that warp. WarpAffine inverts the matrix once, packs it with both
 * images into a WarpJob and hands blocks of destination rows to a row kernel from kWarpRows. The
 * portable code also computes the last columns for the vector kernel, so both must agree on where
 * those begin and on each rounding step.
 */
#include "recognizer/imgops/warp_affine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

#include "recognizer/imgops/img_threads.h"
#include "recognizer/imgops/tavix_img.h"
#include "recognizer/imgops/warp_rows.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// Every row starts from these two terms; main columns add A11 or A21 times the column to them.
struct RowTerms {
  float yf, xr, yr;
};

// The value 4 in mode_bits rounds product and sum separately; without it they are rounded once.
// The AVX2 rows branch the same way, and changing one side alone would break byte equality.
RowTerms RowStart(const WarpJob& job, int y) {
  const WarpInverse& k = job.inv;
  const float yf = static_cast<float>(y);
  if ((job.mode_bits & 4) != 0) return {yf, k.a12 * yf + k.b1, k.a22 * yf + k.b2};
  return {yf, std::fma(yf, k.a12, k.b1), std::fma(yf, k.a22, k.b2)};
}

// The negated comparison sends a NaN to -2 as well. For a width of 4 the range is -2 to 5: at
// either end both neighbours lie outside the image, and infinities never reach the int conversion.
float LimitCoordinate(float v, int side) {
  const float lo = -2.0f, hi = static_cast<float>(side) + 1.0f;
  if (!(v >= lo)) return lo;
  return std::min(v, hi);
}

template <typename T>
float Pixel(const T* src, int sw, int x, int y) {
  return static_cast<float>(src[static_cast<int64_t>(y) * sw + x]);
}

// Ties go to the even number in the default rounding mode, so 2.5 gives 2. NaN fails the first
// test and becomes 0; 300.7 becomes 301 and then 255.
uint8_t ToByte(float v) {
  const float r = std::nearbyint(v);
  if (!(r > 0.0f)) return 0;
  if (r >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(r));
}

template <typename T>
void WarpPixel(const WarpJob& job, const RowTerms& row, int y, int x, bool in_tail) {
  const T* src = static_cast<const T*>(job.src);
  T& out = static_cast<T*>(job.dst)[static_cast<int64_t>(y) * job.dw + x];
  const WarpInverse& k = job.inv;
  const float xf = static_cast<float>(x), yf = row.yf;
  // Form 1 fuses the column product, form 2 the row product, and 0 and 3 round every step. Results
  // can differ in the last bit, so keep the grouping as written.
  const int tail_form = (job.mode_bits >> 3) & 3;
  float sx, sy;
  if (!in_tail) {
    sx = std::fma(k.a11, xf, row.xr);
    sy = std::fma(k.a21, xf, row.yr);
  } else if (tail_form == 1) {
    sx = std::fma(xf, k.a11, k.a12 * yf) + k.b1;
    sy = std::fma(xf, k.a21, k.a22 * yf) + k.b2;
  } else if (tail_form == 2) {
    sx = std::fma(yf, k.a12, k.a11 * xf) + k.b1;
    sy = std::fma(yf, k.a22, k.a21 * xf) + k.b2;
  } else {
    sx = (k.a11 * xf + k.a12 * yf) + k.b1;
    sy = (k.a21 * xf + k.a22 * yf) + k.b2;
  }
  sx = LimitCoordinate(sx, job.sw);
  sy = LimitCoordinate(sy, job.sh);
  const float fx0 = std::floor(sx), fy0 = std::floor(sy);
  const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
  const float fx = sx - fx0, fy = sy - fy0;

  float p00, p01, p10, p11;
  // The bounds stop one short of the last column and row because x0 + 1 and y0 + 1 are read too.
  if (x0 >= 0 && x0 < job.sw - 1 && y0 >= 0 && y0 < job.sh - 1) {
    p00 = Pixel(src, job.sw, x0, y0);
    p01 = Pixel(src, job.sw, x0 + 1, y0);
    p10 = Pixel(src, job.sw, x0, y0 + 1);
    p11 = Pixel(src, job.sw, x0 + 1, y0 + 1);
  } else if (job.replicate) {
    const int xa = std::clamp(x0, 0, job.sw - 1), xb = std::clamp(x0 + 1, 0, job.sw - 1);
    const int ya = std::clamp(y0, 0, job.sh - 1), yb = std::clamp(y0 + 1, 0, job.sh - 1);
    p00 = Pixel(src, job.sw, xa, ya);
    p01 = Pixel(src, job.sw, xb, ya);
    p10 = Pixel(src, job.sw, xa, yb);
    p11 = Pixel(src, job.sw, xb, yb);
  } else {
    // At x0 == -1 or y0 == -1 the second tap can still be inside, so only positions beyond that
    // take the plain border.
    if (in_tail && (x0 < -1 || x0 >= job.sw || y0 < -1 || y0 >= job.sh)) {
      if constexpr (std::is_same_v<T, uint8_t>) {
        out = ToByte(job.border);
      } else {
        out = job.border;
      }
      return;
    }
    auto tap = [&](int tx, int ty) {
      const bool inside = tx >= 0 && tx < job.sw && ty >= 0 && ty < job.sh;
      return inside ? Pixel(src, job.sw, tx, ty) : job.border;
    };
    p00 = tap(x0, y0);
    p01 = tap(x0 + 1, y0);
    p10 = tap(x0, y0 + 1);
    p11 = tap(x0 + 1, y0 + 1);
  }
  float v;
  if (in_tail && (job.mode_bits & 32) != 0) {
    const float top = (p01 - p00) * fx + p00;
    const float bottom = (p11 - p10) * fx + p10;
    v = top + (bottom - top) * fy;
  } else {
    const float top = std::fma(fx, p01 - p00, p00);
    const float bottom = std::fma(fx, p11 - p10, p10);
    v = std::fma(fy, bottom - top, top);
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    out = ToByte(v);
  } else {
    out = v;
  }
}

// With dw 20 and unroll 16, columns 0 to 15 use the main arithmetic and 16 to 19 the tail
// arithmetic. The split ignores x_begin, so a vector kernel can enter at main_end and get the same
// pixels. unroll must not be 0.
template <typename T>
void WarpColumns(const WarpJob& job, int y, int x_begin) {
  const RowTerms row = RowStart(job, y);
  const int main_end = job.dw - job.dw % job.unroll;
  for (int x = x_begin; x < job.dw; ++x) WarpPixel<T>(job, row, y, x, x >= main_end);
}

}  // namespace

void WarpTailPortable(const WarpJob& job, int y, int x_begin) {
  if (job.is_float) {
    WarpColumns<float>(job, y, x_begin);
  } else {
    WarpColumns<uint8_t>(job, y, x_begin);
  }
}

void WarpRowsPortable(const WarpJob& job, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) WarpTailPortable(job, y, 0);
}

namespace {

// Order matters: WarpVariantFor keeps the last supported row and falls back on the first, which
// has to be the portable one.
constexpr WarpVariant kWarpRows[] = {
    {"portable", kernels::Isa::kScalar, &kernels::IsaSupportedScalar, &WarpRowsPortable},
    {"avx2", kernels::Isa::kAvx2, &kernels::IsaSupportedAvx2, &WarpRowsAvx2},
};

}  // namespace

std::span<const WarpVariant> WarpVariants() { return kWarpRows; }

const WarpVariant& WarpVariantFor(bool img_no_avx2) {
  const WarpVariant* chosen = &kWarpRows[0];
  if (img_no_avx2) return *chosen;
  for (const WarpVariant& row : kWarpRows) {
    if (row.supported()) chosen = &row;
  }
  return *chosen;
}

int WarpUnroll(int unroll, std::optional<long> switch_value, bool avx2_fma) {
  if (unroll > 0) return unroll;
  // A value above INT_MAX is ignored, since the cast could turn it into 0 or a negative length.
  if (switch_value && *switch_value > 0 && *switch_value <= INT_MAX) {
    return static_cast<int>(*switch_value);
  }
  return avx2_fma ? 16 : 8;
}

int WarpAffine(const void* src, int sw, int sh, void* dst, int dw, int dh, const double m[6],
               int is_float, int border_mode, double border_value, int unroll, int mode_bits) {
  // The switch is read on every call, so a caller can compare both forms in one process.
  const WarpVariant& row = WarpVariantFor(kernels::SwitchPresent(kernels::switches::kImgNoAvx2));
  return WarpAffine(row, src, sw, sh, dst, dw, dh, m, is_float, border_mode, border_value, unroll,
                    mode_bits);
}

int WarpAffine(const WarpVariant& row, const void* src, int sw, int sh, void* dst, int dw, int dh,
               const double m[6], int is_float, int border_mode, double border_value, int unroll,
               int mode_bits) {
  if (src == nullptr || dst == nullptr || sw < 1 || sh < 1) return -1;
  if (m == nullptr) return -1;
  // An empty destination counts as done, but only after the pointers and source size have passed:
  // a null src gives -1 even with dw 0.
  if (dw < 1 || dh < 1) return 0;
  if (mode_bits < 0) mode_bits = 12;
  const std::optional<long> uf =
      unroll > 0 ? std::nullopt : kernels::SwitchLeadingInt(kernels::switches::kImgWarpUf);
  unroll = WarpUnroll(unroll, uf, kernels::CpuHasAvx2Fma());

  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double det = a * e - b * d;
  // A zero determinant gives an all-zero inverse, so every pixel samples source position (0, 0). A
  // NaN determinant is carried on and ends at the lower coordinate limit.
  const double k = det != 0.0 || std::isnan(det) ? 1.0 / det : 0.0;
  const double a11 = e * k, a12 = b * (-k), a21 = d * (-k), a22 = a * k;
  // The inverse stays in double until it is narrowed below. For a pure shift with c = 0.5, b1 is
  // -0.5, so column 0 samples half a pixel left of the image.
  const double b1 = (-a11) * c - a12 * f, b2 = (-a21) * c - a22 * f;

  WarpJob job{};
  job.src = src, job.sw = sw, job.sh = sh, job.dst = dst, job.dw = dw, job.dh = dh;
  job.inv = {static_cast<float>(a11), static_cast<float>(a12), static_cast<float>(b1),
             static_cast<float>(a21), static_cast<float>(a22), static_cast<float>(b2)};
  job.replicate = border_mode == 1;
  job.is_float = is_float != 0;
  if (job.is_float) {
    job.border = static_cast<float>(border_value);
  } else {
    const float bv = static_cast<float>(border_value);
    job.border = static_cast<float>(ToByte(bv));
  }
  job.unroll = unroll;
  job.mode_bits = mode_bits;
  // The lambda refers to the local job, so all blocks must finish before this returns. A row
  // depends only on its own y, so the split does not affect the result.
  ParallelRows(dh, static_cast<int64_t>(dw) * dh,
               [&job, &row](int begin, int end) { row.rows(job, begin, end); });
  return 0;
}

// The offsets in out[2] and out[5] keep the centre in place. Positive odd flags fuse one product
// of each offset; others, such as -1 and 2, round every step. The flag is returned unchanged.
int RotationMatrix(double cx, double cy, double angle_deg, double scale, int flag, double out[6]) {
  const double r = angle_deg * 0.017453292519943295;
  const double alpha = std::cos(r) * scale;
  const double beta = std::sin(r) * scale;
  out[0] = alpha;
  out[1] = beta;
  out[3] = -beta;
  out[4] = alpha;
  const double x = static_cast<double>(static_cast<float>(cx));
  const double y = static_cast<double>(static_cast<float>(cy));
  if (flag >= 0 && flag % 2 == 1) {
    out[2] = std::fma(1.0 - alpha, x, -(y * beta));
    out[5] = std::fma(beta, x, (1.0 - alpha) * y);
  } else {
    out[2] = (1.0 - alpha) * x - y * beta;
    out[5] = beta * x + (1.0 - alpha) * y;
  }
  return flag;
}

}  // namespace tavix::detail

extern "C" {

TAVIX_IMG_API int tavix_img_warp_affine(const void* src, int sw, int sh, void* dst, int dw, int dh,
                                        const double m[6], int is_float, int border_mode,
                                        double border_value, int unroll, int mode_bits) {
  // Exceptions must not cross the C boundary, so a failure here reads as -1, like bad arguments.
  try {
    return tavix::detail::WarpAffine(src, sw, sh, dst, dw, dh, m, is_float, border_mode,
                                     border_value, unroll, mode_bits);
  } catch (...) {
    return -1;
  }
}

TAVIX_IMG_API int tavix_img_rotation_matrix(double cx, double cy, double angle_deg, double scale,
                                            int flag, double out[6]) {
  if (out == nullptr) return flag;
  return tavix::detail::RotationMatrix(cx, cy, angle_deg, scale, flag, out);
}

}  // extern "C"
