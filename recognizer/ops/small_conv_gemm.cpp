#include "recognizer/ops/small_conv_gemm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr int kTile = 64;
constexpr int kOutside = -1000000;

struct TileScratch {
  std::vector<float> im2col;
  std::vector<float> acc;
};

TileScratch& ThreadScratch() {
  thread_local TileScratch scratch;
  return scratch;
}

bool RunsEnabled() {
  static const bool enabled = !kernels::SwitchPresent(kernels::switches::kDisableIm2colRuns);
  return enabled;
}

}  // namespace

bool SmallConvGemmEnabled() {
  static const bool enabled = !kernels::SwitchPresent(kernels::switches::kDisableSmallConvGemm);
  return enabled;
}

void SmallConvIm2colGemm(float* out, const std::vector<const float*>& planes, const float* weight,
                         const float* bias, int M, int H, int W, int OH, int OW, int kh, int kw,
                         int sh, int sw, int pad_top, int pad_left, bool relu) {
  const int C = static_cast<int>(planes.size());
  const int64_t P = static_cast<int64_t>(OH) * OW;
  if (out == nullptr || weight == nullptr || C <= 0 || M <= 0 || P <= 0 || kh <= 0 || kw <= 0) {
    return;
  }
  const int K = C * kh * kw;
  const int tiles = static_cast<int>((P + kTile - 1) / kTile);
  const bool runs = RunsEnabled();
  const std::function<void(int, int)> body = [&](int first, int end) {
    TileScratch& scratch = ThreadScratch();
    if (scratch.im2col.size() < static_cast<size_t>(K) * kTile) {
      scratch.im2col.resize(static_cast<size_t>(K) * kTile);
    }
    if (scratch.acc.size() < static_cast<size_t>(M) * kTile) {
      scratch.acc.resize(static_cast<size_t>(M) * kTile);
    }
    float* cols = scratch.im2col.data();
    float* acc = scratch.acc.data();
    int base_y[kTile], base_x[kTile], offset[kTile];
    bool valid[kTile];
    for (int t = first; t < end; ++t) {
      const int64_t start = static_cast<int64_t>(t) * kTile;
      const int X = static_cast<int>(std::min<int64_t>(kTile, P - start));
      for (int j = 0; j < kTile; ++j) {
        const int64_t p = start + std::min(j, X - 1);
        const int oy = static_cast<int>(p / OW);
        const int ox = static_cast<int>(p % OW);
        base_y[j] = j < X ? oy * sh - pad_top : kOutside;
        base_x[j] = ox * sw - pad_left;
      }
      for (int ky = 0; ky < kh; ++ky) {
        for (int kx = 0; kx < kw; ++kx) {
          bool any_invalid = false;
          for (int j = 0; j < kTile; ++j) {
            const int iy = base_y[j] + ky;
            const int ix = base_x[j] + kx;
            valid[j] = iy >= 0 && iy < H && ix >= 0 && ix < W;
            offset[j] = valid[j] ? iy * W + ix : 0;
            any_invalid |= !valid[j];
          }
          for (int c = 0; c < C; ++c) {
            float* row = cols + (static_cast<size_t>(c) * kh * kw + ky * kw + kx) * kTile;
            const float* plane = planes[c];
            if (!runs) {
              for (int j = 0; j < kTile; ++j) row[j] = valid[j] ? plane[offset[j]] : 0.0f;
              continue;
            }
            if (any_invalid) std::memset(row, 0, sizeof(float) * kTile);
            int j = 0;
            while (j < kTile) {
              if (!valid[j]) {
                ++j;
                continue;
              }
              int e = j + 1;
              while (e < kTile && valid[e] && offset[e] == offset[e - 1] + sw) ++e;
              const float* src = plane + offset[j];
              const int len = e - j;
              if (sw == 1) {
                std::memcpy(row + j, src, sizeof(float) * len);
              } else if (sw == 2) {
                kernels::NarrowInt64ToInt32(reinterpret_cast<int32_t*>(row + j),
                                            reinterpret_cast<const int64_t*>(src), len);
              } else {
                for (int q = 0; q < len; ++q) row[j + q] = src[static_cast<size_t>(q) * sw];
              }
              j = e;
            }
          }
        }
      }
      for (int m = 0; m < M; ++m) {
        const float b = bias != nullptr ? bias[m] : 0.0f;
        std::fill(acc + static_cast<size_t>(m) * kTile, acc + static_cast<size_t>(m + 1) * kTile,
                  b);
      }
      kernels::GemmAccumulate(acc, weight, cols, M, kTile, K);
      for (int m = 0; m < M; ++m) {
        const float* src = acc + static_cast<size_t>(m) * kTile;
        float* dst = out + static_cast<size_t>(m) * P + start;
        for (int j = 0; j < X; ++j) dst[j] = relu ? (src[j] > 0.0f ? src[j] : 0.0f) : src[j];
      }
    }
  };
  kernels::ParallelFor(tiles, body);
}

}  // namespace tavix::detail
