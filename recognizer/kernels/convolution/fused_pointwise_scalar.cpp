// The scalar row of the fused pointwise forms and the pointwise-then-depthwise block: the loops
// that define their results, built with -ffp-contract=off.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

using Tail = PointwiseTail;

// The single-image split threshold in multiply-adds, and the batch forms' one.
constexpr int64_t kImageParallelWork = 2000000;
// Compared with the work of the whole batch, not of one image.
constexpr int64_t kBatchParallelWork = 3000000;

float Finish(float v, Tail tail) {
  switch (tail) {
    case Tail::kNone:
      return v;
    case Tail::kRelu:
      // The comparison is false for NaN and for -0, so both become +0.
      return v > 0.0f ? v : 0.0f;
    case Tail::kSwish:
      // For a large negative v the exponential overflows to infinity and the quotient is -0: v =
      // -100 gives -100 / inf.
      return v / (1.0f + std::exp(-v));
    case Tail::kHardSwish:
      // The factor is clamped to [0, 1]: v = 1 gives about 0.667, v = 6 gives 6 * 1, and v = -4 is
      // multiplied by 0.
      return v * std::fmin(std::fmax(v * 0.16666667f + 0.5f, 0.0f), 1.0f);
  }
  return v;
}

// Output channels [c0, c1) of one image: the scalar reference every form shares.
void ChannelRange(float* out, const float* X, const float* W, const float* bias, const float* R,
                  int c0, int c1, int Cin, size_t plane, Tail tail, const AffineHardSwish* affine) {
  // A residual that is the output itself is kept aside before the bias overwrites it.
  thread_local std::vector<float> kept;
  for (int co = c0; co < c1; ++co) {
    float* o = out + static_cast<size_t>(co) * plane;
    const float* r = R != nullptr ? R + static_cast<size_t>(co) * plane : nullptr;
    // Only an exact match of the channel's start counts, so the residual must be out itself or lie
    // clear of it.
    if (r == o) {
      kept.assign(o, o + plane);
      r = kept.data();
    }
    const float b = bias != nullptr ? bias[co] : 0.0f;
    std::fill(o, o + plane, b);
    const float* w = W + static_cast<size_t>(co) * Cin;
    for (int ci = 0; ci < Cin; ++ci) {
      const float a = w[ci];
      const float* x = X + static_cast<size_t>(ci) * plane;
      // Products go straight onto the bias, one input channel after another, which fixes the
      // rounding. With bias 1, weights 2 and 3 and inputs 4 and 5, a value goes 1, 9, 24.
      for (size_t p = 0; p < plane; ++p) o[p] += a * x[p];
    }
    if (r != nullptr) {
      for (size_t p = 0; p < plane; ++p) o[p] += r[p];
    }
    if (tail != Tail::kNone) {
      for (size_t p = 0; p < plane; ++p) o[p] = Finish(o[p], tail);
    }
    // The chain runs last, in place, on the finished plane.
    if (affine != nullptr) AffineHardSwishScalar(o, plane, *affine);
  }
}

void Image(float* out, const float* X, const float* W, const float* bias, const float* R, int Cout,
           int Cin, size_t plane, Tail tail, const AffineHardSwish* affine) {
  if (Cout <= 0 || Cin <= 0 || plane == 0) return;
  // Widening Cout first keeps the product out of int: 64 * 64 * 640 is 2621440 multiply-adds,
  // enough to split, while the same work with 16 output channels stays whole.
  const int64_t work = static_cast<int64_t>(Cout) * Cin * static_cast<int64_t>(plane);
  RunSplitIf(work >= kImageParallelWork && Cout >= 32, Cout, [&](int begin, int end) {
    ChannelRange(out, X, W, bias, R, begin, end, Cin, plane, tail, affine);
  });
}

