// The CPU halves of the hybrid admission benchmarks. A benchmark builds synthetic inputs of one
// operator geometry, times the CPU kernel the operator would otherwise run and would then time
// the GPU device on the same inputs. This system has no device: after the CPU half every
// benchmark answers "not admitted", and both timing slots (GPU milliseconds first, CPU second;
// either may be null) keep the +infinity written before any test. Invalid or overflowing sizes
// answer "not admitted" before anything is allocated. A benchmark never throws and keeps
// nothing between calls.
#pragma once

#include <cstddef>
#include <vector>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail {

using BenchOps = std::vector<kernels::BinaryOp>;

bool BenchBinaryBroadcastRight(size_t per, size_t batch, size_t inner, size_t count,
                               const BenchOps& ops, double* gpu_ms, double* cpu_ms, bool constant);
bool BenchBinaryInplace(size_t per, size_t batch, const BenchOps& ops, double* gpu_ms,
                        double* cpu_ms, bool constant);
bool BenchBinaryElementwise(size_t n, kernels::BinaryOp op, double* gpu_ms, double* cpu_ms,
                            bool constant);
bool BenchBinaryBroadcastChain(size_t per, size_t batch, size_t inner, size_t count, double* gpu_ms,
                               double* cpu_ms, bool constant);
bool BenchBatchNormSwish(size_t per, size_t batch, size_t inner, size_t count, double* gpu_ms,
                         double* cpu_ms, bool constant);
bool BenchConv2d(size_t N, int C, int OC, int H, int W, int OH, int OW, int KH, int KW,
                 int stride_h, int stride_w, int pad_top, int pad_left, double* gpu_ms,
                 double* cpu_ms, bool constant, bool relu, bool swish, bool sigmoid,
                 bool hardswish);
bool BenchMaxPoolConcatConv(const int* channels, int count, int out_channels, int in_h, int in_w,
                            int out_h, int out_w, int kh, int kw, int stride_h, int stride_w,
                            int pad_top, int pad_left, bool relu, bool pooled, double* gpu_ms,
                            double* cpu_ms, bool constant);
bool BenchConvTranspose2x2(size_t N, int IC, int OC, int H, int W, double* gpu_ms, double* cpu_ms,
                           bool constant);
bool BenchConvTransposeAdd(size_t N, int IC, int OC, int H, int W, double* gpu_ms, double* cpu_ms,
                           bool constant);
bool BenchDepthwiseActivation(size_t N, int C, int H, int W, int OH, int OW, int KH, int KW,
                              int stride_h, int stride_w, int pad_top, int pad_left, double* gpu_ms,
                              double* cpu_ms, bool constant, bool relu, bool swish, bool hardswish);
bool BenchDepthwisePointwise(size_t N, int C, int OC, int H, int W, int OH, int OW, int KH, int KW,
                             int stride_h, int stride_w, int pad_top, int pad_left, double* gpu_ms,
                             double* cpu_ms, bool constant, bool gelu);
bool BenchPointwiseActivation(size_t N, int C, int OC, size_t HW, double* gpu_ms, double* cpu_ms,
                              bool constant, bool relu, bool swish, bool sigmoid, bool hardsigmoid,
                              float alpha, float beta, bool hardswish);
bool BenchCtcGemm(int rows, int depth, int vocab, double* gpu_ms, double* cpu_ms, bool constant);
bool BenchGemm(int M, int K, int N, double* gpu_ms, double* cpu_ms, bool constant);
bool BenchGemmSwish(int M, int K, int N, double* gpu_ms, double* cpu_ms, bool constant);
bool BenchNearestResizeAdd(size_t N, int C, int H, int W, double* gpu_ms, double* cpu_ms);
bool BenchPointwiseAdd(size_t N, int C, int OC, size_t HW, double* gpu_ms, double* cpu_ms,
                       bool constant, bool relu, bool swish);

// The detector stem's first three convolutions from a page of page_width x page_height to a
// network input of net_width x net_height; `entries` holds the three layers.
bool BenchRgbStem(int page_width, int page_height, int net_width, int net_height,
                  const GpuStemLayer* entries, double* gpu_ms, double* cpu_ms);

// The synthetic input of the binary benchmarks, element i of `per`-sized items.
float BenchBinaryInput(size_t i, size_t per);

}  // namespace tavix::detail
