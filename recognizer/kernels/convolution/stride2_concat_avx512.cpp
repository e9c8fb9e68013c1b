// The AVX-512 stride-2 and concatenated-channel 3x3 kernels (stride2_concat.h). Built with the
// AVX-512 flags: every helper lives in this unit's anonymous namespace and no library template
// or inline function is used, so no AVX-512 copy of shared code can reach another caller.
#include <immintrin.h>

#include <cstddef>

#include "recognizer/kernels/convolution/stride2_concat.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }

// The even lanes 0, 2, ..., 30: the gather's offsets and the permute's lane choice alike.
__m512i EvenLanes() {
  return _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}

// vmaxps answers its second operand for a NaN and for two zeros: +0 then, as ReLU stores. (The
// masked forms keep GCC 12 from warning about the unmasked ones' undefined pass-through.)
__m512 Relu(__m512 v) { return _mm512_maskz_max_ps(0xFFFF, v, _mm512_setzero_ps()); }
float Relu(float v) { return v > 0.0f ? v : 0.0f; }

// ---- Stride 2 ------------------------------------------------------------------------------

struct Stride2Call {
  float* out;
  const float* in;
  const float* const* planes;  // null: the planes of `in`
  const float* weight;
  const float* bias;
  int cin, in_h, in_w, out_h, out_w, pad_top, pad_left;
  bool relu, packed;
  const float* Plane(int c) const {
    return planes != nullptr ? planes[c] : in + static_cast<size_t>(c) * in_h * in_w;
  }
};

// Input columns s, s + 2, ..., s + 30 of a row.
__m512 FetchEven(const float* p, bool packed) {
  if (packed) {
    return _mm512_permutex2var_ps(_mm512_loadu_ps(p), EvenLanes(), _mm512_loadu_ps(p + 16));
  }
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, EvenLanes(), p, 4);
}

// B output channels from oc0, one output pixel, with bounds checks.
template <int B>
void Stride2Pixel(const Stride2Call& k, int oc0, int oy, int ox) {
  const int iy0 = 2 * oy - k.pad_top, ix0 = 2 * ox - k.pad_left;
  float sum[B];
  for (int b = 0; b < B; ++b) sum[b] = k.bias != nullptr ? k.bias[oc0 + b] : 0.0f;
  for (int c = 0; c < k.cin; ++c) {
    const float* plane = k.Plane(c);
    for (int dy = 0; dy < 3; ++dy) {
      const int iy = iy0 + dy;
      if (iy < 0 || iy >= k.in_h) continue;
      for (int dx = 0; dx < 3; ++dx) {
        const int ix = ix0 + dx;
        if (ix < 0 || ix >= k.in_w) continue;
        const float v = plane[static_cast<size_t>(iy) * k.in_w + ix];
        for (int b = 0; b < B; ++b) {
          const float w = k.weight[(static_cast<size_t>(oc0 + b) * k.cin + c) * 9 + dy * 3 + dx];
          sum[b] = __builtin_fmaf(w, v, sum[b]);
        }
      }
    }
  }
  const size_t plane_out = static_cast<size_t>(k.out_h) * k.out_w;
  for (int b = 0; b < B; ++b) {
    k.out[(oc0 + b) * plane_out + static_cast<size_t>(oy) * k.out_w + ox] =
        k.relu ? Relu(sum[b]) : sum[b];
  }
}

// The masks of an edge tile's fetch for kernel column dx: lanes of the two 16-column loads (lo,
// hi) and of the gather (lanes) whose input columns lie inside the row and serve one of the
// tile's n output columns.
struct EdgeMasks {
  __mmask16 lo, hi, lanes;
};

