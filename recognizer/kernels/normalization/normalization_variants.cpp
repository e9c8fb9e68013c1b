/*
 * Fills a table with one row of normalisation, softmax, channel-gate and spatial-mean kernels per
 * instruction set and sends the public drivers through one chosen row. Thin templates take other
 * kernels as compile-time arguments, so the adapted functions match the table's plain function
 * pointers and carry no state. The first driver call settles the row for the rest of the process,
 * and each driver hands its arguments on unchanged. The vector rows still hold scalar entries for
 * some operations, so a wide processor does not imply a vector loop.
 */
#include "recognizer/kernels/normalization/normalization_variants.h"

#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The vector rows: the batch normalisation's planes through the element-wise family's scale and
// shift (the product rounded first, as the scalar row), the gate's planes through its
// multiplication by a scalar (exact, as the scalar row's), the gate's means through the row's
// spatial mean, the GELU form's large planes (where the approximate form is asked for) through
// the scale and shift and the tanh-form GELU; the exact GELU and swish forms and the softmax keep
// the scalar loops.
template <PlaneScaleShift kScaleShift>
void BatchNormAffineWith(float* out, const float* in, const float* scale, const float* shift, int N,
                         int C, size_t plane) {
  RunBatchNormAffine(kScaleShift, out, in, scale, shift, N, C, plane);
}

// The fused channel kernel has the same pointer type as a plain scale and shift, so passing the
// wrong one here would compile and silently leave out the GELU.
template <PlaneScaleShift kBnGeluChannel>
void BatchNormGeluWith(float* out, const float* in, const float* scale, const float* shift, int N,
                       int C, size_t plane) {
  RunBatchNormGelu(kBnGeluChannel, out, in, scale, shift, N, C, plane);
}

template <BinaryScalarKernel kBinaryScalar>
void ScalePlaneWith(float* p, size_t n, float g) {
  // Source and destination are the same pointer: the plane is scaled in place.
  kBinaryScalar(p, p, n, g, BinaryOp::kMul, false);
}

// kSplitScaling only permits a split; the runner still weighs the sizes. For the AVX2 row, 8
// planes of 128 x 128 = 16384 values just reach both limits.
template <SpatialMeanKernel kMean, BinaryScalarKernel kBinaryScalar, bool kSplitScaling>
void SqueezeExcitationGateWith(float* data, const float* w1, const float* b1, const float* w2,
                               const float* b2, int N, int C, int Cm, size_t plane, float alpha,
                               float beta, bool residual) {
  RunSqueezeExcitationGate(kMean, &ScalePlaneWith<kBinaryScalar>, kSplitScaling, data, w1, b1, w2,
                           b2, N, C, Cm, plane, alpha, beta, residual);
}

// Order matters twice: rows go from narrowest to widest, and entries are matched to the struct's
// fields by position. The affine, GELU and swish entries share one signature, so the compiler
// would not notice two of them swapped. The last number is the layer-norm minimum: 20 columns fit
// the avx512 row, 12 fall to avx2, and 5 reach scalar, whose minimum of 0 takes any length.
constexpr NormalizationVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &BatchNormAffineScalar, &BatchNormGeluScalar,
     &BatchNormSwishScalar, &BatchNormSwishBinaryScalar, &SoftmaxRowsInplaceScalar,
     &SpatialMeanScalar, &SqueezeExcitationGateInplaceScalar, &LayerNormRowScalar, 0},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &BatchNormAffineWith<&ScaleShiftAvx2>,
     &BatchNormGeluWith<&BatchNormGeluChannelAvx2>, &BatchNormSwishScalar,
     &BatchNormSwishBinaryScalar, &SoftmaxRowsInplaceScalar, &SpatialMeanRowAvx2,
     &SqueezeExcitationGateWith<&SpatialMeanRowAvx2, &BinaryScalarAvx2, true>, &LayerNormRowAvx2,
     8},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &BatchNormAffineWith<&ScaleShiftAvx512>,
     &BatchNormGeluWith<&BatchNormGeluChannelAvx512>, &BatchNormSwishScalar,
     &BatchNormSwishBinaryScalar, &SoftmaxRowsInplaceScalar, &SpatialMeanRowAvx512,
     &SqueezeExcitationGateWith<&SpatialMeanRowAvx512, &BinaryScalarAvx512, false>,
     &LayerNormRowAvx512, 16},
};

}  // namespace

std::span<const NormalizationVariant> NormalizationVariants() { return kRows; }

const NormalizationVariant& ChosenNormalizationVariant() {
  // A function-local static is initialised once even if several threads make the first call
  // together, so concurrent drivers agree on the row.
  static const NormalizationVariant& chosen = WidestAllowed(NormalizationVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void BatchNormAffine(float* out, const float* in, const float* scale, const float* shift, int N,
                     int C, size_t plane) {
  // __func__ has to be written in each driver: inside a shared helper it would give the trace the
  // helper's name.
  Traced(ChosenNormalizationVariant(), __func__)
      .batch_norm_affine(out, in, scale, shift, N, C, plane);
}

void BatchNormGelu(float* out, const float* in, const float* scale, const float* shift, int N,
                   int C, size_t plane) {
  Traced(ChosenNormalizationVariant(), __func__)
      .batch_norm_gelu(out, in, scale, shift, N, C, plane);
}

void BatchNormSwish(float* out, const float* in, const float* scale, const float* shift, int N,
                    int C, size_t plane) {
  Traced(ChosenNormalizationVariant(), __func__)
      .batch_norm_swish(out, in, scale, shift, N, C, plane);
}

void BatchNormSwishBinary(float* out, const float* in, const float* scale, const float* shift,
                          const float* other, int N, int C, size_t plane, BinaryOp op) {
  Traced(ChosenNormalizationVariant(), __func__)
      .batch_norm_swish_binary(out, in, scale, shift, other, N, C, plane, op);
}

void SoftmaxRowsInplace(float* data, size_t rows, size_t cols) {
  // All three rows hold the same scalar softmax, so the chosen row does not affect the result; the
  // two swish drivers are alike in this.
  Traced(ChosenNormalizationVariant(), __func__).softmax_rows_inplace(data, rows, cols);
}

void SpatialMean(float* out, const float* in, size_t planes, size_t plane) {
  Traced(ChosenNormalizationVariant(), __func__).spatial_mean(out, in, planes, plane);
}

void SqueezeExcitationGateInplace(float* data, const float* w1, const float* b1, const float* w2,
                                  const float* b2, int N, int C, int Cm, size_t plane, float alpha,
                                  float beta, bool residual) {
  // In the vector rows the gate is built over the same mean kernel as that row's spatial_mean
  // entry, so a new mean kernel has to be changed in both places.
  Traced(ChosenNormalizationVariant(), __func__)
      .squeeze_excitation_gate_inplace(data, w1, b1, w2, b2, N, C, Cm, plane, alpha, beta,
                                       residual);
}

}  // namespace tavix::detail::kernels
