// Built with AVX2 and FMA only for this file. Source coordinates, floors, fractions and the
// interpolation of the main columns are formed for eight columns at once with the same fused
// operations as the portable rows; only the pixel fetches are per lane. The tail columns run
// the portable code, so both forms give the same bytes.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "recognizer/imgops/warp_rows.h"

namespace tavix::detail {
namespace {

// Limits before any integer conversion. max_ps returns its second operand when the first is NaN,
// so a NaN lands on the lower limit, as in the portable rows.
__m256 Limit(__m256 v, int side) {
  v = _mm256_max_ps(v, _mm256_set1_ps(-2.0f));
  return _mm256_min_ps(v, _mm256_set1_ps(static_cast<float>(side) + 1.0f));
}

template <typename T>
float Pixel(const T* src, int sw, int x, int y) {
  return static_cast<float>(src[static_cast<int64_t>(y) * sw + x]);
}

template <typename T>
void Rows(const WarpJob& job, int y_begin, int y_end) {
  const T* src = static_cast<const T*>(job.src);
  const WarpInverse& k = job.inv;
  const int main_end = job.dw - job.dw % job.unroll;
  const int sw = job.sw, sh = job.sh;
  const __m256 a11 = _mm256_set1_ps(k.a11), a21 = _mm256_set1_ps(k.a21);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);

  alignas(32) int x0s[8], y0s[8];
  alignas(32) float taps[4][8];
  alignas(32) float values[8];
  for (int y = y_begin; y < y_end; ++y) {
    const float yf = static_cast<float>(y);
    float xr, yr;
    if ((job.mode_bits & 4) != 0) {
      xr = k.a12 * yf + k.b1;
      yr = k.a22 * yf + k.b2;
    } else {
      xr = _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(yf), _mm_set_ss(k.a12), _mm_set_ss(k.b1)));
      yr = _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(yf), _mm_set_ss(k.a22), _mm_set_ss(k.b2)));
    }
    const __m256 xrv = _mm256_set1_ps(xr), yrv = _mm256_set1_ps(yr);
    T* out = static_cast<T*>(job.dst) + static_cast<int64_t>(y) * job.dw;

    for (int x = 0; x < main_end; x += 8) {
      const int count = std::min(8, main_end - x);
      const __m256 xf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lane));
      const __m256 sx = Limit(_mm256_fmadd_ps(a11, xf, xrv), sw);
      const __m256 sy = Limit(_mm256_fmadd_ps(a21, xf, yrv), sh);
      const __m256 fx0 = _mm256_floor_ps(sx), fy0 = _mm256_floor_ps(sy);
      const __m256 fx = _mm256_sub_ps(sx, fx0), fy = _mm256_sub_ps(sy, fy0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(x0s), _mm256_cvttps_epi32(fx0));
      _mm256_store_si256(reinterpret_cast<__m256i*>(y0s), _mm256_cvttps_epi32(fy0));

      for (int i = 0; i < 8; ++i) {
        const int x0 = x0s[i], y0 = y0s[i];
        if (i >= count) {
          taps[0][i] = taps[1][i] = taps[2][i] = taps[3][i] = 0.0f;
        } else if (x0 >= 0 && x0 < sw - 1 && y0 >= 0 && y0 < sh - 1) {
          taps[0][i] = Pixel(src, sw, x0, y0);
          taps[1][i] = Pixel(src, sw, x0 + 1, y0);
          taps[2][i] = Pixel(src, sw, x0, y0 + 1);
          taps[3][i] = Pixel(src, sw, x0 + 1, y0 + 1);
        } else if (job.replicate) {
          const int xa = std::clamp(x0, 0, sw - 1), xb = std::clamp(x0 + 1, 0, sw - 1);
          const int ya = std::clamp(y0, 0, sh - 1), yb = std::clamp(y0 + 1, 0, sh - 1);
          taps[0][i] = Pixel(src, sw, xa, ya);
          taps[1][i] = Pixel(src, sw, xb, ya);
          taps[2][i] = Pixel(src, sw, xa, yb);
          taps[3][i] = Pixel(src, sw, xb, yb);
        } else {
          auto tap = [&](int tx, int ty) {
            const bool inside = tx >= 0 && tx < sw && ty >= 0 && ty < sh;
            return inside ? Pixel(src, sw, tx, ty) : job.border;
          };
          taps[0][i] = tap(x0, y0);
          taps[1][i] = tap(x0 + 1, y0);
          taps[2][i] = tap(x0, y0 + 1);
          taps[3][i] = tap(x0 + 1, y0 + 1);
        }
      }
      const __m256 p00 = _mm256_load_ps(taps[0]), p01 = _mm256_load_ps(taps[1]);
      const __m256 p10 = _mm256_load_ps(taps[2]), p11 = _mm256_load_ps(taps[3]);
      const __m256 top = _mm256_fmadd_ps(fx, _mm256_sub_ps(p01, p00), p00);
      const __m256 bottom = _mm256_fmadd_ps(fx, _mm256_sub_ps(p11, p10), p10);
      __m256 v = _mm256_fmadd_ps(fy, _mm256_sub_ps(bottom, top), top);
      if constexpr (std::is_same_v<T, uint8_t>) {
        // Round to nearest even, then clamp; max_ps sends a NaN to 0 like the portable rows.
        v = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
      }
      _mm256_store_ps(values, v);
      for (int i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<T, uint8_t>) {
          out[x + i] = static_cast<uint8_t>(static_cast<int>(values[i]));
        } else {
          out[x + i] = values[i];
        }
      }
    }
    if (main_end < job.dw) WarpTailPortable(job, y, main_end);
  }
}

}  // namespace

void WarpRowsAvx2(const WarpJob& job, int y_begin, int y_end) {
  if (job.is_float) {
    Rows<float>(job, y_begin, y_end);
  } else {
    Rows<uint8_t>(job, y_begin, y_end);
  }
}

}  // namespace tavix::detail
