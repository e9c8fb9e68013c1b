#include "recognizer/ops/transpose.h"

#include <algorithm>
#include <cstring>

#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr uint64_t kTile = 32;

// dst (cols x rows) = transpose of src (rows x cols), in 32 x 32 tiles.
void TransposeMatrix(float* dst, const float* src, uint64_t rows, uint64_t cols) {
  for (uint64_t r0 = 0; r0 < rows; r0 += kTile) {
    for (uint64_t c0 = 0; c0 < cols; c0 += kTile) {
      const uint64_t r1 = std::min(rows, r0 + kTile), c1 = std::min(cols, c0 + kTile);
      for (uint64_t r = r0; r < r1; ++r) {
        for (uint64_t c = c0; c < c1; ++c) dst[c * rows + r] = src[r * cols + c];
      }
    }
  }
}

using Perm = std::vector<int64_t>;

}  // namespace

Tensor TransposeOp(const Node& node, const Tensor& input) {
  const size_t r = input.shape.size();
  Perm perm = node.AttrInts("perm", {});
  if (perm.empty()) {
    for (size_t i = 0; i < r; ++i) perm.push_back(static_cast<int64_t>(r - 1 - i));
  }
  if (perm.size() != r) ThrowOnnxError("bad transpose");
  // Anything but a permutation of 0..r-1 would index outside the shape.
  std::vector<bool> seen(r, false);
  for (int64_t p : perm) {
    if (p < 0 || p >= static_cast<int64_t>(r) || seen[p]) ThrowOnnxError("bad transpose");
    seen[p] = true;
  }
  if (!Consistent(input)) ThrowOnnxError("invalid tensor shape");
  const std::vector<int64_t>& in = input.shape;
  std::vector<int64_t> out_dims(r);
  for (size_t i = 0; i < r; ++i) out_dims[i] = in[perm[i]];
  std::vector<float> out(input.data.size());
  const float* src = input.data.data();
  float* dst = out.data();
  auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
  static const bool qkv_off =
      kernels::SwitchPresent(kernels::switches::kDisableQkvTransposeFastpath);
  if (out.empty()) {
    // Nothing to move.
  } else if (r == 3 && perm == Perm{0, 2, 1}) {
    const uint64_t block = u(in[1]) * u(in[2]);
    for (uint64_t b = 0; b < u(in[0]); ++b) {
      TransposeMatrix(dst + b * block, src + b * block, u(in[1]), u(in[2]));
    }
  } else if (r == 4 && perm == Perm{0, 2, 1, 3}) {
    const uint64_t d1 = u(in[1]), d2 = u(in[2]), d3 = u(in[3]);
    for (uint64_t a = 0; a < u(in[0]); ++a) {
      for (uint64_t i = 0; i < d2; ++i) {
        for (uint64_t k = 0; k < d1; ++k) {
          std::memcpy(dst + ((a * d2 + i) * d1 + k) * d3, src + ((a * d1 + k) * d2 + i) * d3,
                      d3 * sizeof(float));
        }
      }
    }
  } else if (r == 4 && perm == Perm{0, 1, 3, 2}) {
    const uint64_t block = u(in[2]) * u(in[3]);
    for (uint64_t b = 0; b < u(in[0]) * u(in[1]); ++b) {
      TransposeMatrix(dst + b * block, src + b * block, u(in[2]), u(in[3]));
    }
  } else if (!qkv_off && r == 5 && perm == Perm{2, 0, 3, 1, 4} && in[2] == 3 && in[4] != 0) {
    const uint64_t B = u(in[0]), N = u(in[1]), H = u(in[3]), D = u(in[4]);
    for (uint64_t q = 0; q < 3; ++q) {
      for (uint64_t b = 0; b < B; ++b) {
        for (uint64_t h = 0; h < H; ++h) {
          for (uint64_t n = 0; n < N; ++n) {
            std::memcpy(dst + (((q * B + b) * H + h) * N + n) * D,
                        src + (((b * N + n) * 3 + q) * H + h) * D, D * sizeof(float));
          }
        }
      }
    }
  } else {
    const std::vector<uint64_t> out_strides = RowMajorStrides(out_dims);
    const std::vector<uint64_t> in_strides = RowMajorStrides(in);
    for (uint64_t j = 0; j < out.size(); ++j) {
      uint64_t s = 0;
      for (size_t l = 0; l < r; ++l) {
        s += (j / out_strides[l]) % u(out_dims[l]) * in_strides[perm[l]];
      }
      dst[j] = src[s];
    }
  }
  return Tensor(std::move(out_dims), std::move(out));
}

}  // namespace tavix::detail