EdgeMasks EdgeMasksOf(int s, int n, int in_w) {
  EdgeMasks m{0, 0, 0};
  for (int j = 0; j < 2 * n - 1; ++j) {
    if (s + j < 0 || s + j >= in_w) continue;
    if (j < 16) {
      m.lo = static_cast<__mmask16>(m.lo | (1u << j));
    } else {
      m.hi = static_cast<__mmask16>(m.hi | (1u << (j - 16)));
    }
    if (j % 2 == 0) m.lanes = static_cast<__mmask16>(m.lanes | (1u << (j / 2)));
  }
  return m;
}

// Input columns s, s + 2, ..., of a row under an edge tile's masks; the others read zero.
__m512 FetchEvenMasked(const float* p, const EdgeMasks& m, bool packed) {
  if (packed) {
    return _mm512_permutex2var_ps(_mm512_maskz_loadu_ps(m.lo, p), EvenLanes(),
                                  _mm512_maskz_loadu_ps(m.hi, p + 16));
  }
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m.lanes, EvenLanes(), p, 4);
}

// B output channels from oc0, 16 output columns from ox, every tap inside the input; or with
// kEdge the first n of them in an interior row, the taps outside the row reading zero (which
// leaves each sum as the skipped tap would, but for the sign of a zero sum).
template <int B, bool kEdge>
void Stride2Tile(const Stride2Call& k, int oc0, int oy, int ox, int n) {
  const int iy0 = 2 * oy - k.pad_top, ix0 = 2 * ox - k.pad_left;
  EdgeMasks masks[3] = {};
  if constexpr (kEdge) {
    for (int dx = 0; dx < 3; ++dx) masks[dx] = EdgeMasksOf(ix0 + dx, n, k.in_w);
  }
  __m512 acc[B];
  for (int b = 0; b < B; ++b) acc[b] = _mm512_set1_ps(k.bias != nullptr ? k.bias[oc0 + b] : 0.0f);
  const size_t filter = static_cast<size_t>(k.cin) * 9;
  for (int c = 0; c < k.cin; ++c) {
    const float* plane = k.Plane(c);
    const float* w = k.weight + static_cast<size_t>(oc0) * filter + static_cast<size_t>(c) * 9;
    for (int dy = 0; dy < 3; ++dy) {
      const float* row = plane + static_cast<size_t>(iy0 + dy) * k.in_w + ix0;
#pragma GCC unroll 3
      for (int dx = 0; dx < 3; ++dx) {
        const __m512 x =
            kEdge ? FetchEvenMasked(row + dx, masks[dx], k.packed) : FetchEven(row + dx, k.packed);
#pragma GCC unroll 16
        for (int b = 0; b < B; ++b) {
          acc[b] = _mm512_fmadd_ps(_mm512_set1_ps(w[b * filter + dy * 3 + dx]), x, acc[b]);
        }
      }
    }
  }
  const size_t plane_out = static_cast<size_t>(k.out_h) * k.out_w;
  const __mmask16 store = static_cast<__mmask16>(n >= 16 ? 0xFFFF : (1u << n) - 1u);
  for (int b = 0; b < B; ++b) {
    float* dst = k.out + (oc0 + b) * plane_out + static_cast<size_t>(oy) * k.out_w + ox;
    _mm512_mask_storeu_ps(dst, store, k.relu ? Relu(acc[b]) : acc[b]);
  }
}

bool MaskTail() {
  static const bool on = SwitchOptOut(switches::kDisableAvx512MaskTail);
  return on;
}

