/*
 * Runs the expand, GELU and project block one pixel at a time, and drives the block that puts a
 * depthwise convolution before it. That driver either gives row ranges to the chosen variant's
 * fused depthwise rows or convolves a whole image into per-thread scratch and passes it to
 * ExpandGeluProjectAdd. Images go one after another on both paths, which may differ in the last
 * bits.
 */
#include <cmath>
#include <vector>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Depthwise convolution of one image with output H x W; taps outside the input read as zero.
void DepthwiseSameSize(float* out, const float* in, const float* w, const float* b, int C, int H,
                       int W, int kh, int kw, int sh, int sw, int pad_top, int pad_left) {
  for (int c = 0; c < C; ++c) {
    const float* src = in + static_cast<size_t>(c) * H * W;
    const float* k = w + static_cast<size_t>(c) * kh * kw;
    float* dst = out + static_cast<size_t>(c) * H * W;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        float s = b != nullptr ? b[c] : 0.0f;
        for (int ky = 0; ky < kh; ++ky) {
          // With kh = 5, pad_top = 2 and sh = 1, output row 0 reaches input rows -2 to 2 and the
          // first two are skipped. Input rows are bounded by the output's H, so both planes have
          // one size.
          const int iy = y * sh + ky - pad_top;
          if (iy < 0 || iy >= H) continue;
          for (int kx = 0; kx < kw; ++kx) {
            const int ix = x * sw + kx - pad_left;
            if (ix < 0 || ix >= W) continue;
            s += k[ky * kw + kx] * src[static_cast<size_t>(iy) * W + ix];
          }
        }
        dst[static_cast<size_t>(y) * W + x] = s;
      }
    }
  }
}

}  // namespace

// Handles pixels begin to end - 1; plane is only the distance between channels, so separate ranges
// write separate pixels.
void ExpandGeluProjectAddScalar(float* out, const float* in, const float* W1, const float* B1,
                                const float* W2, const float* B2, int C, int E, size_t plane,
                                size_t begin, size_t end) {
  thread_local std::vector<float> hidden;
  hidden.resize(static_cast<size_t>(E));
  float* g = hidden.data();
  for (size_t p = begin; p < end; ++p) {
    for (int j = 0; j < E; ++j) {
      float s = B1 != nullptr ? B1[j] : 0.0f;
      const float* w = W1 + static_cast<size_t>(j) * C;
      for (int c = 0; c < C; ++c) s += w[c] * in[static_cast<size_t>(c) * plane + p];
      // All E hidden values of pixel p are ready before any channel of it is written, which is
      // what lets out equal in.
      g[j] = GeluOf(s);
    }
    for (int c = 0; c < C; ++c) {
      const size_t at = static_cast<size_t>(c) * plane + p;
      // The projection is summed from zero and added last to bias plus input; starting from the
      // bias would round differently.
      float sum = 0.0f;
      const float* w = W2 + static_cast<size_t>(c) * E;
      for (int j = 0; j < E; ++j) sum += w[j] * g[j];
      out[at] = ((B2 != nullptr ? B2[c] : 0.0f) + in[at]) + sum;
    }
  }
}

void DepthwiseExpandGeluProjectAdd(float* out, const float* x, const float* Wd, const float* Bd,
                                   const float* We, const float* Be, const float* Wp,
                                   const float* Bp, int N, int C, int E, int H, int W, int kh,
                                   int kw, int sh, int sw, int pad_top, int pad_left) {
  // Bd, Be and Bp are not tested because null biases count as zeros further down.
  if (out == nullptr || x == nullptr || Wd == nullptr || We == nullptr || Wp == nullptr || N <= 0 ||
      C <= 0 || E <= 0 || H <= 0 || W <= 0) {
    return;
  }
  const size_t plane = static_cast<size_t>(H) * W;
  const size_t image = static_cast<size_t>(C) * plane;
  if (DepthwiseExpandGeluFusedAllowed()) {
    const ExpandGeluVariant& row = ChosenExpandGeluVariant();
    // The fused rows have the 3x3, stride 1, pad 1 geometry built in, so anything else takes the
    // general path.
    if (row.depthwise_rows != nullptr && kh == 3 && kw == 3 && sh == 1 && sw == 1 && pad_top == 1 &&
        pad_left == 1) {
      TraceVariant("DepthwiseExpandGeluProjectAdd", H >= 32 ? "fused rows split" : "fused rows");
      for (int n = 0; n < N; ++n) {
        float* o = out + n * image;
        const float* i = x + n * image;
        // Each range writes only its own output rows and just reads x, so ranges can run side by
        // side.
        RunSplitIf(H >= 32, H, [&](int begin, int end) {
          row.depthwise_rows(o, i, Wd, Bd, We, Be, Wp, Bp, C, E, H, W, begin, end);
        });
      }
      return;
    }
  }
  TraceVariant("DepthwiseExpandGeluProjectAdd", "general");
  thread_local std::vector<float> scratch;
  // Grows but never shrinks; values left from an earlier call are harmless because the convolution
  // overwrites the whole image.
  if (scratch.size() < image) scratch.resize(image);
  for (int n = 0; n < N; ++n) {
    DepthwiseSameSize(scratch.data(), x + n * image, Wd, Bd, C, H, W, kh, kw, sh, sw, pad_top,
                      pad_left);
    // The pointer is the calling thread's scratch, so tiles split over the pool read this buffer
    // and not their own thread's.
    ExpandGeluProjectAdd(out + n * image, scratch.data(), We, Be, Wp, Bp, C, E, plane);
  }
}

}  // namespace tavix::detail::kernels
