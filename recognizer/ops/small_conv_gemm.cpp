#include "recognizer/ops/small_conv_gemm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/runtime/packed_weights.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr int kTile = 64;
// Gathered rows per GEMM call: 128 rows of a tile's columns, at most 32 KB.
constexpr int kChunk = 128;
// The GEMM's tall tile.
constexpr int kRowBlock = 6;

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

void SmallConvIm2colGemm(float* out, const std::vector<const float*>& planes, int images,
                         const float* weight, const float* bias, int M, int H, int W, int OH,
                         int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                         bool relu) {
  if (images <= 0 || planes.size() % static_cast<size_t>(images) != 0) return;
  const int C = static_cast<int>(planes.size() / static_cast<size_t>(images));
  const int64_t P = static_cast<int64_t>(OH) * OW;
  if (out == nullptr || weight == nullptr || C <= 0 || M <= 0 || P <= 0 || kh <= 0 || kw <= 0) {
    return;
  }
  const int K = C * kh * kw;
  const int tiles = static_cast<int>((P + kTile - 1) / kTile);
  // Fewer tiles than threads (the recogniser's 1 x 40 maps are one tile an image): the output
  // channels are split too, in blocks of the six-row GEMM tiles, each part gathering its own copy.
  const int workers = kernels::MainExecutor().worker_count();
  int parts = 1;
  if (static_cast<int64_t>(tiles) * images < workers) {
    parts = std::max(1, std::min(workers, M / kRowBlock));
  }
  const int part_rows = (M + parts - 1) / parts;
  const int block_rows = (part_rows + kRowBlock - 1) / kRowBlock * kRowBlock;
  parts = (M + block_rows - 1) / block_rows;
  const int64_t work = static_cast<int64_t>(tiles) * images * parts;
  if (work > INT32_MAX) return;
  // The weights by K chunks, each chunk's rows contiguous, so that each GEMM call's slice of the
  // gathered columns stays in the first-level cache across its row tiles: a loaded model's once
  // per weight tensor, other weights at each call.
  const auto chunked = [&] {
    std::vector<float> chunks(static_cast<size_t>(M) * K);
    float* dst = chunks.data();
    for (int k0 = 0; k0 < K; k0 += kChunk) {
      const int kc = std::min(kChunk, K - k0);
      for (int m = 0; m < M; ++m) {
        std::memcpy(dst, weight + static_cast<size_t>(m) * K + k0, sizeof(float) * kc);
        dst += kc;
      }
    }
    return chunks;
  };
  kernels::PackedWeights kept;
  std::vector<float> unowned;
  const float* packed = weight;
  if (K > kChunk) {
    kept = kernels::CachedPacking(weight, M, K, kernels::PackingLayout::kGemmChunks, chunked);
    if (kept == nullptr) unowned = chunked();
    packed = kept != nullptr ? kept->data() : unowned.data();
  }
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
    int base_y[kTile], base_x[kTile], offset[kTile], run_start[kTile], run_length[kTile];
    bool valid[kTile];
    for (int item = first; item < end; ++item) {
      const int image = item / (tiles * parts), t = item / parts % tiles;
      const int m0 = item % parts * block_rows, m1 = std::min(M, m0 + block_rows);
      const float* const* image_planes = planes.data() + static_cast<size_t>(image) * C;
      float* image_out = out + static_cast<size_t>(image) * M * P;
      const int64_t start = static_cast<int64_t>(t) * kTile;
      // A tile gathers and multiplies only its X real columns, its rows X floats apart: the
      // recogniser's 1 x 40 maps are one tile of 40 columns, whose 24 more columns of zeros took
      // a third of its concatenated 1 x 3 layer's time.
      const int X = static_cast<int>(std::min<int64_t>(kTile, P - start));
      for (int j = 0; j < X; ++j) {
        const int64_t p = start + j;
        const int oy = static_cast<int>(p / OW);
        const int ox = static_cast<int>(p % OW);
        base_y[j] = oy * sh - pad_top;
        base_x[j] = ox * sw - pad_left;
      }
      for (int ky = 0; ky < kh; ++ky) {
        for (int kx = 0; kx < kw; ++kx) {
          bool any_invalid = false;
          for (int j = 0; j < X; ++j) {
            const int iy = base_y[j] + ky;
            const int ix = base_x[j] + kx;
            valid[j] = iy >= 0 && iy < H && ix >= 0 && ix < W;
            offset[j] = valid[j] ? iy * W + ix : 0;
            any_invalid |= !valid[j];
          }
          // The runs of positions that read consecutive inputs (a stride apart) are the same in
          // every channel's plane: found once, copied per channel.
          int run_count = 0;
          for (int j = 0; runs && j < X;) {
            if (!valid[j]) {
              ++j;
              continue;
            }
            int e = j + 1;
            while (e < X && valid[e] && offset[e] == offset[e - 1] + sw) ++e;
            run_start[run_count] = j;
            run_length[run_count] = e - j;
            ++run_count;
            j = e;
          }
          for (int c = 0; c < C; ++c) {
            float* row = cols + (static_cast<size_t>(c) * kh * kw + ky * kw + kx) * X;
            const float* plane = image_planes[c];
            if (!runs) {
              for (int j = 0; j < X; ++j) row[j] = valid[j] ? plane[offset[j]] : 0.0f;
              continue;
            }
            if (any_invalid) std::memset(row, 0, sizeof(float) * X);
            for (int r = 0; r < run_count; ++r) {
              const int j = run_start[r], len = run_length[r];
              const float* src = plane + offset[j];
              if (sw == 1) {
                std::memcpy(row + j, src, sizeof(float) * len);
              } else if (sw == 2) {
                kernels::NarrowInt64ToInt32(reinterpret_cast<int32_t*>(row + j),
                                            reinterpret_cast<const int64_t*>(src), len);
              } else {
                for (int q = 0; q < len; ++q) row[j + q] = src[static_cast<size_t>(q) * sw];
              }
            }
          }
        }
      }
      // Four stores a step, which the compiler joins into one register's: a loop of a length it
      // cannot know it leaves scalar (about a tenth of a tile of the stem's 27 taps).
      for (int m = m0; m < m1; ++m) {
        const float b = bias != nullptr ? bias[m] : 0.0f;
        float* row = acc + static_cast<size_t>(m) * X;
        int j = 0;
        for (; j + 4 <= X; j += 4) {
          row[j] = b;
          row[j + 1] = b;
          row[j + 2] = b;
          row[j + 3] = b;
        }
        for (; j < X; ++j) row[j] = b;
      }
      for (int k0 = 0; k0 < K; k0 += kChunk) {
        const int kc = std::min(kChunk, K - k0);
        kernels::GemmAccumulate(acc + static_cast<size_t>(m0) * X,
                                packed + static_cast<size_t>(k0) * M + static_cast<size_t>(m0) * kc,
                                cols + static_cast<size_t>(k0) * X, m1 - m0, X, kc);
      }
      for (int m = m0; m < m1; ++m) {
        const float* src = acc + static_cast<size_t>(m) * X;
        float* dst = image_out + static_cast<size_t>(m) * P + start;
        // A block copy without ReLU: the loop testing relu at every value took a third of the
        // stem's time.
        if (!relu) {
          std::memcpy(dst, src, sizeof(float) * X);
          continue;
        }
        for (int j = 0; j < X; ++j) dst[j] = src[j] > 0.0f ? src[j] : 0.0f;
      }
    }
  };
  kernels::ParallelFor(static_cast<int>(work), body);
}

}  // namespace tavix::detail