// Output rows [r0, r1) of B channels from oc0: scalar pixels until a tile fits on the input side,
// tiles while they fit, scalar pixels to the end of the row. Unless DIRUV_DISABLE_AVX512_MASK_TAIL,
// an interior row's columns before and after its tiles go through masked tiles instead: at the
// RGB stem's width the right part alone is 15 scalar pixels against 29 tiles.
template <int B>
void Stride2Rows(const Stride2Call& k, int oc0, int r0, int r1) {
  const int extra = k.packed ? 1 : 0;  // the permute's loads read one column past the gather's
  const bool masked = MaskTail();
  for (int oy = r0; oy < r1; ++oy) {
    const int iy0 = 2 * oy - k.pad_top;
    const bool interior = iy0 >= 0 && iy0 + 2 < k.in_h;
    const auto fits = [&](int x) {
      const int ix0 = 2 * x - k.pad_left;
      return interior && ix0 >= 0 && ix0 + 32 + extra < k.in_w && x + 16 <= k.out_w;
    };
    int x = 0;
    if (masked && interior) {
      for (; x < k.out_w && !fits(x); x += 16) {
        Stride2Tile<B, true>(k, oc0, oy, x, Min(16, k.out_w - x));
      }
      for (; x < k.out_w && fits(x); x += 16) Stride2Tile<B, false>(k, oc0, oy, x, 16);
      for (; x < k.out_w; x += 16) Stride2Tile<B, true>(k, oc0, oy, x, Min(16, k.out_w - x));
      continue;
    }
    for (; x < k.out_w && !fits(x); ++x) Stride2Pixel<B>(k, oc0, oy, x);
    for (; x < k.out_w && fits(x); x += 16) Stride2Tile<B, false>(k, oc0, oy, x, 16);
    for (; x < k.out_w; ++x) Stride2Pixel<B>(k, oc0, oy, x);
  }
}

// ---- Concatenated channels -----------------------------------------------------------------

// One call of a concatenated 3x3 stride-1 convolution: `count` inputs of `channels` channels,
// input i's weights of output o at weight + (i * out_channels + o) * channels * 9.
struct ConcatCall {
  float* out;
  const float* const* inputs;
  int count;
  const float* weight;
  const float* bias;
  int channels, out_channels, in_h, in_w, out_h, out_w, pad_top, pad_left;
  bool relu, accumulate;
  size_t OutPlane() const { return static_cast<size_t>(out_h) * out_w; }
  const float* Weights(int i, int o) const {
    return weight + (static_cast<size_t>(i) * out_channels + o) * channels * 9;
  }
  bool InteriorRow(int y) const {
    return y >= Max(pad_top, 0) && y < Min(pad_top + in_h - 2, out_h);
  }
  bool TileFits(int x) const {
    return x >= Max(pad_left, 0) && x + 16 <= Min(pad_left + in_w - 2, out_w);
  }
};

// B output channels from oc0 at one pixel, taps outside the input skipped.
template <int B>
void ConcatPixel(const ConcatCall& k, int oc0, int y, int x) {
  const size_t at = static_cast<size_t>(y) * k.out_w + x,
               plane_in = static_cast<size_t>(k.in_h) * k.in_w;
  float sum[B];
  for (int b = 0; b < B; ++b) {
    sum[b] = k.bias != nullptr ? k.bias[oc0 + b] : 0.0f;
    if (k.accumulate) sum[b] += k.out[(oc0 + b) * k.OutPlane() + at];
  }
  for (int i = 0; i < k.count; ++i) {
    if (k.inputs[i] == nullptr) continue;
    for (int c = 0; c < k.channels; ++c) {
      const float* plane = k.inputs[i] + c * plane_in;
      for (int dy = 0; dy < 3; ++dy) {
        const int iy = y - k.pad_top + dy;
        if (iy < 0 || iy >= k.in_h) continue;
        for (int dx = 0; dx < 3; ++dx) {
          const int ix = x - k.pad_left + dx;
          if (ix < 0 || ix >= k.in_w) continue;
          const float v = plane[static_cast<size_t>(iy) * k.in_w + ix];
          for (int b = 0; b < B; ++b) {
            sum[b] = __builtin_fmaf(k.Weights(i, oc0 + b)[c * 9 + dy * 3 + dx], v, sum[b]);
          }
        }
      }
    }
  }
  for (int b = 0; b < B; ++b) k.out[(oc0 + b) * k.OutPlane() + at] = k.relu ? Relu(sum[b]) : sum[b];
}