void Batch(float* out, const float* X, const float* W, const float* bias, const float* R, int N,
           int Cout, int Cin, size_t plane, Tail tail, const AffineHardSwish* affine) {
  // R is not tested, because null means no residual in this row; the forms that require one check
  // it before they get here.
  if (out == nullptr || X == nullptr || W == nullptr || N <= 0 || Cout <= 0 || Cin <= 0 ||
      plane == 0) {
    return;
  }
  if (N == 1) return Image(out, X, W, bias, R, Cout, Cin, plane, tail, affine);
  const size_t in_image = static_cast<size_t>(Cin) * plane;
  const size_t out_image = static_cast<size_t>(Cout) * plane;
  // The unit of work is one output channel of one image, so a batch of narrow images can still be
  // split. The count is handed on as an int and must fit one.
  const int64_t units = static_cast<int64_t>(N) * Cout;
  const int64_t work = units * Cin * static_cast<int64_t>(plane);
  RunSplitIf(work >= kBatchParallelWork && units >= 2, static_cast<int>(units),
             [&](int begin, int end) {
               // A range may start and end inside an image, so each pass takes what is left of the
               // current one. With Cout = 4, units [3, 9) become channel 3 of image 0, channels 0
               // to 3 of image 1 and channel 0 of image 2.
               for (int u = begin; u < end;) {
                 const int n = u / Cout, c0 = u % Cout;
                 const int c1 = std::min(Cout, c0 + (end - u));
                 const float* r = R != nullptr ? R + n * out_image : nullptr;
                 ChannelRange(out + n * out_image, X + n * in_image, W, bias, r, c0, c1, Cin, plane,
                              tail, affine);
                 u += c1 - c0;
               }
             });
}

bool PointwiseDepthwiseOptIn() {
  static const bool on =
      SwitchOptIn(switches::kEnablePointwiseDepthwise, switches::kDisablePointwiseDepthwise);
  return on;
}

}  // namespace

void FusedPointwiseScalar(float* out, const float* in, const float* weight, const float* bias,
                          const float* residual, int N, int M, int Cin, size_t plane,
                          PointwiseTail tail, const AffineHardSwish* affine) {
  Batch(out, in, weight, bias, residual, N, M, Cin, plane, tail, affine);
}

// Images run one after another and only the channel blocks within an image are split. The
// pointwise step fills the scratch planes and the depthwise step reads them into out.
bool RunPointwiseDepthwise(const ConvolutionVariant& row, float* out, const float* X,
                           const float* Wp, const float* Bp, const float* Wd, const float* Bd,
                           int N, int Cin, int Cout, int H, int W, bool relu) {
  // All refusals come before the first write, so false means out is untouched. Bp and Bd may be
  // null and are not tested.
  if (out == nullptr || X == nullptr || Wp == nullptr || Wd == nullptr || N <= 0 || Cin <= 0 ||
      Cout <= 0 || H <= 0 || W <= 0 || !PointwiseDepthwiseOptIn() || H < 32) {
    return false;
  }
  const size_t plane = static_cast<size_t>(H) * W;
  // Rounded up: 20 channels make 3 blocks, of 8, 8 and 4.
  const int blocks = (Cout + 7) / 8;
  // The ReLU belongs to the pointwise half, so it acts between the two convolutions and not on the
  // final output.
  const auto pointwise = relu ? row.pointwise_conv_relu : row.pointwise_conv;
  for (int n = 0; n < N; ++n) {
    const float* x = X + static_cast<size_t>(n) * Cin * plane;
    float* o = out + static_cast<size_t>(n) * Cout * plane;
    RunSplitIf(blocks >= 2 && Cout >= 32, blocks, [&](int begin, int end) {
      thread_local std::vector<float> scratch;
      // The buffer grows but never shrinks, and holds 8 planes even when the last block is
      // shorter.
      if (scratch.size() < 8 * plane) scratch.resize(8 * plane);
      for (int blk = begin; blk < end; ++blk) {
        // Eight channels or fewer: both drivers stay on this thread.
        const int c0 = blk * 8, count = std::min(8, Cout - c0);
        pointwise(scratch.data(), x, Wp + static_cast<size_t>(c0) * Cin,
                  Bp != nullptr ? Bp + c0 : nullptr, count, Cin, plane);
        // There are 9 weights per channel, hence the offset 9 * c0. Stride 1 with padding 1 keeps
        // a 3x3 output at H x W, so both sizes are the same.
        row.depthwise_conv(o + static_cast<size_t>(c0) * plane, scratch.data(), Wd + 9 * c0,
                           Bd != nullptr ? Bd + c0 : nullptr, count, H, W, H, W, 3, 3, 1, 1, 1, 1);
      }
    });
  }
  return true;
}

}  // namespace tavix::detail::kernels
