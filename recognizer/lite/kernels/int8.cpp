/*
 * Multiplies float matrices through 8-bit integers. Weights are quantised once into blocks of 16
 * output rows; each multiply then quantises its input rows, has a kernel form integer sums for up
 * to 4 input rows by 16 outputs, and scales those sums back to float before adding the bias and
 * activating. The kernel comes from a table entry chosen once per process, or is passed in by the
 * caller. Zero padding in both operands lets kernels work on full groups without changing a sum.
 */
#include "recognizer/lite/kernels/int8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/lite_switches.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::vesk {

// Defined in the units of their own instruction sets.
void LiteInt8Avx2Kernel(const int8_t*, const uint8_t*, int, const int8_t*, int, const int32_t*,
                        int32_t*);
void LiteInt8VnniKernel(const int8_t*, const uint8_t*, int, const int8_t*, int, const int32_t*,
                        int32_t*);

namespace {

void ScalarKernel(const int8_t* a, const uint8_t*, int rows, const int8_t* w, int padded_cols,
                  const int32_t*, int32_t* out) {
  for (int r = 0; r < rows; ++r) {
    // Always fills 16 columns, padding included; the caller drops the ones it does not need.
    int32_t acc[16] = {};
    const int8_t* row = a + static_cast<size_t>(r) * padded_cols;
    for (int g = 0; g < padded_cols / 4; ++g) {
      const int8_t* group = w + static_cast<size_t>(g) * 64;
      for (int c = 0; c < 16; ++c) {
        for (int j = 0; j < 4; ++j) acc[c] += int32_t{row[4 * g + j]} * int32_t{group[c * 4 + j]};
      }
    }
    std::memcpy(out + r * 16, acc, sizeof(acc));
  }
}

// Half to even under the default rounding mode, clamped; a NaN has no integer and counts as 0.
int8_t Quantize(float v) {
  // This must come before the clamp, which lets a NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  const float q = std::nearbyint(v);
  return static_cast<int8_t>(std::clamp(q, -127.0f, 127.0f));
}

float AbsMax(const float* x, int n) {
  float amax = 0.0f;
  for (int k = 0; k < n; ++k) {
    // A NaN compares false and is passed over, so it does not spoil the scale of its row.
    const float a = std::fabs(x[k]);
    if (a > amax) amax = a;
  }
  return amax;
}

float ActInt8(float y, int act) {
  if (act == kLiteActHardSwish) {
    float t = y * 0.16666667f;
    t = t + 0.5f;
    // The negated tests send a NaN to t = 1, so a NaN y comes out as NaN.
    if (!(t < 1.0f)) t = 1.0f;
    if (!(t > 0.0f)) t = 0.0f;
    return y * t;
  }
  if (act == kLiteActRelu) return y < 0.0f ? 0.0f : y;
  return y;
}

constexpr LiteInt8Isa kScalar = {ScalarKernel, false, "int8-scalar"};
constexpr LiteInt8Isa kAvx2 = {LiteInt8Avx2Kernel, false, "int8-avx2"};
constexpr LiteInt8Isa kVnni = {LiteInt8VnniKernel, true, "int8-avx512vnni"};

}  // namespace

const LiteInt8Isa& LiteInt8ScalarIsa() { return kScalar; }
const LiteInt8Isa& LiteInt8Avx2Isa() { return kAvx2; }
const LiteInt8Isa& LiteInt8VnniIsa() { return kVnni; }

// Only the exact texts "scalar" and "avx2" have an effect. "avx2" rules out VNNI but does not
// force AVX2: without AVX2 and FMA it falls to scalar, even where VNNI is present.
const LiteInt8Isa& LiteInt8IsaFor(const std::optional<std::string>& force, bool avx2_fma,
                                  bool avx512_vnni) {
  if (force && *force == "scalar") return kScalar;
  const bool skip_vnni = force && *force == "avx2";
  if (!skip_vnni && avx512_vnni) return kVnni;
  return avx2_fma ? kAvx2 : kScalar;
}

const LiteInt8Isa& LiteSelectInt8Isa() {
  // Initialised once, also under concurrent first calls; later changes to the switch have no
  // effect.
  static const LiteInt8Isa& chosen = LiteInt8IsaFor(
      VeskInt8IsaSwitch(), detail::kernels::CpuHasAvx2Fma(), detail::kernels::CpuHasAvx512Vnni());
  return chosen;
}

const char* LiteInt8IsaName() { return LiteSelectInt8Isa().name; }

