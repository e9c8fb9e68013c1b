/*
 * Binds each element-wise operation to one implementation per instruction set and forwards the
 * public calls to the row picked for this process. Rows are filled by position, so their entries
 * must keep the field order of the variant struct. A driver fetches the chosen row, passes it
 * through Traced with its own name, and calls the matching entry with its arguments. Swish and the
 * int64 narrowing point at the scalar code in all three rows, so the choice of row does not change
 * their results.
 */
#include "recognizer/kernels/elementwise/elementwise_variants.h"

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The scalar reference first, then elementwise_avx2.cpp's and elementwise_avx512.cpp's rows.
constexpr ElementwiseVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &ReluScalar, &SigmoidScalar, &HardSigmoidScalar,
     &HardSwishScalar, &SwishScalar, &GeluScalar, &SquareScalar, &ScaleShiftScalar, &ClipScalar,
     &BinaryElementwiseScalar, &BinaryScalarScalar, &BinaryBroadcastScalar, &BinaryInplaceScalar,
     &BinaryBroadcastRightInplaceScalar, &NarrowInt64ToInt32Scalar, &AxpyScalar},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &ReluAvx2, &SigmoidRowAvx2, &HardSigmoidAvx2,
     &HardSwishAvx2, &SwishScalar, &GeluRowAvx2, &SquareAvx2, &ScaleShiftAvx2, &ClipAvx2,
     &BinaryElementwiseAvx2, &BinaryScalarAvx2, &BinaryBroadcastAvx2, &BinaryInplaceAvx2,
     &BinaryBroadcastRightInplaceAvx2, &NarrowInt64ToInt32Scalar, &AxpyAvx2},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &ReluAvx512, &SigmoidRowAvx512,
     &HardSigmoidAvx512, &HardSwishAvx512, &SwishScalar, &GeluRowAvx512, &SquareAvx512,
     &ScaleShiftAvx512, &ClipAvx512, &BinaryElementwiseAvx512, &BinaryScalarAvx512,
     &BinaryBroadcastAvx512, &BinaryInplaceAvx512, &BinaryBroadcastRightInplaceAvx512,
     &NarrowInt64ToInt32Scalar, &AxpyAvx512},
};

}  // namespace

// The span views the static table without copying it. Scalar must stay in front, since the tests
// take the first row as their reference.
std::span<const ElementwiseVariant> ElementwiseVariants() { return kRows; }

const ElementwiseVariant& ChosenElementwiseVariant() {
  // Initialised once, on the first call, and thread-safe by the language's rule for local statics.
  // Later changes to whatever WidestAllowed consults do not alter the row.
  static const ElementwiseVariant& chosen = WidestAllowed(ElementwiseVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void Axpy(float* y, const float* x, float a, size_t n) {
  // __func__ has to be written in the driver itself, because inside a shared helper it would give
  // the helper's name.
  Traced(ChosenElementwiseVariant(), __func__).axpy(y, x, a, n);
}

void Relu(float* out, const float* in, size_t n) {
  Traced(ChosenElementwiseVariant(), __func__).relu(out, in, n);
}

void Sigmoid(float* out, const float* in, size_t n) {
  Traced(ChosenElementwiseVariant(), __func__).sigmoid(out, in, n);
}

void HardSigmoid(float* out, const float* in, size_t n, float alpha, float beta) {
  // The sum is clamped to 0..1 and NaN gives 0: with alpha 0.2 and beta 0.5, x = 1 gives about 0.7
  // and x = 3 gives 1.
  Traced(ChosenElementwiseVariant(), __func__).hard_sigmoid(out, in, n, alpha, beta);
}

void HardSwish(float* out, const float* in, size_t n) {
  Traced(ChosenElementwiseVariant(), __func__).hard_swish(out, in, n);
}

void Swish(float* out, const float* in, size_t n) {
  Traced(ChosenElementwiseVariant(), __func__).swish(out, in, n);
}

void Gelu(float* out, const float* in, size_t n, size_t group) {
  // A group of 0, or one that does not divide n, counts as n.
  Traced(ChosenElementwiseVariant(), __func__).gelu(out, in, n, group);
}

void ExactGelu(float* out, const float* in, size_t n) {
  // Empty or null input returns before a row is chosen or traced.
  if (out == nullptr || in == nullptr || n == 0) return;
  // A group of one value never takes the tanh form.
  Traced(ChosenElementwiseVariant(), __func__).gelu(out, in, n, 1);
}

void Square(float* out, const float* in, size_t n) {
  Traced(ChosenElementwiseVariant(), __func__).square(out, in, n);
}

void ScaleShift(float* out, const float* in, size_t n, float scale, float shift) {
  Traced(ChosenElementwiseVariant(), __func__).scale_shift(out, in, n, scale, shift);
}

void Clip(float* out, const float* in, size_t n, float lo, float hi) {
  // NaN values pass through, and a NaN bound bounds nothing.
  Traced(ChosenElementwiseVariant(), __func__).clip(out, in, n, lo, hi);
}

void BinaryElementwise(float* out, const float* a, const float* b, size_t n, BinaryOp op) {
  Traced(ChosenElementwiseVariant(), __func__).binary_elementwise(out, a, b, n, op);
}

void BinaryScalar(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped) {
  Traced(ChosenElementwiseVariant(), __func__).binary_scalar(out, in, n, s, op, swapped);
}

void BinaryBroadcast(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                     size_t b_repeat, BinaryOp op) {
  // With repeats 1 and 5, a advances on each element while b holds one value per run of 5.
  Traced(ChosenElementwiseVariant(), __func__)
      .binary_broadcast(out, a, b, n, a_repeat, b_repeat, op);
}

void BinaryInplace(float* a, const float* b, size_t n, BinaryOp op) {
  Traced(ChosenElementwiseVariant(), __func__).binary_inplace(a, b, n, op);
}

void BinaryBroadcastRightInplace(float* a, const float* b, size_t n, size_t run, size_t count,
                                 BinaryOp op) {
  Traced(ChosenElementwiseVariant(), __func__)
      .binary_broadcast_right_inplace(a, b, n, run, count, op);
}

void NarrowInt64ToInt32(int32_t* out, const int64_t* in, int n) {
  // Keeps the low 32 bits without saturating: 0x100000005 becomes 5 and INT64_MIN becomes 0.
  Traced(ChosenElementwiseVariant(), __func__).narrow_int64_to_int32(out, in, n);
}

}  // namespace tavix::detail::kernels
