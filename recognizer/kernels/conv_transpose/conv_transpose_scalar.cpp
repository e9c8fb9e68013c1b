/*
 * Computes 2x2 stride-2 transposed convolutions with plain loops: each input pixel adds its four
 * weighted values to its own 2 x 2 output block, so neighbouring blocks never overlap. The
 * single-image routine does the convolution; the batch form calls it image by image, and the chain
 * form calls it twice with an affine step or ReLU between. Null required pointers and empty sizes
 * return before anything is written.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail::kernels {

void ConvTranspose2x2Scalar(float* out, const float* in, const float* weight, const float* bias,
                            int C, int M, int H, int W, int activation) {
  if (out == nullptr || in == nullptr || weight == nullptr || C <= 0 || M <= 0 || H <= 0 ||
      W <= 0) {
    return;
  }
  const size_t in_plane = static_cast<size_t>(H) * W;
  const size_t out_plane = 4 * in_plane;
  const size_t ow = 2 * static_cast<size_t>(W);
  const int64_t work = static_cast<int64_t>(M) * C * out_plane;
  // Split by output channel, so each range writes only its own planes. With C = M = 16 and H = W =
  // 32 the work is 16 * 16 * 4096 = 1048576, just over the threshold.
  RunSplitIf(work >= 1000000 && M >= 2, M, [&](int begin, int end) {
    for (int m = begin; m < end; ++m) {
      float* dst = out + static_cast<size_t>(m) * out_plane;
      const float b = bias != nullptr ? bias[m] : 0.0f;
      // The loops below only accumulate, so the bias must first overwrite whatever the plane held.
      for (size_t i = 0; i < out_plane; ++i) dst[i] = b;
      for (int ic = 0; ic < C; ++ic) {
        // With M = 5, ic = 2 and m = 3 the taps start at (2 * 5 + 3) * 4 = 52.
        const float* w = weight + (static_cast<size_t>(ic) * M + m) * 4;
        const float* src = in + static_cast<size_t>(ic) * in_plane;
        for (int y = 0; y < H; ++y) {
          float* top = dst + (2 * static_cast<size_t>(y)) * ow;
          float* bottom = top + ow;
          for (int x = 0; x < W; ++x) {
            const float v = src[static_cast<size_t>(y) * W + x];
            top[2 * x] += v * w[0];
            top[2 * x + 1] += v * w[1];
            bottom[2 * x] += v * w[2];
            bottom[2 * x + 1] += v * w[3];
          }
        }
      }
      // Must wait until every input channel is summed; other codes leave the sums as they are.
      if (activation == 1) {
        Relu(dst, dst, out_plane);
      } else if (activation == 2) {
        for (size_t i = 0; i < out_plane; ++i) dst[i] = SigmoidOf(dst[i]);
      }
    }
  });
}

void ConvTranspose2x2BatchScalar(float* out, const float* in, const float* weight,
                                 const float* bias, int N, int C, int M, int H, int W,
                                 int activation) {
  if (N <= 0 || H <= 0 || W <= 0) return;
  const size_t in_image = static_cast<size_t>(C) * H * W;
  const size_t out_image = static_cast<size_t>(M) * H * W * 4;
  for (int n = 0; n < N; ++n) {
    ConvTranspose2x2Scalar(out + n * out_image, in + n * in_image, weight, bias, C, M, H, W,
                           activation);
  }
}

void ConvTranspose2x2ChainScalar(float* out, const float* in, const float* W1, const float* B1,
                                 const float* scale, const float* shift, const float* W2,
                                 const float* B2, int C, int C1, int C2, int H, int W) {
  if (out == nullptr || in == nullptr || W1 == nullptr || W2 == nullptr || C <= 0 || C1 <= 0 ||
      C2 <= 0 || H <= 0 || W <= 0) {
    return;
  }
  // The first stage is a whole tensor only here, in the portable form; the vector kernels keep
  // one input pixel's worth of it.
  const size_t plane = static_cast<size_t>(H) * W * 4;
  std::vector<float> mid(C1 * plane);
  // With a scale the ReLU has to follow the affine step, so this layer runs without one; a shift
  // without a scale is ignored.
  ConvTranspose2x2Scalar(mid.data(), in, W1, B1, C, C1, H, W, scale != nullptr ? 0 : 1);
  if (scale != nullptr) {
    for (int c = 0; c < C1; ++c) {
      const float s = scale[c], t = shift != nullptr ? shift[c] : 0.0f;
      float* p = mid.data() + c * plane;
      for (size_t i = 0; i < plane; ++i) {
        const float v = p[i] * s + t;
        // A NaN fails the comparison and becomes 0.
        p[i] = v > 0.0f ? v : 0.0f;
      }
    }
  }
  // A 5 x 9 input reaches this layer as 10 x 18 and leaves as 20 x 36.
  ConvTranspose2x2Scalar(out, mid.data(), W2, B2, C1, C2, 2 * H, 2 * W, 2);
}

}  // namespace tavix::detail::kernels