LiteInt8Weights LiteQuantizeWeights(const float* W, int rows, int cols) {
  LiteInt8Weights q;
  q.rows = rows;
  q.cols = cols;
  // For example, 70 columns become (70 + 63) / 64 * 64 = 128.
  q.padded_cols = (cols + 63) / 64 * 64;
  const int padded_rows = (rows + 15) / 16 * 16;
  const size_t kp = static_cast<size_t>(q.padded_cols);
  q.data.assign(static_cast<size_t>(padded_rows) * kp, 0);
  q.row_scales.assign(padded_rows, 1.0f);
  q.row_sums.assign(padded_rows, 0);
  for (int i = 0; i < rows; ++i) {
    const float* w = W + static_cast<size_t>(i) * cols;
    const float amax = AbsMax(w, cols);
    // An all-zero row takes scale 1, which avoids 0 / 0 below.
    const float s = amax > 0.0f ? amax / 127.0f : 1.0f;
    q.row_scales[i] = s;
    for (int k = 0; k < cols; ++k) {
      const int8_t v = Quantize(w[k] / s);
      // With kp 128, row 17 and column 5 go to (1 * 32 + 1) * 64 + 1 * 4 + 1 = 2117.
      q.data[((static_cast<size_t>(i) / 16) * (kp / 4) + k / 4) * 64 + (i % 16) * 4 + k % 4] = v;
      // Shifting activations by 128 adds 128 * row_sums[i] to a sum, so this total is what is
      // needed to take the shift out again.
      q.row_sums[i] += v;
    }
  }
  return q;
}

// Writes only K values; the caller must have zeroed the padding after them.
float LiteQuantizeRow(const float* x, int K, int8_t* out) {
  const float amax = AbsMax(x, K);
  const float s = amax > 0.0f ? amax / 127.0f : 1.0f;
  const float inv = 1.0f / s;
  for (int k = 0; k < K; ++k) out[k] = Quantize(inv * x[k]);
  return s;
}

void LiteInt8GemmWith(const LiteInt8Isa& isa, const float* X, int M, int K, int ldX,
                      const LiteInt8Weights& W, const float* bias, float* Y, int ldY, int act) {
  if (M <= 0) return;
  const size_t kp = static_cast<size_t>(W.padded_cols);
  std::vector<int8_t> a8(static_cast<size_t>(M) * kp, 0);
  std::vector<uint8_t> au(isa.unsigned_activations ? static_cast<size_t>(M) * kp : 0);
  std::vector<float> scales(M);
  for (int m = 0; m < M; ++m) {
    scales[m] = LiteQuantizeRow(X + static_cast<size_t>(m) * ldX, K, a8.data() + m * kp);
    if (isa.unsigned_activations) {
      // Quantised values are -127 to 127, so the shifted ones are 1 to 255 and fit a byte. Padding
      // becomes 128, but it meets zero weights.
      for (size_t k = 0; k < kp; ++k) au[m * kp + k] = static_cast<uint8_t>(a8[m * kp + k] + 128);
    }
  }
  int32_t acc[4 * 16];
  for (int c0 = 0; c0 < W.rows; c0 += 16) {
    // With 20 outputs the second block has 4 real columns; the other 12 sums are left in acc.
    const int columns = std::min(16, W.rows - c0);
    const int8_t* block = W.data.data() + static_cast<size_t>(c0 / 16) * 16 * kp;
    for (int r0 = 0; r0 < M; r0 += 4) {
      const int rows = std::min(4, M - r0);
      isa.kernel(a8.data() + r0 * kp, isa.unsigned_activations ? au.data() + r0 * kp : nullptr,
                 rows, block, W.padded_cols, W.row_sums.data() + c0, acc);
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
          // Both operands were divided by their scales, so the product of the two scales restores
          // the sum.
          const float scale = scales[r0 + r] * W.row_scales[c0 + c];
          float y = static_cast<float>(acc[r * 16 + c]) * scale;
          y = y + bias[c0 + c];
          Y[static_cast<size_t>(r0 + r) * ldY + c0 + c] = ActInt8(y, act);
        }
      }
    }
  }
}

void LiteInt8Gemm(const float* X, int M, int K, int ldX, const LiteInt8Weights& W,
                  const float* bias, float* Y, int ldY, int act) {
  LiteInt8GemmWith(LiteSelectInt8Isa(), X, M, K, ldX, W, bias, Y, ldY, act);
}

}  // namespace tavix::vesk