// B output channels from oc0, 16 columns from x of an interior row.
template <int B>
void ConcatTile(const ConcatCall& k, int oc0, int y, int x) {
  const size_t at = static_cast<size_t>(y) * k.out_w + x,
               plane_in = static_cast<size_t>(k.in_h) * k.in_w;
  __m512 acc[B];
  for (int b = 0; b < B; ++b) {
    acc[b] = _mm512_set1_ps(k.bias != nullptr ? k.bias[oc0 + b] : 0.0f);
    if (k.accumulate)
      acc[b] = _mm512_add_ps(acc[b], _mm512_loadu_ps(k.out + (oc0 + b) * k.OutPlane() + at));
  }
  for (int i = 0; i < k.count; ++i) {
    if (k.inputs[i] == nullptr) continue;
    const float* w0 = k.Weights(i, oc0);
    const size_t filter = static_cast<size_t>(k.channels) * 9;
    for (int c = 0; c < k.channels; ++c) {
      const float* plane = k.inputs[i] + c * plane_in;
      for (int dy = 0; dy < 3; ++dy) {
        const float* row =
            plane + static_cast<size_t>(y - k.pad_top + dy) * k.in_w + (x - k.pad_left);
#pragma GCC unroll 3
        for (int dx = 0; dx < 3; ++dx) {
          const __m512 v = _mm512_loadu_ps(row + dx);
#pragma GCC unroll 4
          for (int b = 0; b < B; ++b) {
            acc[b] =
                _mm512_fmadd_ps(_mm512_set1_ps(w0[b * filter + c * 9 + dy * 3 + dx]), v, acc[b]);
          }
        }
      }
    }
  }
  for (int b = 0; b < B; ++b) {
    _mm512_storeu_ps(k.out + (oc0 + b) * k.OutPlane() + at, k.relu ? Relu(acc[b]) : acc[b]);
  }
}

// Output channels [oc_begin, oc_end) over rows [r0, r1): blocks of 4 with their tiles, then the
// channels left over one at a time, every pixel scalar.
void ConcatBlocks(const ConcatCall& k, int oc_begin, int oc_end, int r0, int r1) {
  int oc = oc_begin;
  for (; oc + 4 <= oc_end; oc += 4) {
    for (int y = r0; y < r1; ++y) {
      int x = 0;
      if (k.InteriorRow(y)) {
        for (; x < k.out_w && !k.TileFits(x); ++x) ConcatPixel<4>(k, oc, y, x);
        for (; x < k.out_w && k.TileFits(x); x += 16) ConcatTile<4>(k, oc, y, x);
      }
      for (; x < k.out_w; ++x) ConcatPixel<4>(k, oc, y, x);
    }
  }
  for (; oc < oc_end; ++oc) {
    for (int y = r0; y < r1; ++y) {
      for (int x = 0; x < k.out_w; ++x) ConcatPixel<1>(k, oc, y, x);
    }
  }
}

// The named kernel's switches, read once.
struct NamedSwitches {
  bool named, dual_row, mask_tail;
};
const NamedSwitches& Named() {
  static const NamedSwitches s{
      SwitchOptOut(switches::kDisableAvx512ConcatNamed),
      SwitchOptIn(switches::kEnableAvx512ConcatDualrow, switches::kDisableAvx512ConcatDualrow),
      MaskTail()};
  return s;
}

// One block of 16 output channels of one input: the plane, weight-row and start-value tables
// built once per block.
struct NamedBlock {
  const ConcatCall* k;
  const float* in;
  float* out[16];
  const float* w[16];
  float start[16];
  const float* tap;  // null: the weight rows
  const float* Row(int c, int iy) const {
    return in + (static_cast<size_t>(c) * k->in_h + iy) * k->in_w;
  }
  // The 16 weights of tap t of channel c, broadcast one by one.
  __m512 Weight(int c, int t, int o) const {
    return _mm512_set1_ps(tap != nullptr ? tap[(c * 9 + t) * 16 + o] : w[o][c * 9 + t]);
  }
};

