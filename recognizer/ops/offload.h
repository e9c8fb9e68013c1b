// The GPU offload gates. Under Backend::Hybrid a gate checks that its operator is large and
// regular enough to be worth the device, then decides once per operator geometry and GPU
// configuration, by an admission benchmark that races the CPU kernel against the device, and
// keeps that decision for the process. This system has no device, so every decision is "not
// admitted", every gate answers false and the caller computes on the CPU exactly as it would
// without the gate. Under any other backend a gate answers false at once. Gates never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"
#include "recognizer/ops/admission_bench.h"

namespace tavix::detail {

using kernels::BinaryOp;

bool TryOffloadBroadcastRightInplace(Backend backend, Tensor& dst, const Tensor& src, size_t inner,
                                     BinaryOp op, bool constant) noexcept;
bool TryOffloadBinaryInplace(Backend backend, Tensor& dst, const Tensor& src, BinaryOp op,
                             bool constant) noexcept;
bool TryOffloadBatchNormAffine(Backend backend, Tensor& x, const Tensor& scale, const Tensor& shift,
                               bool constant) noexcept;
bool TryOffloadBatchNormSwishAdd(Backend backend, Tensor& x, const Tensor& scale,
                                 const Tensor& shift, const Tensor& addend, bool constant) noexcept;
bool TryOffloadBatchNormSwish(Backend backend, Tensor& x, const Tensor& scale, const Tensor& shift,
                              bool constant) noexcept;
bool TryOffloadConv2d(Backend backend, Tensor& out, const Tensor& in, const Tensor& weight,
                      const Tensor* bias, int stride_h, int stride_w, int pad_top, int pad_left,
                      bool constant, bool relu, bool swish, bool sigmoid, bool hardswish) noexcept;
bool TryOffloadPointwiseConvAdd(Backend backend, Tensor& out, const Tensor& in,
                                const Tensor& weight, const Tensor* bias, const Tensor& residual,
                                bool relu, bool constant, bool swish) noexcept;

bool TryOffloadConcatConv(Backend backend, Tensor& out, const float* const* inputs,
                          const int* channels, int count, const Tensor& weight, const Tensor* bias,
                          int in_h, int in_w, int out_h, int out_w, int kh, int kw, int stride_h,
                          int stride_w, int pad_top, int pad_left, bool relu, bool pooled,
                          bool constant) noexcept;
bool TryOffloadConvTranspose2x2(Backend backend, Tensor& out, const Tensor& in,
                                const Tensor& weight, const Tensor* bias, bool constant) noexcept;
bool TryOffloadConvTranspose2x2Add(Backend backend, Tensor& out, const Tensor& in,
                                   const Tensor& weight, const Tensor* bias, const Tensor& residual,
                                   bool constant) noexcept;
bool TryOffloadDepthwiseConv(Backend backend, Tensor& out, const Tensor& in, const Tensor& weight,
                             const Tensor* bias, int stride_h, int stride_w, int pad_top,
                             int pad_left, bool constant, bool relu, bool swish,
                             bool hardswish) noexcept;
bool TryOffloadDepthwisePointwiseConv(Backend backend, Tensor& out, const Tensor& in,
                                      const Tensor& dw_weight, const Tensor& dw_bias,
                                      const Tensor& pw_weight, const Tensor& pw_bias, int stride_h,
                                      int stride_w, int pad_top, int pad_left, bool constant,
                                      bool gelu) noexcept;
bool TryOffloadPointwiseConv(Backend backend, Tensor& out, const Tensor& in, const Tensor& weight,
                             const Tensor* bias, bool relu, bool constant, bool swish, bool sigmoid,
                             bool hardsigmoid, float alpha, float beta, bool hardswish) noexcept;

// The operators with admissions of their own (same rules as the gates): the MatMul product of
// M x K by K x N rows (with or without a bias; the Swish form has its own decisions), the 2x
// nearest resize-add of an N x C x H x W input, and the recogniser's terminal CTC product of
// rows x depth features by depth x vocab weights (traced under the hybrid trace switch).
bool GemmOffloadAdmitted(Backend backend, int64_t M, int64_t K, int64_t N, bool bias, bool swish,
                         bool constant) noexcept;
bool NearestResizeAddOffloadAdmitted(Backend backend, int64_t N, int64_t C, int64_t H,
                                     int64_t W) noexcept;
bool CtcGemmOffloadAdmitted(Backend backend, int rows, int depth, int vocab,
                            bool constant) noexcept;

// How many admission benchmarks the gates have run in this process (tests only).
size_t OffloadBenchmarkRunsForTest() noexcept;

}  // namespace tavix::detail
