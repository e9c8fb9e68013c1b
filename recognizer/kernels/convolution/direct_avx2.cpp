// The AVX2+FMA direct convolution kernels (direct_avx2.h): 8 output columns per register, the
// weights broadcast from memory, each input load shared by the channels of a block. Border pixels
// take the same chain in scalar fused multiply-adds with a test per tap.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/direct_avx2.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// How a vector step reads the 8 inputs of one tap.
enum class Load {
  kPlain,  // 8 consecutive columns (stride 1)
  kEvens,  // the even columns of 16, from two plain loads by a shuffle and a permute (stride 2)
  kGather  // the even columns of 15 by one gather (stride 2)
};

struct Job {
  float* out;
  const float* in;
  const float* weight;
  const float* bias;
  int in_ch, H, W, OH, OW, kh, kw, stride, pad_top, pad_left;
  bool relu, accumulate;
};

size_t InPlane(const Job& j) { return static_cast<size_t>(j.H) * j.W; }
size_t OutPlane(const Job& j) { return static_cast<size_t>(j.OH) * j.OW; }
size_t Filter(const Job& j) { return static_cast<size_t>(j.in_ch) * j.kh * j.kw; }

// The outputs whose taps all lie inside the input, rows [row_lo, row_hi) and columns
// [col_lo, col_hi).
struct Interior {
  int row_lo, row_hi, col_lo, col_hi;
};

int InteriorLo(int pad, int s) { return std::max(0, (pad + s - 1) / s); }
int InteriorHi(int in, int k, int pad, int s, int out) {
  return in - k + pad < 0 ? 0 : std::min(out, (in - k + pad) / s + 1);
}

Interior InteriorOf(const Job& j) {
  return {InteriorLo(j.pad_top, j.stride), InteriorHi(j.H, j.kh, j.pad_top, j.stride, j.OH),
          InteriorLo(j.pad_left, j.stride), InteriorHi(j.W, j.kw, j.pad_left, j.stride, j.OW)};
}

float Finished(float sum, const float* dst, const Job& j) {
  if (j.accumulate) sum += *dst;
  return j.relu && !(sum > 0.0f) ? 0.0f : sum;
}

// Output (oy, ox) of channels [c, c + B) pixel by pixel, every tap tested.
template <int B>
void Pixel(const Job& j, int c, int oy, int ox) {
  const size_t k = Filter(j), in_plane = InPlane(j);
  float acc[B];
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) acc[b] = j.bias != nullptr ? j.bias[c + b] : 0.0f;
  const int iy0 = oy * j.stride - j.pad_top, ix0 = ox * j.stride - j.pad_left;
  for (int ic = 0; ic < j.in_ch; ++ic) {
    for (int ky = 0; ky < j.kh; ++ky) {
      const int iy = iy0 + ky;
      if (iy < 0 || iy >= j.H) continue;
      const float* row = j.in + ic * in_plane + static_cast<size_t>(iy) * j.W;
      const float* w = j.weight + (static_cast<size_t>(ic) * j.kh + ky) * j.kw;
      for (int kx = 0; kx < j.kw; ++kx) {
        const int ix = ix0 + kx;
        if (ix < 0 || ix >= j.W) continue;
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) acc[b] = std::fma(w[(c + b) * k + kx], row[ix], acc[b]);
      }
    }
  }
  const size_t at = static_cast<size_t>(oy) * j.OW + ox;
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) {
    float* dst = j.out + (c + b) * OutPlane(j) + at;
    *dst = Finished(acc[b], dst, j);
  }
}

template <Load L>
[[gnu::always_inline]] inline __m256 LoadTap(const float* p) {
  if constexpr (L == Load::kPlain) {
    return _mm256_loadu_ps(p);
  } else if constexpr (L == Load::kEvens) {
    // vshufps takes lanes 0 and 2 of each 128-bit half of both: columns 0 2 8 10 | 4 6 12 14,
    // which vpermpd puts in order.
    const __m256 s =
        _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), 0xD8));
  } else {
    return _mm256_i32gather_ps(p, _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), 4);
  }
}

