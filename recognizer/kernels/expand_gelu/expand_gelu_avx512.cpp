// The Avx512 row of the expand-GELU-project table (expand_gelu_kernels.inc over this unit's vectors
// of 16 floats).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Loads and stores are the unaligned forms, so a pixel range may start at any float.
struct Lanes {
  using Vec = __m512;
  static constexpr size_t kWidth = 16;
  static Vec Load(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
  static Vec Zero() { return _mm512_setzero_ps(); }
  static Vec Set1(float v) { return _mm512_set1_ps(v); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
  // Computes a * b + c with one rounding, so the running sum goes in as c and the order of the
  // terms decides the last bits.
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); }
};

// The tile shapes of this row and the name its traces go under.
constexpr bool kWideRow = true;
constexpr const char* kKernelName = "Avx512ExpandGeluProjectAdd";
// Trace key that tells whether a range went weight-blocked or by tiles; the tests look it up by
// this exact string.
constexpr const char* kRoadName = "Avx512ExpandGeluProjectAdd road";

}  // namespace

// One macro appends the suffix and the other prepends it: ExactGelu becomes ExactGeluAvx512,
// ExpandGeluProjectAdd becomes Avx512ExpandGeluProjectAdd.
#define TAVIX_ISA_NAME(name) name##Avx512
#define TAVIX_KERNEL_NAME(name) Avx512##name
#define TAVIX_EXPAND_WEIGHT_BLOCKED
#include "recognizer/kernels/expand_gelu/expand_gelu_kernels.inc"
#undef TAVIX_EXPAND_WEIGHT_BLOCKED
#undef TAVIX_KERNEL_NAME
#undef TAVIX_ISA_NAME

namespace {

// The depthwise value of column x of row y of one channel plane, the taps outside skipped.
float DepthwiseTapped(const float* src, const float* k, float bias, int H, int W, int y, int x) {
  // Starts from the bias and fuses the taps in row-major order, as the 16-column loop below does,
  // so a column gets the same bits on either path.
  float s = bias;
  for (int ky = 0; ky < 3; ++ky) {
    const int iy = y + ky - 1;
    // At y = 0 the tap row ky = 0 gives iy = -1 and is skipped, which equals padding with zeros.
    if (iy < 0 || iy >= H) continue;
    for (int kx = 0; kx < 3; ++kx) {
      const int ix = x + kx - 1;
      if (ix < 0 || ix >= W) continue;
      s = std::fma(k[3 * ky + kx], src[static_cast<size_t>(iy) * W + ix], s);
    }
  }
  return s;
}

}  // namespace

// Works row by row: convolves row y of every channel into d, runs the block on that row into o,
// then copies o to its place. out must not overlap in, because row y + 1 still reads input row y
// after output row y is written.
void Avx512DepthwiseExpandGeluProjectAdd(float* out, const float* in, const float* Wd,
                                         const float* Bd, const float* We, const float* Be,
                                         const float* Wp, const float* Bp, int C, int E, int H,
                                         int W, int row_begin, int row_end) {
  if (out == nullptr || in == nullptr || Wd == nullptr || We == nullptr || Wp == nullptr ||
      C <= 0 || E <= 0 || H <= 0 || W <= 0) {
    return;
  }
  // Clamps the range, a negative row_end meaning H: with H = 6, (-5, 3) covers rows 0 to 2 and (3,
  // -1) rows 3 to 5.
  const int r0 = row_begin > 0 ? row_begin : 0;
  const int r1 = row_end < 0 || row_end > H ? H : row_end;
  if (r0 >= r1) return;
  const size_t row_size = static_cast<size_t>(C) * W;
  const size_t plane = static_cast<size_t>(H) * W;
  // The depthwise row and the block's output row, channel-major; the nested block call keeps
  // scratch of its own.
  thread_local std::vector<float> tls_dw_row, tls_dw_out_row;
  tls_dw_row.resize(row_size);
  tls_dw_out_row.resize(row_size);
  // Taken after both resizes, which may move the storage.
  float* d = tls_dw_row.data();
  float* o = tls_dw_out_row.data();
  for (int y = r0; y < r1; ++y) {
    for (int c = 0; c < C; ++c) {
      const float* src = in + static_cast<size_t>(c) * plane;
      const float* k = Wd + 9 * static_cast<size_t>(c);
      const float bias = Bd != nullptr ? Bd[c] : 0.0f;
      float* dst = d + static_cast<size_t>(c) * W;
      int x = 0;
      // Rows y - 1 to y + 1 all lie in the image here, so the vector loop needs no row tests.
      if (y >= 1 && y <= H - 2) {
        // Interior row: column 0 with its tests, then 16 columns at a time with all nine taps.
        dst[0] = DepthwiseTapped(src, k, bias, H, W, y, 0);
        x = 1;
        __m512 taps[9];
        for (int t = 0; t < 9; ++t) taps[t] = _mm512_set1_ps(k[t]);
        // A step reads columns x - 1 to x + 16, so x + 16 must not pass W - 1. With W = 18 one
        // step covers columns 1 to 16 and column 17 is left over; with W = 17 none runs.
        for (; x + 16 <= W - 1; x += 16) {
          __m512 acc = _mm512_set1_ps(bias);
          for (int ky = 0; ky < 3; ++ky) {
            const float* line = src + static_cast<size_t>(y + ky - 1) * W + x - 1;
            for (int kx = 0; kx < 3; ++kx) {
              acc = _mm512_fmadd_ps(taps[3 * ky + kx], _mm512_loadu_ps(line + kx), acc);
            }
          }
          _mm512_storeu_ps(dst + x, acc);
        }
      }
      // Takes whole edge rows from x = 0, and in interior rows what the vectors left, including
      // the last column.
      for (; x < W; ++x) dst[x] = DepthwiseTapped(src, k, bias, H, W, y, x);
    }
    // The row is passed as a C x W image, so the channel stride is W, not H * W. The input added
    // back is d, the depthwise result.
    Avx512ExpandGeluProjectAdd(o, d, We, Be, Wp, Bp, C, E, static_cast<size_t>(W), 0,
                               static_cast<size_t>(W));
    for (int c = 0; c < C; ++c) {
      std::memcpy(out + static_cast<size_t>(c) * plane + static_cast<size_t>(y) * W,
                  o + static_cast<size_t>(c) * W, static_cast<size_t>(W) * sizeof(float));
    }
  }
}

}  // namespace tavix::detail::kernels
