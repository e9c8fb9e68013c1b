// The drivers of the AVX2 and AVX-512 rows of the transposed-convolution table: the shape tests,
// the split over the main executor and the activation, around the kernels of
// conv_transpose_kernels.inc. Built without instruction-set flags: it only calls the kernels of
// the row it was asked for, which the table offers only where the processor runs them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

// One row's kernels: the general one, the four-channel blocks (null where the row has none) and
// the per-call switch of its one-channel row split.
struct RowKernels {
  ConvTransposeAccKernel acc;
  ConvTransposeTile4Kernel tile4;
  const Switch* row_split_off;
  // The 16-16-1 chain in one pass (null where the row has none).
  void (*chain16)(float* out, const float* in, const float* w1, const float* b1, const float* w2,
                  const float* b2, int in_h, int in_w);
  ConvTransposeChainRowsKernel chain_rows;
};

constexpr int64_t kParallelMultiplyAdds = 1000000;

int64_t MultiplyAdds(int64_t images, int C, int M, int H, int W) {
  return images * C * M * static_cast<int64_t>(H) * W * 4;
}

// The channel blocks of one image, from block `begin` to `end`, each activated after its
// convolution.
void ChannelBlocks(const RowKernels& k, int B, int begin, int end, float* out, const float* in,
                   const float* weight, const float* bias, int C, int M, int H, int W,
                   int activation) {
  const size_t plane = 4 * static_cast<size_t>(H) * W;
  if (B == 1) {
    // One call for the whole range of single channels: the kernel reads the input once for all
    // of them, not once per channel, and gives every plane the same bits.
    k.acc(out, in, weight, bias, begin, end, C, M, H, W, 0, -1);
    for (int oc = begin; oc < end; ++oc)
      ApplyTransposeActivation(out + oc * plane, plane, activation);
    return;
  }
  for (int i = begin; i < end; ++i) {
    const int oc0 = i * B;
    const int oc1 = oc0 + B < M ? oc0 + B : M;
    k.tile4(out, in, weight, bias, oc0, oc1, C, M, H, W);
    for (int oc = oc0; oc < oc1; ++oc)
      ApplyTransposeActivation(out + oc * plane, plane, activation);
  }
}

int BlockOf(const RowKernels& k) {
  return k.tile4 != nullptr && Transpose2x2Tile4Enabled() ? 4 : 1;
}

// Null pointers and empty sizes write nothing here too, as in the scalar row.
bool Valid(const float* out, const float* in, const float* weight, int C, int M, int H, int W) {
  return out != nullptr && in != nullptr && weight != nullptr && C >= 1 && M >= 1 && H >= 1 &&
         W >= 1;
}

void OneImage(const RowKernels& k, float* out, const float* in, const float* weight,
              const float* bias, int C, int M, int H, int W, int activation) {
  if (!Valid(out, in, weight, C, M, H, W)) return;
  const size_t plane = 4 * static_cast<size_t>(H) * W;
  // One output channel leaves the channel split a single index: split its rows instead.
  if (M == 1 && H >= 64 && plane >= 65536 && !SwitchPresent(*k.row_split_off)) {
    MainExecutor().Run(
        H, [&](int r0, int r1) { k.acc(out, in, weight, bias, 0, 1, C, M, H, W, r0, r1); }, true);
    ApplyTransposeActivation(out, plane, activation);
    return;
  }
  const int B = BlockOf(k);
  const int blocks = (M + B - 1) / B;
  RunSplitIf(MultiplyAdds(1, C, M, H, W) >= kParallelMultiplyAdds && blocks >= 2, blocks,
             [&](int begin, int end) {
               ChannelBlocks(k, B, begin, end, out, in, weight, bias, C, M, H, W, activation);
             });
}

void Batch(const RowKernels& k, float* out, const float* in, const float* weight, const float* bias,
           int N, int C, int M, int H, int W, int activation) {
  if (N < 1 || !Valid(out, in, weight, C, M, H, W)) return;
  if (N == 1) return OneImage(k, out, in, weight, bias, C, M, H, W, activation);
  const size_t in_image = static_cast<size_t>(C) * H * W;
  const size_t out_image = static_cast<size_t>(M) * H * W * 4;
  // Image by channel block (one channel a block without the four-channel tiles).
  const int B = BlockOf(k);
  const int per_image = (M + B - 1) / B;
  const int n = N * per_image;
  RunSplitIf(MultiplyAdds(N, C, M, H, W) >= kParallelMultiplyAdds && n >= 2, n,
             [&](int begin, int end) {
               for (int i = begin; i < end; ++i) {
                 const int image = i / per_image, block = i % per_image;
                 ChannelBlocks(k, B, block, block + 1, out + image * out_image,
                               in + image * in_image, weight, bias, C, M, H, W, activation);
               }
             });
}