// T groups of 8 output columns of channels [c, c + B) from column ox of row oy, every tap inside
// the input. KH and KW fix the kernel at compile time (0: the job's).
template <int B, int T, int KH, int KW, Load L>
[[gnu::always_inline]] inline void Step(const Job& j, int c, int oy, int ox) {
  const int kh = KH > 0 ? KH : j.kh, kw = KW > 0 ? KW : j.kw;
  constexpr int kStep = L == Load::kPlain ? 8 : 16;  // input columns between two groups
  const size_t k = Filter(j), in_plane = InPlane(j);
  __m256 acc[B][T];
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) {
    const __m256 start = _mm256_set1_ps(j.bias != nullptr ? j.bias[c + b] : 0.0f);
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) acc[b][t] = start;
  }
  const int iy0 = oy * j.stride - j.pad_top, ix0 = ox * j.stride - j.pad_left;
  const float* wc = j.weight + static_cast<size_t>(c) * k;
  for (int ic = 0; ic < j.in_ch; ++ic) {
    for (int ky = 0; ky < kh; ++ky) {
      const float* row = j.in + ic * in_plane + static_cast<size_t>(iy0 + ky) * j.W + ix0;
      const float* w = wc + (static_cast<size_t>(ic) * kh + ky) * kw;
#pragma GCC unroll 7
      for (int kx = 0; kx < kw; ++kx) {
        __m256 x[T];
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) x[t] = LoadTap<L>(row + kx + t * kStep);
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
          const __m256 wb = _mm256_broadcast_ss(w + b * k + kx);
#pragma GCC unroll 8
          for (int t = 0; t < T; ++t) acc[b][t] = _mm256_fmadd_ps(wb, x[t], acc[b][t]);
        }
      }
    }
  }
  const size_t at = static_cast<size_t>(oy) * j.OW + ox;
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) {
    float* dst = j.out + (c + b) * OutPlane(j) + at;
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) {
      __m256 v = acc[b][t];
      if (j.accumulate) v = _mm256_add_ps(v, _mm256_loadu_ps(dst + 8 * t));
      // vmaxps answers its second operand for a NaN and for zeros: +0 then.
      if (j.relu) v = _mm256_max_ps(v, _mm256_setzero_ps());
      _mm256_storeu_ps(dst + 8 * t, v);
    }
  }
}

// Whether a step of `columns` output columns at ox stays inside the interior columns and its
// loads inside the input row (the shuffled loads read one column past the step's last tap).
template <Load L>
bool Fits(const Job& j, const Interior& in, int ox, int columns) {
  if (ox + columns > in.col_hi) return false;
  if constexpr (L == Load::kEvens) {
    return 2 * (ox + columns - 8) - j.pad_left + j.kw - 1 + 16 <= j.W;
  }
  return true;
}

// Output row oy of channels [c, c + B): pixels until the row's interior columns, steps of 16
// columns (`wide`) then of 8 while they fit, then pixels to the end.
template <int B, int KH, int KW, Load L>
void Row(const Job& j, const Interior& in, int c, int oy, bool wide) {
  int x = 0;
  if (oy >= in.row_lo && oy < in.row_hi && Fits<L>(j, in, std::max(x, in.col_lo), 8)) {
    for (; x < in.col_lo; ++x) Pixel<B>(j, c, oy, x);
    if constexpr (L == Load::kPlain) {
      if (wide) {
        for (; Fits<L>(j, in, x, 16); x += 16) Step<B, 2, KH, KW, L>(j, c, oy, x);
      }
    }
    for (; Fits<L>(j, in, x, 8); x += 8) Step<B, 1, KH, KW, L>(j, c, oy, x);
  }
  for (; x < j.OW; ++x) Pixel<B>(j, c, oy, x);
}

// Rows [r0, r1) of the channels [c_begin, c_end) in blocks of B (the range a multiple of B), rows
// outer so that a row's inputs stay in the cache for every block.
template <int B, int KH, int KW, Load L>
void Blocks(const Job& j, int c_begin, int c_end, int r0, int r1, bool wide) {
  const Interior in = InteriorOf(j);
  for (int oy = r0; oy < r1; ++oy) {
    for (int c = c_begin; c + B <= c_end; c += B) Row<B, KH, KW, L>(j, in, c, oy, wide);
  }
}

struct Rows {
  int begin, end;
  bool all;  // every output row
};

Rows RowsOf(int row_begin, int row_end, int OH) {
  const int r0 = std::clamp(row_begin, 0, OH);
  const int r1 = row_end < 0 || row_end > OH ? OH : row_end;
  return {r0, r1, row_begin <= 0 && (row_end < 0 || row_end >= OH)};
}

// The channels of a block kernel from `c` on, past its last whole block, one at a time through
// its own row loop: for calls the narrower kernels do not take (some rows only, or accumulate).
template <int KH, int KW, Load L>
void LeftOver(const Job& j, int c, int c_end, const Rows& r, bool wide) {
  Blocks<1, KH, KW, L>(j, c, c_end, r.begin, r.end, wide);
}

int BlockEnd(int begin, int end, int block) { return begin + (end - begin) / block * block; }

}  // namespace

int Avx2Conv2dGeneric(float* out, const float* in, const float* weight, const float* bias,
                      int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                      int out_w, int kernel_h, int kernel_w, int pad_top, int pad_left) {
  const Job j{out,   in,       weight,   bias, in_ch,   in_h,     in_w,  out_h,
              out_w, kernel_h, kernel_w, 1,    pad_top, pad_left, false, false};
  // One channel at a time over all its rows.
  const Interior interior = InteriorOf(j);
  for (int c = oc_begin; c < oc_end; ++c) {
    for (int oy = 0; oy < out_h; ++oy) Row<1, 0, 0, Load::kPlain>(j, interior, c, oy, false);
  }
  return 0;
}

