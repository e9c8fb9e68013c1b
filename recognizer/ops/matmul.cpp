#include "recognizer/ops/matmul.h"

#include <limits>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

void CheckBias(const Tensor* bias, int64_t N, const char* message) {
  if (bias != nullptr && static_cast<int64_t>(bias->data.size()) != N) ThrowOnnxError(message);
}

}  // namespace

Tensor MatMulOp(const Tensor& A, const Tensor& B, const Tensor* bias, Backend backend,
                bool constant_weights) {
  const size_t ra = A.shape.size(), rb = B.shape.size();
  if (ra < 2 || rb < 2) ThrowOnnxError("MatMul rank < 2");
  if (!Consistent(A) || !Consistent(B)) ThrowOnnxError("invalid tensor shape");
  const int64_t M = A.shape[ra - 2], K = A.shape[ra - 1], N = B.shape[rb - 1];
  if (K != B.shape[rb - 2]) ThrowOnnxError("MatMul mismatch");
  // Gemm reads N bias values per row and takes 32-bit sizes.
  CheckBias(bias, N, "MatMul bias shape");
  if (M > kIntMax || K > kIntMax || N > kIntMax) ThrowOnnxError("MatMul size overflow");
  const std::vector<int64_t> a_batch(A.shape.begin(), A.shape.end() - 2);
  const std::vector<int64_t> b_batch(B.shape.begin(), B.shape.end() - 2);
  const std::vector<int64_t> batch = BroadcastShape(a_batch, b_batch);
  std::vector<int64_t> out_shape = batch;
  out_shape.push_back(M);
  out_shape.push_back(N);
  const uint64_t count = ShapeElementCount(out_shape);
  const uint64_t batches = ShapeElementCount(batch);
  Tensor out(out_shape, std::vector<float>(count, 0.0f));
  const float* b_data = bias != nullptr ? bias->data.data() : nullptr;
  static const bool fold_off = kernels::SwitchPresent(kernels::switches::kDisableMatmulBatchFold);
  if (!fold_off && rb == 2) {
    const uint64_t rows = static_cast<uint64_t>(M) * batches;
    if (rows > static_cast<uint64_t>(kIntMax)) ThrowOnnxError("MatMul batch rows overflow");
    // An admitted device would compute the product; none does here, so the CPU one follows.
    static_cast<void>(GemmOffloadAdmitted(backend, static_cast<int64_t>(rows), K, N,
                                          bias != nullptr, false, constant_weights));
    kernels::Gemm(out.data.data(), A.data.data(), B.data.data(), b_data, static_cast<int>(rows),
                  static_cast<int>(N), static_cast<int>(K));
    return out;
  }
  const BroadcastSourceIndex ia(batch, a_batch);
  const BroadcastSourceIndex ib(batch, b_batch);
  const uint64_t mn = static_cast<uint64_t>(M) * N, mk = static_cast<uint64_t>(M) * K,
                 kn = static_cast<uint64_t>(K) * N;
  for (uint64_t j = 0; j < batches; ++j) {
    kernels::Gemm(out.data.data() + j * mn, A.data.data() + ia(j) * mk, B.data.data() + ib(j) * kn,
                  b_data, static_cast<int>(M), static_cast<int>(N), static_cast<int>(K));
  }
  return out;
}

Tensor FusedMatMulBiasSwishOp(const Tensor& A, const Tensor& B, const Tensor& bias, Backend backend,
                              bool constant_weights) {
  if (A.shape.size() < 2) ThrowOnnxError("FusedMatMulBiasSwish rank");
  const int64_t K = A.shape.back();
  if (B.shape.size() != 2 || B.shape[0] != K || !Consistent(B) ||
      static_cast<int64_t>(bias.data.size()) != B.shape[1]) {
    ThrowOnnxError("FusedMatMulBiasSwish shape");
  }
  const int64_t N = B.shape[1];
  const uint64_t elements = ShapeElementCount(A.shape);
  if (K == 0 || elements % static_cast<uint64_t>(K) != 0 || A.data.size() != elements) {
    ThrowOnnxError("FusedMatMulBiasSwish input");
  }
  const uint64_t rows = elements / static_cast<uint64_t>(K);
  if (rows > static_cast<uint64_t>(kIntMax) || K > kIntMax || N > kIntMax) {
    ThrowOnnxError("MatMul size overflow");
  }
  std::vector<int64_t> out_shape = A.shape;
  out_shape.back() = N;
  Tensor out(out_shape, std::vector<float>(ShapeElementCount(out_shape), 0.0f));
  static_cast<void>(
      GemmOffloadAdmitted(backend, static_cast<int64_t>(rows), K, N, true, true, constant_weights));
  kernels::Gemm(out.data.data(), A.data.data(), B.data.data(), bias.data.data(),
                static_cast<int>(rows), static_cast<int>(N), static_cast<int>(K));
  kernels::Swish(out.data.data(), out.data.data(), out.data.size());
  return out;
}

}  // namespace tavix::detail