// The two layers row by row of the input: each row's first-layer rows of every channel stay in a
// per-thread buffer (at the detector's head 24 channels of 2 x 960 values) for the second layer,
// never written out whole and read back, and each row's four output rows take the sigmoid while
// they are still in the cache. Every value is the two layers' own: the same chains, the same
// affine step, ReLU and sigmoid.
void Chain(const RowKernels& k, float* out, const float* in, const float* W1, const float* B1,
           const float* scale, const float* shift, const float* W2, const float* B2, int C, int C1,
           int C2, int H, int W) {
  if (W2 == nullptr || C2 < 1 || !Valid(out, in, W1, C, C1, H, W)) return;
  static const bool chain_off = SwitchPresent(switches::kDisableAvx512CtChain);
  if (k.chain16 != nullptr && !chain_off && scale == nullptr && C == 16 && C1 == 16 && C2 == 1) {
    k.chain16(out, in, W1, B1, W2, B2, H, W);
    return;
  }
  const size_t out_row = 4 * static_cast<size_t>(W), out_plane = 4 * H * out_row;
  const int64_t work = MultiplyAdds(1, C, C1, H, W) + MultiplyAdds(1, C1, C2, 2 * H, 2 * W);
  RunSplitIf(work >= kParallelMultiplyAdds && H >= 2, H, [&](int begin, int end) {
    thread_local std::vector<float> mid;
    mid.resize(static_cast<size_t>(C1) * 4 * W);
    for (int y = begin; y < end; ++y) {
      k.chain_rows(out, in, W1, B1, scale, shift, W2, B2, C, C1, C2, H, W, y, y + 1, mid.data());
      for (int c = 0; c < C2; ++c) {
        ApplyTransposeActivation(out + c * out_plane + 4 * static_cast<size_t>(y) * out_row,
                                 4 * out_row, 2);
      }
    }
  });
}

constexpr RowKernels kAvx2{&Avx2ConvTranspose2x2Acc, nullptr, &switches::kDisableAvx2TransposeRowpf,
                           nullptr, &Avx2ConvTranspose2x2ChainRows};
constexpr RowKernels kAvx512{&Avx512ConvTranspose2x2Acc, &Avx512ConvTranspose2x2Tile4,
                             &switches::kDisableAvx512TransposeRowpf,
                             &Avx512ConvTranspose2x2Chain16x16x1, &Avx512ConvTranspose2x2ChainRows};

}  // namespace

bool Transpose2x2Tile4Enabled() {
  static const bool on = SwitchOptIn(switches::kEnableAvx512Transpose2x2Tile4,
                                     switches::kDisableAvx512Transpose2x2Tile4);
  return on;
}

void ApplyTransposeActivation(float* data, size_t count, int activation) {
  if (activation == 1) {
    Relu(data, data, count);
  } else if (activation == 2) {
    static const bool avx512 = SwitchOptIn(switches::kEnableAvx512TransposeSigmoid,
                                           switches::kDisableAvx512TransposeSigmoid);
    static const bool avx2 =
        SwitchOptIn(switches::kEnableAvx2Sigmoid, switches::kDisableAvx2Sigmoid);
    if (avx512 && HasAvx512() && count >= 16) {
      SigmoidAvx512(data, data, count);
    } else if (avx2 && HasAvx2() && count >= 8) {
      SigmoidAvx2(data, data, count);
    } else {
      Sigmoid(data, data, count);
    }
  }
}

void ConvTranspose2x2Avx2(float* out, const float* in, const float* weight, const float* bias,
                          int C, int M, int H, int W, int activation) {
  OneImage(kAvx2, out, in, weight, bias, C, M, H, W, activation);
}

void ConvTranspose2x2BatchAvx2(float* out, const float* in, const float* weight, const float* bias,
                               int N, int C, int M, int H, int W, int activation) {
  Batch(kAvx2, out, in, weight, bias, N, C, M, H, W, activation);
}

void ConvTranspose2x2ChainAvx2(float* out, const float* in, const float* W1, const float* B1,
                               const float* scale, const float* shift, const float* W2,
                               const float* B2, int C, int C1, int C2, int H, int W) {
  Chain(kAvx2, out, in, W1, B1, scale, shift, W2, B2, C, C1, C2, H, W);
}

void ConvTranspose2x2Avx512(float* out, const float* in, const float* weight, const float* bias,
                            int C, int M, int H, int W, int activation) {
  OneImage(kAvx512, out, in, weight, bias, C, M, H, W, activation);
}

void ConvTranspose2x2BatchAvx512(float* out, const float* in, const float* weight,
                                 const float* bias, int N, int C, int M, int H, int W,
                                 int activation) {
  Batch(kAvx512, out, in, weight, bias, N, C, M, H, W, activation);
}

void ConvTranspose2x2ChainAvx512(float* out, const float* in, const float* W1, const float* B1,
                                 const float* scale, const float* shift, const float* W2,
                                 const float* B2, int C, int C1, int C2, int H, int W) {
  Chain(kAvx512, out, in, W1, B1, scale, shift, W2, B2, C, C1, C2, H, W);
}

}  // namespace tavix::detail::kernels