void NamedEdgePixel(const NamedBlock& b, int y, int x) {
  const ConcatCall& k = *b.k;
  const size_t at = static_cast<size_t>(y) * k.out_w + x;
  float sum[16];
  for (int o = 0; o < 16; ++o) sum[o] = b.start[o] + (k.accumulate ? b.out[o][at] : 0.0f);
  for (int c = 0; c < k.channels; ++c) {
    for (int dy = 0; dy < 3; ++dy) {
      const int iy = y - k.pad_top + dy;
      if (iy < 0 || iy >= k.in_h) continue;
      for (int dx = 0; dx < 3; ++dx) {
        const int ix = x - k.pad_left + dx;
        if (ix < 0 || ix >= k.in_w) continue;
        const float v = b.Row(c, iy)[ix];
        for (int o = 0; o < 16; ++o)
          sum[o] = __builtin_fmaf(b.w[o][c * 9 + dy * 3 + dx], v, sum[o]);
      }
    }
  }
  for (int o = 0; o < 16; ++o) b.out[o][at] = k.relu ? Relu(sum[o]) : sum[o];
}

// 16 columns from x of an interior row whose taps all lie inside the input, or with kTail (the
// masked right part) the first n, lanes past the input's last column reading zero. kTap reads the
// tap-packed block (never the masked part), else the 16 weight rows, which lie one filter apart.
template <bool kTail, bool kTap>
void NamedTile(const NamedBlock& b, int y, int x, int n) {
  const ConcatCall& k = *b.k;
  const size_t at = static_cast<size_t>(y) * k.out_w + x;
  const __mmask16 lanes = static_cast<__mmask16>(n >= 16 ? 0xFFFF : (1u << n) - 1u);
  const size_t filter = static_cast<size_t>(k.channels) * 9;
  __m512 acc[16];
  for (int o = 0; o < 16; ++o) {
    acc[o] = _mm512_set1_ps(b.start[o]);
    if (k.accumulate) acc[o] = _mm512_add_ps(acc[o], _mm512_maskz_loadu_ps(lanes, b.out[o] + at));
  }
  const int ix0 = x - k.pad_left;
  for (int c = 0; c < k.channels; ++c) {
    for (int dy = 0; dy < 3; ++dy) {
      const float* row = b.Row(c, y - k.pad_top + dy) + ix0;
#pragma GCC unroll 3
      for (int dx = 0; dx < 3; ++dx) {
        const int t = c * 9 + dy * 3 + dx;
        __m512 v;
        if constexpr (!kTail) {
          v = _mm512_loadu_ps(row + dx);
        } else {
          const int inside = Max(0, Min(n, k.in_w - (ix0 + dx)));
          v = _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << inside) - 1u), row + dx);
        }
        const float* w = kTap ? b.tap + t * 16 : b.w[0] + t;
#pragma GCC unroll 16
        for (int o = 0; o < 16; ++o) {
          acc[o] = _mm512_fmadd_ps(_mm512_set1_ps(kTap ? w[o] : w[o * filter]), v, acc[o]);
        }
      }
    }
  }
  for (int o = 0; o < 16; ++o) {
    _mm512_mask_storeu_ps(b.out[o] + at, lanes, k.relu ? Relu(acc[o]) : acc[o]);
  }
}

