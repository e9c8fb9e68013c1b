// The "scalar" kernel table: the reference arithmetic of every slot. Each product and each sum
// is rounded on its own (the engine is built with -ffp-contract=off), and every output element
// takes its terms in the order the vector tables take them, so these loops are the oracle the
// vector tables are tested against.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "recognizer/lite/kernels/kernel_table.h"

namespace tavix::vesk {
namespace {

constexpr int kBlock = 2;
constexpr float kSixth = 0.16666667f;

float Act(float x, int act) {
  if (act == kLiteActHardSwish) {
    float t = x * kSixth;
    t = t + 0.5f;
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
    return x * t;
  }
  if (act == kLiteActRelu) return x > 0.0f ? x : 0.0f;
  return x;
}

float BitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint32_t FloatToBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// The Cephes single-precision exponential for a in [-87.3, 0], every operation rounded.
float PolyExp(float a) {
  const float fx = a * 1.44269502f + 0.5f;
  float t = std::trunc(fx);
  if (t > fx) t = t - 1.0f;
  float r = a - t * 0.693359375f;
  r = r + t * 0.000212194442f;
  float p = 0.000198756912f * r + 0.00139819994f;
  p = p * r + 0.00833345205f;
  p = p * r + 0.0416657962f;
  p = p * r + 0.166666657f;
  p = p * r + 0.5f;
  float y = p * r;
  y = y * r + r;
  y = y + 1.0f;
  return y * BitsToFloat(static_cast<uint32_t>(static_cast<int32_t>(t) + 127) << 23);
}

float ClampedExp(float d) { return PolyExp(d > -87.3f ? d : -87.3f); }

// ---- slots 0, 1, 9: packed matrix products ----

void PackWeights(const float* src, int rows, int cols, float* dst) {
  const int panels = (rows + kBlock - 1) / kBlock;
  for (int p = 0; p < panels; ++p) {
    for (int k = 0; k < cols; ++k) {
      for (int r = 0; r < kBlock; ++r) {
        const int row = p * kBlock + r;
        *dst++ = row < rows ? src[static_cast<size_t>(row) * cols + k] : 0.0f;
      }
    }
  }
}

// T rows of one panel; start holds the first value of each accumulator lane (bias or Y).
template <int T>
void GemmTile(const float* X, int ldX, int K, const float* panel, const float* bias, float* Y,
              int ldY, int act) {
  float acc[T][kBlock];
  for (int t = 0; t < T; ++t) {
    for (int j = 0; j < kBlock; ++j) acc[t][j] = bias != nullptr ? bias[j] : Y[t * ldY + j];
  }
  for (int k = 0; k < K; ++k) {
    const float* w = panel + static_cast<size_t>(k) * kBlock;
    for (int t = 0; t < T; ++t) {
      const float x = X[static_cast<size_t>(t) * ldX + k];
      for (int j = 0; j < kBlock; ++j) acc[t][j] = acc[t][j] + x * w[j];
    }
  }
  for (int t = 0; t < T; ++t) {
    for (int j = 0; j < kBlock; ++j) Y[static_cast<size_t>(t) * ldY + j] = Act(acc[t][j], act);
  }
}

void GemmDriver(const float* X, int M, int K, int ldX, const float* Wp, const float* bias, int N,
                float* Y, int ldY, int act, bool small_tiles) {
  constexpr int kRowBlock = 64;
  const int panels = N / kBlock;
  for (int m0 = 0; m0 < M; m0 += kRowBlock) {
    const int rows = std::min(kRowBlock, M - m0);
    for (int p = 0; p < panels; ++p) {
      const float* panel = Wp + static_cast<size_t>(p) * K * kBlock;
      const float* b = bias != nullptr ? bias + p * kBlock : nullptr;
      int m = 0;
      auto at = [&](int row) {
        return std::pair<const float*, float*>(
            X + static_cast<size_t>(m0 + row) * ldX,
            Y + static_cast<size_t>(m0 + row) * ldY + p * kBlock);
      };
      for (; m + 4 <= rows; m += 4)
        GemmTile<4>(at(m).first, ldX, K, panel, b, at(m).second, ldY, act);
      if (small_tiles && m + 2 <= rows) {
        GemmTile<2>(at(m).first, ldX, K, panel, b, at(m).second, ldY, act);
        m += 2;
      }
      for (; m < rows; ++m) GemmTile<1>(at(m).first, ldX, K, panel, b, at(m).second, ldY, act);
    }
  }
}

void GemmPacked(const float* X, int M, int K, int ldX, const float* Wp, const float* bias, int N,
                float* Y, int ldY, int act) {
  GemmDriver(X, M, K, ldX, Wp, bias, N, Y, ldY, act, true);
}

void GemmPackedAccumulate(const float* X, int M, int K, int ldX, const float* Wp, int N, float* Y,
                          int ldY, int act) {
  GemmDriver(X, M, K, ldX, Wp, nullptr, N, Y, ldY, act, false);
}

// ---- slot 2: 9-tap depthwise sequence convolution ----

void DepthwiseConv1d(const float* in, int rows, int channels, const float* weights,
                     const float* bias, float* out) {
  for (int t = 0; t < rows; ++t) {
    for (int c = 0; c < channels; ++c) {
      float acc = bias[c];
      for (int k = 0; k < 9; ++k) {
        const int row = t + k - 4;
        if (row < 0 || row >= rows) continue;
        acc = acc + in[static_cast<size_t>(row) * channels + c] * weights[k * channels + c];
      }
      out[static_cast<size_t>(t) * channels + c] = acc;
    }
  }
}

// ---- slot 4: KxK depthwise convolution ----

void DepthwiseConv(const float* in, int height, int width, int channels, const float* weights,
                   const float* bias, int kernel, int stride, int pad, float* out, int out_width,
                   int row_begin, int row_end, int act) {
  const int K = kernel;
  for (int oy = row_begin; oy < row_end; ++oy) {
    const int iy0 = oy * stride - pad;
    const int ky0 = std::max(0, -iy0), ky1 = std::min(K, height - iy0);
    for (int ox = 0; ox < out_width; ++ox) {
      const int ix0 = ox * stride - pad;
      const int kx0 = std::max(0, -ix0), kx1 = std::min(K, width - ix0);
      float* o = out + (static_cast<size_t>(oy) * out_width + ox) * channels;
      for (int c = 0; c < channels; ++c) {
        float acc = bias[c];
        for (int ky = ky0; ky < ky1; ++ky) {
          const float* row = in + (static_cast<size_t>(iy0 + ky) * width + ix0) * channels + c;
          const float* w = weights + static_cast<size_t>(ky) * K * channels + c;
          for (int kx = kx0; kx < kx1; ++kx) {
            acc = acc +
                  row[static_cast<size_t>(kx) * channels] * w[static_cast<size_t>(kx) * channels];
          }
        }
        o[c] = Act(acc, act);
      }
    }
  }
}

// ---- slot 5: one-channel stem convolution ----

// The 3x3 code skips taps outside the image; the generic code gathers them as zeros. The two
// differ at most in the sign of a zero sum.
void StemConv(const float* in, int height, int width, int out_channels, const float* weights,
              const float* bias, int kernel, int stride, int pad, float* out, int out_width,
              int row_begin, int row_end, int act) {
  const int K = kernel;
  const bool three = K == 3 && (out_channels == kBlock / 2 || out_channels == kBlock);
  float patch[64];
  for (int oy = row_begin; oy < row_end; ++oy) {
    const int iy0 = oy * stride - pad;
    for (int ox = 0; ox < out_width; ++ox) {
      const int ix0 = ox * stride - pad;
      float* o = out + (static_cast<size_t>(oy) * out_width + ox) * out_channels;
      if (three) {
        for (int co = 0; co < out_channels; ++co) {
          float acc = bias[co];
          for (int ky = 0; ky < 3; ++ky) {
            const int y = iy0 + ky;
            if (y < 0 || y >= height) continue;
            for (int kx = 0; kx < 3; ++kx) {
              const int x = ix0 + kx;
              if (x < 0 || x >= width) continue;
              acc = acc + in[static_cast<size_t>(y) * width + x] *
                              weights[(ky * 3 + kx) * out_channels + co];
            }
          }
          o[co] = Act(acc, act);
        }
        continue;
      }
      for (int ky = 0; ky < K; ++ky) {
        for (int kx = 0; kx < K; ++kx) {
          const int y = iy0 + ky, x = ix0 + kx;
          patch[ky * K + kx] = (y >= 0 && y < height && x >= 0 && x < width)
                                   ? in[static_cast<size_t>(y) * width + x]
                                   : 0.0f;
        }
      }
      for (int co = 0; co < out_channels; ++co) {
        float acc = bias[co];
        for (int t = 0; t < K * K; ++t) acc = acc + patch[t] * weights[t * out_channels + co];
        o[co] = Act(acc, act);
      }
    }
  }
}

// ---- slot 6: 3x3 convolution row ----

template <int R, int G>
void Conv3x3Tile(const float* const in[3], int p0, int n, int in_stride, const float* const w[3],
                 size_t panel_offset, const float* bias, float* out, int out_stride, int act) {
  float acc[R][G];
  for (int r = 0; r < R; ++r) {
    for (int g = 0; g < G; ++g) acc[r][g] = bias[g];
  }
  for (int k = 0; k < 3; ++k) {
    const float* panel = w[k] + panel_offset;
    for (int i = 0; i < n; ++i) {
      const float* wi = panel + static_cast<size_t>(i) * kBlock;
      for (int r = 0; r < R; ++r) {
        const float x = in[k][static_cast<size_t>(p0 + r) * in_stride + i];
        for (int g = 0; g < G; ++g) acc[r][g] = acc[r][g] + x * wi[g];
      }
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int g = 0; g < G; ++g)
      out[static_cast<size_t>(p0 + r) * out_stride + g] = Act(acc[r][g], act);
  }
}

// The largest tile repeats, each smaller one runs at most once, single pixels finish.
template <int G, int Large, int... Smaller>
void Conv3x3Group(const float* const in[3], int count, int n, int in_stride,
                  const float* const w[3], size_t panel_offset, const float* bias, float* out,
                  int out_stride, int act) {
  int p = 0;
  for (; p + Large <= count; p += Large) {
    Conv3x3Tile<Large, G>(in, p, n, in_stride, w, panel_offset, bias, out, out_stride, act);
  }
  auto once = [&](auto rows) {
    constexpr int R = decltype(rows)::value;
    if (p + R > count) return;
    Conv3x3Tile<R, G>(in, p, n, in_stride, w, panel_offset, bias, out, out_stride, act);
    p += R;
  };
  (once(std::integral_constant<int, Smaller>()), ...);
  for (; p < count; ++p) {
    Conv3x3Tile<1, G>(in, p, n, in_stride, w, panel_offset, bias, out, out_stride, act);
  }
}

void Conv3x3Row(const float* const in[3], int count, int n, int in_stride, const float* const w[3],
                const float* bias, int C, float* out, int out_stride, int act) {
  const int full = C / kBlock;
  for (int g = 0; g < full; ++g) {
    Conv3x3Group<2, 4, 2>(in, count, n, in_stride, w, static_cast<size_t>(g) * n * kBlock,
                          bias + g * kBlock, out + g * kBlock, out_stride, act);
  }
  if (C % kBlock != 0) {
    Conv3x3Group<1, 8, 4, 2>(in, count, n, in_stride, w, static_cast<size_t>(full) * n * kBlock,
                             bias + full * kBlock, out + full * kBlock, out_stride, act);
  }
}

// ---- slots 7, 11: Softplus and GELU ----

float Softplus(float x) {
  float a = -std::max(x, -x);
  if (!(a > -87.3f)) a = -87.3f;
  const float y = PolyExp(a);
  const float u = 1.0f + y;
  const uint32_t bits = FloatToBits(u);
  float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 126);
  float m = BitsToFloat((bits & 0x807FFFFFu) | 0x3F000000u);
  if (m < 0.707106769f) {
    e = e - 1.0f;
    m = (m + m) - 1.0f;
  } else {
    m = m - 1.0f;
  }
  const float z = m * m;
  float q = 0.0703768358f * m - 0.115146101f;
  q = q * m + 0.116769984f;
  q = q * m - 0.12420141f;
  q = q * m + 0.142493233f;
  q = q * m - 0.166680574f;
  q = q * m + 0.200007141f;
  q = q * m - 0.24999994f;
  q = q * m + 0.333333313f;
  q = q * m;
  q = q * z;
  float L = q - e * 0.000212194442f;
  L = L - 0.5f * z;
  L = L + m;
  L = L + e * 0.693359375f;
  const float d = ((u - 1.0f) - y) / u;
  const float positive = x > 0.0f ? x : 0.0f;
  return (L - d) + positive;
}

void SoftplusScale(float* values, size_t n, float scale) {
  for (size_t i = 0; i < n; ++i) values[i] = Softplus(values[i]) * scale;
}

float Gelu(float x) {
  const float z = x * 0.707106769f;
  const float a = std::max(z, -z);
  const float t = 1.0f / (a * 0.5f + 1.0f);
  float P = 0.170872763f * t - 0.822152257f;
  P = P * t + 1.48851585f;
  P = P * t - 1.13520396f;
  P = P * t + 0.278868079f;
  P = P * t - 0.186288059f;
  P = P * t + 0.0967841819f;
  P = P * t + 0.374091953f;
  P = P * t + 1.00002372f;
  P = P * t - 1.26551223f;
  float E = P + (-a) * a;
  if (!(E < 0.0f)) E = 0.0f;
  if (!(E > -87.3f)) E = -87.3f;
  const float g = PolyExp(E);
  float h = 1.0f - g * t;
  if (z < 0.0f) h = -h;
  return ((h + 1.0f) * x) * 0.5f;
}

void GeluKernel(float* values, int n) {
  for (int i = 0; i < n; ++i) values[i] = Gelu(values[i]);
}

// ---- slot 8: narrow pointwise convolution ----

void NarrowPointwiseConv(const float* in, int rows, int in_channels, int in_stride,
                         const float* weights, const float* bias, int out_channels, float* out,
                         int out_stride, int act) {
  for (int r = 0; r < rows; ++r) {
    float acc[4] = {bias[0], bias[1], bias[2], bias[3]};
    const float* x = in + static_cast<size_t>(r) * in_stride;
    for (int k = 0; k < in_channels; ++k) {
      for (int j = 0; j < 4; ++j) acc[j] = acc[j] + x[k] * weights[k * 4 + j];
    }
    for (int j = 0; j < out_channels; ++j)
      out[static_cast<size_t>(r) * out_stride + j] = Act(acc[j], act);
  }
}

// ---- slots 3, 10: row arg-max and softmax ----

void ArgmaxProb(const float* row, int n, int* index, float* prob) {
  float best = -3e38f;
  int best_index = 0;
  for (int i = 0; i < n; ++i) {
    if (row[i] > best) {
      best = row[i];
      best_index = i;
    }
  }
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum = sum + ClampedExp(row[i] - best);
  *index = best_index;
  *prob = 1.0f / sum;
}

void SoftmaxRow(float* row, int n) {
  float lane = -INFINITY;
  for (int i = 0; i < n; ++i) lane = lane > row[i] ? lane : row[i];
  float m = -INFINITY;
  m = lane > m ? lane : m;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    row[i] = ClampedExp(row[i] - m);
    sum = sum + row[i];
  }
  const float inv = 1.0f / (0.0f + sum);
  for (int i = 0; i < n; ++i) row[i] = row[i] * inv;
}

constexpr KernelTable kScalarTable = {
    "scalar",        kBlock,        PackWeights,         GemmPacked,
    DepthwiseConv1d, ArgmaxProb,    DepthwiseConv,       StemConv,
    Conv3x3Row,      SoftplusScale, NarrowPointwiseConv, GemmPackedAccumulate,
    SoftmaxRow,      GeluKernel,
};

}  // namespace

const KernelTable* LiteScalarKernelTable() { return &kScalarTable; }

}  // namespace tavix::vesk
