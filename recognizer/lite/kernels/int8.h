// The recogniser's optional int8 path: weights quantised per output row and activations per
// input row, both symmetric to -127..127, multiplied by one of three micro-kernels that give
// identical integer sums, so the kernel choice (once per process, by the processor and
// DIRUV_VESK_INT8_ISA) changes speed only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::vesk {

struct LiteInt8Weights {
  int32_t rows = 0;         // N
  int32_t cols = 0;         // K
  int32_t padded_cols = 0;  // Kp: K rounded up to 64
  // Np x Kp bytes, Np = N rounded up to 16: row i, column k at
  // ((i / 16) * (Kp / 4) + k / 4) * 64 + (i % 16) * 4 + k % 4; padding bytes are 0.
  std::vector<int8_t> data;
  std::vector<float> row_scales;  // Np; padded rows 1.0
  std::vector<int32_t> row_sums;  // Np; padded rows 0
};

// out[r * 16 + c] = sum over k < padded_cols of a[r][k] * w[c][k] for r < rows (at most 4).
using LiteInt8Kernel = void (*)(const int8_t* activations, const uint8_t* unsigned_activations,
                                int rows, const int8_t* weight_block, int padded_cols,
                                const int32_t* col_sums, int32_t* out);

struct LiteInt8Isa {
  LiteInt8Kernel kernel;
  bool unsigned_activations;  // the VNNI kernel reads activations shifted by 128
  const char* name;
};

const LiteInt8Isa& LiteInt8ScalarIsa();
const LiteInt8Isa& LiteInt8Avx2Isa();
const LiteInt8Isa& LiteInt8VnniIsa();

// The choice from given values: the switch's text (nullopt when unset) and the processor.
const LiteInt8Isa& LiteInt8IsaFor(const std::optional<std::string>& force, bool avx2_fma,
                                  bool avx512_vnni);
// The process-wide choice, made at the first call.
const LiteInt8Isa& LiteSelectInt8Isa();
const char* LiteInt8IsaName();

LiteInt8Weights LiteQuantizeWeights(const float* W, int rows, int cols);

// Y[m * ldY + n] = act(dequantised sum of X[m][k] * W[n][k] + bias[n]) for n < W.rows.
void LiteInt8Gemm(const float* X, int M, int K, int ldX, const LiteInt8Weights& W,
                  const float* bias, float* Y, int ldY, int act);
// The same with a chosen kernel (tests run each one).
void LiteInt8GemmWith(const LiteInt8Isa& isa, const float* X, int M, int K, int ldX,
                      const LiteInt8Weights& W, const float* bias, float* Y, int ldY, int act);

// The quantisation of one activation row: scale amax / 127 (1 for a zero row), values rounded
// half to even and clamped. Returns the scale.
float LiteQuantizeRow(const float* x, int K, int8_t* out);

}  // namespace tavix::vesk