// Rows y and y + 1, 16 columns from x, both interior: four input rows serve both output rows,
// each input channel's taps taken kernel column first.
void NamedDualTile(const NamedBlock& b, int y, int x) {
  const ConcatCall& k = *b.k;
  const size_t at0 = static_cast<size_t>(y) * k.out_w + x, at1 = at0 + k.out_w;
  __m512 top[16], bottom[16];
  for (int o = 0; o < 16; ++o) {
    top[o] = bottom[o] = _mm512_set1_ps(b.start[o]);
    if (k.accumulate) {
      top[o] = _mm512_add_ps(top[o], _mm512_loadu_ps(b.out[o] + at0));
      bottom[o] = _mm512_add_ps(bottom[o], _mm512_loadu_ps(b.out[o] + at1));
    }
  }
  const int ix0 = x - k.pad_left, iy0 = y - k.pad_top;
  for (int c = 0; c < k.channels; ++c) {
    const float* rows[4];
    for (int r = 0; r < 4; ++r) rows[r] = b.Row(c, iy0 + r) + ix0;
    for (int dx = 0; dx < 3; ++dx) {
      __m512 v[4];
      for (int r = 0; r < 4; ++r) v[r] = _mm512_loadu_ps(rows[r] + dx);
      for (int dy = 0; dy < 3; ++dy) {
#pragma GCC unroll 16
        for (int o = 0; o < 16; ++o)
          top[o] = _mm512_fmadd_ps(b.Weight(c, dy * 3 + dx, o), v[dy], top[o]);
      }
      for (int dy = 0; dy < 3; ++dy) {
#pragma GCC unroll 16
        for (int o = 0; o < 16; ++o) {
          bottom[o] = _mm512_fmadd_ps(b.Weight(c, dy * 3 + dx, o), v[dy + 1], bottom[o]);
        }
      }
    }
  }
  for (int o = 0; o < 16; ++o) {
    _mm512_storeu_ps(b.out[o] + at0, k.relu ? Relu(top[o]) : top[o]);
    _mm512_storeu_ps(b.out[o] + at1, k.relu ? Relu(bottom[o]) : bottom[o]);
  }
}

void NamedRows(const NamedBlock& b, int r0, int r1) {
  const ConcatCall& k = *b.k;
  const NamedSwitches& s = Named();
  if (s.named && s.dual_row && r1 == r0 + 2 && k.InteriorRow(r0) && k.InteriorRow(r0 + 1)) {
    int x = 0;
    for (; x < k.out_w && !k.TileFits(x); ++x) {
      NamedEdgePixel(b, r0, x);
      NamedEdgePixel(b, r0 + 1, x);
    }
    for (; x < k.out_w && k.TileFits(x); x += 16) NamedDualTile(b, r0, x);
    for (; x < k.out_w; ++x) {
      NamedEdgePixel(b, r0, x);
      NamedEdgePixel(b, r0 + 1, x);
    }
    return;
  }
  NamedBlock tiles = b;
  if (!s.named) tiles.tap = nullptr;
  for (int y = r0; y < r1; ++y) {
    int x = 0;
    if (k.InteriorRow(y)) {
      for (; x < k.out_w && !k.TileFits(x); ++x) NamedEdgePixel(b, y, x);
      for (; x < k.out_w && k.TileFits(x); x += 16) {
        if (tiles.tap != nullptr) {
          NamedTile<false, true>(tiles, y, x, 16);
        } else {
          NamedTile<false, false>(tiles, y, x, 16);
        }
      }
      const int n = k.out_w - x;
      if (s.mask_tail && n > 0 && n <= 16) {
        NamedTile<true, false>(tiles, y, x, n);
        x = k.out_w;
      }
    }
    for (; x < k.out_w; ++x) NamedEdgePixel(b, y, x);
  }
}

int RowEnd(int row_end, int out_h) { return row_end < 0 ? out_h : row_end; }

}  // namespace

