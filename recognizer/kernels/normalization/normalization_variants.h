// The variants of the normalisation, softmax and channel-gate kernels, one table from plainest to
// widest. The drivers of normalization.h run the widest row this processor runs (DIRUV_FORCE_ISA
// and DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

struct NormalizationVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*batch_norm_affine)(float* out, const float* in, const float* scale, const float* shift,
                            int N, int C, size_t plane);
  void (*batch_norm_gelu)(float* out, const float* in, const float* scale, const float* shift,
                          int N, int C, size_t plane);
  void (*batch_norm_swish)(float* out, const float* in, const float* scale, const float* shift,
                           int N, int C, size_t plane);
  void (*batch_norm_swish_binary)(float* out, const float* in, const float* scale,
                                  const float* shift, const float* other, int N, int C,
                                  size_t plane, BinaryOp op);
  void (*softmax_rows_inplace)(float* data, size_t rows, size_t cols);
  void (*spatial_mean)(float* out, const float* in, size_t planes, size_t plane);
  void (*squeeze_excitation_gate_inplace)(float* data, const float* w1, const float* b1,
                                          const float* w2, const float* b2, int N, int C, int Cm,
                                          size_t plane, float alpha, float beta, bool residual);
  // One layer-norm row once its mean and denominator are known, and the fewest columns it takes
  // (a shorter row goes to the next narrower row of the table).
  void (*layer_norm_row)(float* out, const float* in, const float* gamma, const float* beta,
                         size_t n, float mean, float denom);
  size_t layer_norm_min_cols;
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const NormalizationVariant> NormalizationVariants();
// The row the drivers use, chosen once per process.
const NormalizationVariant& ChosenNormalizationVariant();

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void BatchNormAffineScalar(float* out, const float* in, const float* scale, const float* shift,
                           int N, int C, size_t plane);
void BatchNormGeluScalar(float* out, const float* in, const float* scale, const float* shift, int N,
                         int C, size_t plane);
void BatchNormSwishScalar(float* out, const float* in, const float* scale, const float* shift,
                          int N, int C, size_t plane);
void BatchNormSwishBinaryScalar(float* out, const float* in, const float* scale, const float* shift,
                                const float* other, int N, int C, size_t plane, BinaryOp op);
void SoftmaxRowsInplaceScalar(float* data, size_t rows, size_t cols);
void SpatialMeanScalar(float* out, const float* in, size_t planes, size_t plane);
void SqueezeExcitationGateInplaceScalar(float* data, const float* w1, const float* b1,
                                        const float* w2, const float* b2, int N, int C, int Cm,
                                        size_t plane, float alpha, float beta, bool residual);

// out = ((in - mean) * (1 / denom)) * gamma + beta, each step rounded.
void LayerNormRowScalar(float* out, const float* in, const float* gamma, const float* beta,
                        size_t n, float mean, float denom);

// The drivers whose per-plane work is another family's kernel, the same for every row: the
// batch normalisation's scale and shift of each plane, and the gate's scaling of each plane.
using PlaneScaleShift = void (*)(float* out, const float* in, size_t n, float scale, float shift);
using PlaneScale = void (*)(float* p, size_t n, float g);
using SpatialMeanKernel = void (*)(float* out, const float* in, size_t planes, size_t plane);
// The GELU form: each plane of 65536 values or more, while DIRUV_APPROX_GELU is set and
// DIRUV_DISABLE_FUSED_BN_GELU is not (both looked up for every plane), through the row's fused
// channel kernel (scale and shift fused, then the tanh-form GELU); every other plane through the
// exact scalar formula.
void RunBatchNormGelu(PlaneScaleShift bn_gelu_channel, float* out, const float* in,
                      const float* scale, const float* shift, int N, int C, size_t plane);
void RunBatchNormAffine(PlaneScaleShift kernel, float* out, const float* in, const float* scale,
                        const float* shift, int N, int C, size_t plane);
// The gate's planes are scaled over the main executor when split_scaling (the AVX2 row's) and
// the planes hold 16384 values or more and there are 8 or more (unless DIRUV_DISABLE_AVX2_SE_PF).
void RunSqueezeExcitationGate(SpatialMeanKernel mean, PlaneScale scale_plane, bool split_scaling,
                              float* data, const float* w1, const float* b1, const float* w2,
                              const float* b2, int N, int C, int Cm, size_t plane, float alpha,
                              float beta, bool residual);

// The spatial mean of the vector rows: the AVX-512 kernel over all planes on the calling thread;
// the AVX2 one split over the main executor for planes of 16384 values or more and 8 planes or
// more (unless DIRUV_DISABLE_AVX2_SE_PF). Their sums run in another order than the scalar loop's,
// so the means differ from it in the last bits.
void SpatialMeanAvx2(float* out, const float* in, size_t planes, size_t plane);
void SpatialMeanAvx512(float* out, const float* in, size_t planes, size_t plane);
void SpatialMeanRowAvx2(float* out, const float* in, size_t planes, size_t plane);
void SpatialMeanRowAvx512(float* out, const float* in, size_t planes, size_t plane);

// out = fma((in - mean) / denom, gamma, beta) over whole vectors with a true division; the tail
// multiplies (in - mean) by 1 / denom instead, then the same fused step.
void LayerNormRowAvx2(float* out, const float* in, const float* gamma, const float* beta, size_t n,
                      float mean, float denom);
void LayerNormRowAvx512(float* out, const float* in, const float* gamma, const float* beta,
                        size_t n, float mean, float denom);

}  // namespace tavix::detail::kernels
