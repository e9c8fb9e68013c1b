/*
 * Combines two tensors element by element under broadcasting. Both entry points check the
 * operands, derive the broadcast shape and allocate the result. BinaryElementwiseOp then tries the
 * simple layouts first (a single value on one side, equal shapes, one side repeated in runs) and
 * falls back to an index lookup per element. BroadcastBinaryMap uses that lookup throughout,
 * because its callable is not one of the kernels' BinaryOp values.
 */
#include "recognizer/ops/binary_ops.h"

#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"

namespace tavix::detail {
namespace {

// Operands must hold what their shapes say, or the kernels would read past their data.
void CheckOperands(const Tensor& A, const Tensor& B) {
  if (!Consistent(A) || !Consistent(B)) ThrowOnnxError("invalid tensor shape");
}

}  // namespace

Tensor BinaryElementwiseOp(const Tensor& A, const Tensor& B, BinaryOp op) {
  CheckOperands(A, B);
  std::vector<int64_t> shape = BroadcastShape(A.shape, B.shape);
  const uint64_t n = ShapeElementCount(shape);
  Tensor out(std::move(shape), std::vector<float>(n, 0.0f));
  if (n == 0) return out;
  // The final flag tells the kernel that the single value is the left operand, which matters for
  // Sub and Div: {1} / {2, 4, 8} must give 0.5, 0.25, 0.125.
  if (A.data.size() == 1) {
    kernels::BinaryScalar(out.data.data(), B.data.data(), n, A.data[0], op, true);
    return out;
  }
  if (B.data.size() == 1) {
    kernels::BinaryScalar(out.data.data(), A.data.data(), n, B.data[0], op, false);
    return out;
  }
  if (A.shape == out.shape && B.shape == out.shape) {
    kernels::BinaryElementwise(out.data.data(), A.data.data(), B.data.data(), n, op);
    return out;
  }
  // With f == 1, A advances element by element while B supplies one value per run: for g = 16 and
  // n = 256, sixteen calls read B[0] to B[15]. The other branch mirrors this.
  const int64_t f = BroadcastTrailingSize(out.shape, A);
  const int64_t g = BroadcastTrailingSize(out.shape, B);
  if (f != 0 && g != 0 && (f == 1 || g == 1)) {
    const uint64_t run = f == 1 ? static_cast<uint64_t>(g) : static_cast<uint64_t>(f);
    if (n % run == 0) {
      for (uint64_t m = 0; m < n; m += run) {
        if (f == 1) {
          kernels::BinaryBroadcast(out.data.data() + m, A.data.data() + m, B.data.data() + m / g,
                                   run, 1, run, op);
        } else {
          kernels::BinaryBroadcast(out.data.data() + m, A.data.data() + m / f, B.data.data() + m,
                                   run, run, 1, op);
        }
      }
      return out;
    }
  }
  const BroadcastSourceIndex ia(out.shape, A.shape);
  const BroadcastSourceIndex ib(out.shape, B.shape);
  for (uint64_t i = 0; i < n; ++i) {
    out.data[i] = kernels::ApplyBinary(A.data[ia(i)], B.data[ib(i)], op);
  }
  return out;
}

Tensor BroadcastBinaryMap(const Tensor& A, const Tensor& B,
                          const std::function<float(float, float)>& fn) {
  CheckOperands(A, B);
  std::vector<int64_t> shape = BroadcastShape(A.shape, B.shape);
  const uint64_t n = ShapeElementCount(shape);
  Tensor out(std::move(shape), std::vector<float>(n, 0.0f));
  const BroadcastSourceIndex ia(out.shape, A.shape);
  const BroadcastSourceIndex ib(out.shape, B.shape);
  for (uint64_t i = 0; i < n; ++i) out.data[i] = fn(A.data[ia(i)], B.data[ib(i)]);
  return out;
}

}  // namespace tavix::detail