void Avx512ConvStride2Packed(float* out, const float* in, const float* weight, const float* bias,
                             int oc_begin, int oc_end, int in_channels, int in_h, int in_w,
                             int out_h, int out_w, int pad_top, int pad_left, bool relu,
                             bool packed_loads, const float* const* input_planes, int row_begin,
                             int row_end) {
  const Stride2Call k{out,  in,    input_planes, weight,  bias,     in_channels, in_h,
                      in_w, out_h, out_w,        pad_top, pad_left, relu,        packed_loads};
  const int r0 = Max(row_begin, 0), r1 = RowEnd(row_end, out_h);
  int oc = oc_begin;
  for (; oc + 8 <= oc_end; oc += 8) Stride2Rows<8>(k, oc, r0, r1);
  for (; oc + 4 <= oc_end; oc += 4) Stride2Rows<4>(k, oc, r0, r1);
  for (; oc < oc_end; ++oc) Stride2Rows<1>(k, oc, r0, r1);
}

void Avx512ConvStride2Rgb(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_h, int in_w, int out_h, int out_w,
                          int pad_top, int pad_left, bool relu, bool packed_loads, int row_begin,
                          int row_end) {
  const int r0 = Min(Max(row_begin, 0), out_h);
  const int r1 = row_end < 0 || row_end > out_h ? out_h : row_end;
  if (r0 >= r1) return;
  const Stride2Call k{out,  in,    nullptr, weight,  bias,     3,    in_h,
                      in_w, out_h, out_w,   pad_top, pad_left, relu, packed_loads};
  int oc = oc_begin;
  for (; oc + 16 <= oc_end; oc += 16) Stride2Rows<16>(k, oc, r0, r1);
  for (; oc + 8 <= oc_end; oc += 8) Stride2Rows<8>(k, oc, r0, r1);
  if (oc < oc_end) {
    Avx512ConvStride2Packed(out, in, weight, bias, oc, oc_end, 3, in_h, in_w, out_h, out_w, pad_top,
                            pad_left, relu, packed_loads, nullptr, r0, r1);
  }
}

void Avx512ConcatChannelConv2d(float* out, const float* const* inputs, int input_count,
                               const float* weight, const float* bias, int channels,
                               int out_channels, int in_h, int in_w, int out_h, int out_w,
                               int pad_top, int pad_left, bool relu, int row_begin, int row_end) {
  if (out == nullptr || inputs == nullptr || weight == nullptr || input_count <= 0 ||
      channels <= 0 || out_channels <= 0) {
    return;
  }
  const ConcatCall k{out,  inputs, input_count, weight,  bias,     channels, out_channels, in_h,
                     in_w, out_h,  out_w,       pad_top, pad_left, relu,     false};
  ConcatBlocks(k, 0, out_channels, Max(row_begin, 0), RowEnd(row_end, out_h));
}

void Avx512ConcatChannelConv2dNamed(float* out, const float* in, const float* weight,
                                    const float* bias, int oc_begin, int oc_end, int in_channels,
                                    int in_h, int in_w, int out_h, int out_w, int pad_top,
                                    int pad_left, bool relu, int row_begin, int row_end,
                                    bool accumulate, const float* tap_packed) {
  // Output channel oc's weights at weight + oc * in_channels * 9: one input's block whose
  // out_channels stride never comes into play (input 0 only).
  const ConcatCall k{out,  &in,   1,     weight,  bias,     in_channels, 0,         in_h,
                     in_w, out_h, out_w, pad_top, pad_left, relu,        accumulate};
  const int r0 = Max(row_begin, 0), r1 = RowEnd(row_end, out_h);
  const size_t plane_out = k.OutPlane();
  int oc = oc_begin;
  for (; oc + 16 <= oc_end; oc += 16) {
    NamedBlock b{&k, in, {}, {}, {}, oc == oc_begin ? tap_packed : nullptr};
    for (int o = 0; o < 16; ++o) {
      b.out[o] = out + (oc + o) * plane_out;
      b.w[o] = weight + static_cast<size_t>(oc + o) * in_channels * 9;
      b.start[o] = bias != nullptr ? bias[oc + o] : 0.0f;
    }
    NamedRows(b, r0, r1);
  }
  if (oc < oc_end) ConcatBlocks(k, oc, oc_end, r0, r1);
}

}  // namespace tavix::detail::kernels
