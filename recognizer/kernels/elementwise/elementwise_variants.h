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
  void (*clip)(float* out, const float* in, size_t n, float lo, float hi);
  void (*binary_elementwise)(float* out, const float* a, const float* b, size_t n, BinaryOp op);
  void (*binary_scalar)(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped);
  void (*binary_broadcast)(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                           size_t b_repeat, BinaryOp op);
  void (*binary_inplace)(float* a, const float* b, size_t n, BinaryOp op);
  void (*binary_broadcast_right_inplace)(float* a, const float* b, size_t n, size_t run,
                                         size_t count, BinaryOp op);
  void (*narrow_int64_to_int32)(int32_t* out, const int64_t* in, int n);
  // y += a x: the scalar row rounds the product first, the vector rows fuse it.
  void (*axpy)(float* y, const float* x, float a, size_t n);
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
void AxpyScalar(float* y, const float* x, float a, size_t n);
void ClipScalar(float* out, const float* in, size_t n, float lo, float hi);
void BinaryElementwiseScalar(float* out, const float* a, const float* b, size_t n, BinaryOp op);
void BinaryScalarScalar(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped);
void BinaryBroadcastScalar(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                           size_t b_repeat, BinaryOp op);
void BinaryInplaceScalar(float* a, const float* b, size_t n, BinaryOp op);
void BinaryBroadcastRightInplaceScalar(float* a, const float* b, size_t n, size_t run, size_t count,
                                       BinaryOp op);
void NarrowInt64ToInt32Scalar(int32_t* out, const int64_t* in, int n);

// The sigmoid driver of every row: from 131072 values on (unless DIRUV_DISABLE_SIGMOID_PF) in
// blocks of 16384 over the main executor; a block takes the AVX-512 kernel when the row has one,
// DIRUV_ENABLE_AVX512_SIGMOID asks for it and the block holds 16 values, else the AVX2 kernel on
// the same terms (DIRUV_ENABLE_AVX2_SIGMOID, 8 values), else the library exp.
using UnaryKernel = void (*)(float* out, const float* in, size_t n);
void RunSigmoid(UnaryKernel avx512, UnaryKernel avx2, float* out, const float* in, size_t n);
void SigmoidRowAvx2(float* out, const float* in, size_t n);
void SigmoidRowAvx512(float* out, const float* in, size_t n);
// The exact GELU driver of every row: from 65536 values on (and more than one block) in blocks
// of 32768 over the main executor; the row's vector kernel unless DIRUV_DISABLE_EXACT_GELU_SIMD,
// else the library erf.
void RunExactGelu(UnaryKernel kernel, float* out, const float* in, size_t n);
void GeluRowAvx2(float* out, const float* in, size_t n, size_t group);
void GeluRowAvx512(float* out, const float* in, size_t n, size_t group);

// The kernels the broadcast and in-place drivers are built from, and those drivers, the same for
// every row.
using BinaryElementwiseKernel = void (*)(float* out, const float* a, const float* b, size_t n,
                                         BinaryOp op);
using BinaryScalarKernel = void (*)(float* out, const float* in, size_t n, float s, BinaryOp op,
                                    bool swapped);
void RunBinaryBroadcast(BinaryElementwiseKernel elementwise, BinaryScalarKernel scalar, float* out,
                        const float* a, const float* b, size_t n, size_t a_repeat, size_t b_repeat,
                        BinaryOp op);
void RunBinaryInplace(BinaryElementwiseKernel elementwise, float* a, const float* b, size_t n,
                      BinaryOp op);
void RunBinaryBroadcastRightInplace(BinaryElementwiseKernel elementwise, BinaryScalarKernel scalar,
                                    float* a, const float* b, size_t n, size_t run, size_t count,
                                    BinaryOp op);

// The AVX2+FMA row (elementwise_avx2.cpp) and the AVX-512 row (elementwise_avx512.cpp); scale and
// shift, hard sigmoid and hard swish round as the scalar row, the product before the sum.
void ReluAvx2(float* out, const float* in, size_t n);
void SquareAvx2(float* out, const float* in, size_t n);
void ScaleShiftAvx2(float* out, const float* in, size_t n, float scale, float shift);
void ClipAvx2(float* out, const float* in, size_t n, float lo, float hi);
// The exp approximation's sigmoid over whole vectors, the library exp in the tail: within a few
// units in the last place of the scalar loop, not equal to it.
void SigmoidAvx2(float* out, const float* in, size_t n);
// GELU by the erf approximation over whole vectors, the library erf in the tail.
void ExactGeluAvx2(float* out, const float* in, size_t n);
// The tanh-form GELU of the approximate path (the drivers take it once its switch is read).
void ApproxGeluAvx2(float* out, const float* in, size_t n);
void AxpyAvx2(float* y, const float* x, float a, size_t n);
void BatchNormGeluChannelAvx2(float* out, const float* in, size_t n, float scale, float shift);
void HardSigmoidAvx2(float* out, const float* in, size_t n, float alpha, float beta);
void HardSwishAvx2(float* out, const float* in, size_t n);
void BinaryElementwiseAvx2(float* out, const float* a, const float* b, size_t n, BinaryOp op);
void BinaryScalarAvx2(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped);
void BinaryBroadcastAvx2(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                         size_t b_repeat, BinaryOp op);
void BinaryInplaceAvx2(float* a, const float* b, size_t n, BinaryOp op);
void BinaryBroadcastRightInplaceAvx2(float* a, const float* b, size_t n, size_t run, size_t count,
                                     BinaryOp op);

void ReluAvx512(float* out, const float* in, size_t n);
void SquareAvx512(float* out, const float* in, size_t n);
void ScaleShiftAvx512(float* out, const float* in, size_t n, float scale, float shift);
void ClipAvx512(float* out, const float* in, size_t n, float lo, float hi);
// The exp approximation's sigmoid over whole vectors, the library exp in the tail: within a few
// units in the last place of the scalar loop, not equal to it.
void SigmoidAvx512(float* out, const float* in, size_t n);
// GELU by the erf approximation over whole vectors, the library erf in the tail.
void ExactGeluAvx512(float* out, const float* in, size_t n);
// The tanh-form GELU of the approximate path (the drivers take it once its switch is read).
void ApproxGeluAvx512(float* out, const float* in, size_t n);
void AxpyAvx512(float* y, const float* x, float a, size_t n);
void BatchNormGeluChannelAvx512(float* out, const float* in, size_t n, float scale, float shift);
void HardSigmoidAvx512(float* out, const float* in, size_t n, float alpha, float beta);
void HardSwishAvx512(float* out, const float* in, size_t n);
void BinaryElementwiseAvx512(float* out, const float* a, const float* b, size_t n, BinaryOp op);
void BinaryScalarAvx512(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped);
void BinaryBroadcastAvx512(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                           size_t b_repeat, BinaryOp op);
void BinaryInplaceAvx512(float* a, const float* b, size_t n, BinaryOp op);
void BinaryBroadcastRightInplaceAvx512(float* a, const float* b, size_t n, size_t run, size_t count,
                                       BinaryOp op);

}  // namespace tavix::detail::kernels
