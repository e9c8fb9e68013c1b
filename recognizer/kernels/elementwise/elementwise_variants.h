// The variants of the element-wise and activation kernels, one table from plainest to widest. The
// drivers of elementwise.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

struct ElementwiseVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*relu)(float* out, const float* in, size_t n);
  void (*sigmoid)(float* out, const float* in, size_t n);
  void (*hard_sigmoid)(float* out, const float* in, size_t n, float alpha, float beta);
  void (*hard_swish)(float* out, const float* in, size_t n);
  void (*swish)(float* out, const float* in, size_t n);
  void (*gelu)(float* out, const float* in, size_t n, size_t group);
  void (*square)(float* out, const float* in, size_t n);
  void (*scale_shift)(float* out, const float* in, size_t n, float scale, float shift);
  void (*binary_elementwise)(float* out, const float* a, const float* b, size_t n, BinaryOp op);
  void (*binary_scalar)(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped);
  void (*binary_broadcast)(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                           size_t b_repeat, BinaryOp op);
  void (*binary_inplace)(float* a, const float* b, size_t n, BinaryOp op);
  void (*binary_broadcast_right_inplace)(float* a, const float* b, size_t n, size_t run,
                                         size_t count, BinaryOp op);
  void (*narrow_int64_to_int32)(int32_t* out, const int32_t* in, int n);
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const ElementwiseVariant> ElementwiseVariants();
// The row the drivers use, chosen once per process.
const ElementwiseVariant& ChosenElementwiseVariant();

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void ReluScalar(float* out, const float* in, size_t n);
void SigmoidScalar(float* out, const float* in, size_t n);
void HardSigmoidScalar(float* out, const float* in, size_t n, float alpha, float beta);
void HardSwishScalar(float* out, const float* in, size_t n);
void SwishScalar(float* out, const float* in, size_t n);
void GeluScalar(float* out, const float* in, size_t n, size_t group);
void SquareScalar(float* out, const float* in, size_t n);
void ScaleShiftScalar(float* out, const float* in, size_t n, float scale, float shift);
void BinaryElementwiseScalar(float* out, const float* a, const float* b, size_t n, BinaryOp op);
void BinaryScalarScalar(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped);
void BinaryBroadcastScalar(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                           size_t b_repeat, BinaryOp op);
void BinaryInplaceScalar(float* a, const float* b, size_t n, BinaryOp op);
void BinaryBroadcastRightInplaceScalar(float* a, const float* b, size_t n, size_t run, size_t count,
                                       BinaryOp op);
void NarrowInt64ToInt32Scalar(int32_t* out, const int32_t* in, int n);

}  // namespace tavix::detail::kernels