int Avx2Conv2x2Valid(float* out, const float* in, const float* weight, const float* bias,
                     int oc_begin, int oc_end, int in_ch, int in_h, int in_w, bool relu) {
  const Job j{out,      in, weight, bias, in_ch, in_h, in_w, in_h - 1, in_w - 1, 2, 2, 1, 0, 0,
              relu, false};
  const Interior interior = InteriorOf(j);
  for (int c = oc_begin; c < oc_end; ++c) {
    for (int oy = 0; oy < j.OH; ++oy) Row<1, 2, 2, Load::kPlain>(j, interior, c, oy, false);
  }
  return 0;
}

int Avx2Conv3x3X16(float* out, const float* in, const float* weight, const float* bias,
                   int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h, int out_w,
                   int pad_top, int pad_left, bool relu, int row_begin, int row_end,
                   bool accumulate) {
  static const bool wide = SwitchOptOut(switches::kDisableAvx2Conv3X16);
  TraceVariant(__func__, wide ? "16 columns" : "8 columns");
  const Job j{out,   in, weight, bias, in_ch,   in_h,     in_w, out_h,
              out_w, 3,  3,      1,    pad_top, pad_left, relu, accumulate};
  const Rows r = RowsOf(row_begin, row_end, out_h);
  if (r.begin >= r.end) return 0;
  const int blocked = BlockEnd(oc_begin, oc_end, 4);
  Blocks<4, 3, 3, Load::kPlain>(j, oc_begin, blocked, r.begin, r.end, wide);
  if (blocked == oc_end) return 0;
  if (!r.all || accumulate) {
    LeftOver<3, 3, Load::kPlain>(j, blocked, oc_end, r, wide);
    return 0;
  }
  Avx2Conv2dGeneric(out, in, weight, bias, blocked, oc_end, in_ch, in_h, in_w, out_h, out_w, 3, 3,
                    pad_top, pad_left);
  if (relu) {
    const size_t plane = OutPlane(j);
    for (float* p = out + blocked * plane; p < out + oc_end * plane; ++p) {
      if (!(*p > 0.0f)) *p = 0.0f;
    }
  }
  return 0;
}

int Avx2Conv3x3Stride2(float* out, const float* in, const float* weight, const float* bias,
                       int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                       int out_w, int pad_top, int pad_left, bool relu) {
  const Job j{out,   in, weight, bias, in_ch,   in_h,     in_w, out_h,
              out_w, 3,  3,      2,    pad_top, pad_left, relu, false};
  const Interior interior = InteriorOf(j);
  for (int c = oc_begin; c < oc_end; ++c) {
    for (int oy = 0; oy < out_h; ++oy) Row<1, 3, 3, Load::kGather>(j, interior, c, oy, false);
  }
  return 0;
}

namespace {

// The 3x3 stride-2 kernels in blocks of B channels; the rest as the header says.
template <int B>
void Stride2Blocks(float* out, const float* in, const float* weight, const float* bias,
                   int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h, int out_w,
                   int pad_top, int pad_left, bool relu, int row_begin, int row_end,
                   bool accumulate) {
  const Job j{out,   in, weight, bias, in_ch,   in_h,     in_w, out_h,
              out_w, 3,  3,      2,    pad_top, pad_left, relu, accumulate};
  const Rows r = RowsOf(row_begin, row_end, out_h);
  if (r.begin >= r.end) return;
  const int blocked = BlockEnd(oc_begin, oc_end, B);
  Blocks<B, 3, 3, Load::kEvens>(j, oc_begin, blocked, r.begin, r.end, false);
  if (blocked == oc_end) return;
  if (!r.all || accumulate) {
    LeftOver<3, 3, Load::kEvens>(j, blocked, oc_end, r, false);
  } else if (B == 8) {
    Avx2Conv3x3Stride2Oc4(out, in, weight, bias, blocked, oc_end, in_ch, in_h, in_w, out_h, out_w,
                          pad_top, pad_left, relu, 0, -1, false);
  } else {
    Avx2Conv3x3Stride2(out, in, weight, bias, blocked, oc_end, in_ch, in_h, in_w, out_h, out_w,
                       pad_top, pad_left, relu);
  }
}

}  // namespace

int Avx2Conv3x3Stride2Oc4(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                          int out_w, int pad_top, int pad_left, bool relu, int row_begin,
                          int row_end, bool accumulate) {
  Stride2Blocks<4>(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w,
                   pad_top, pad_left, relu, row_begin, row_end, accumulate);
  return 0;
}

int Avx2Conv3x3Stride2Oc8(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                          int out_w, int pad_top, int pad_left, bool relu, int row_begin,
                          int row_end, bool accumulate) {
  Stride2Blocks<8>(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w,
                   pad_top, pad_left, relu, row_begin, row_end, accumulate);
  return 0;
}

}  // namespace tavix::detail::kernels
