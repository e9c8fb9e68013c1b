// The fused blocks that exist only as vector kernels: the shape and switch checks, the choice of
// instruction set and the split of an image's rows over the pool.
#include "recognizer/kernels/convolution/vector_only_convolutions.h"

#include <cstdint>
#include <vector>

#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/depthwise_pointwise.h"
#include "recognizer/kernels/elementwise/approx_gelu.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Images of at least this many rows spread their rows over the pool.
constexpr int kParallelRows = 16;
// The 3x3 kernel runs an image on one thread, so larger layers are left to the unfused drivers.
constexpr int64_t kDepthwise3x3WorkLimit = 12000000;

bool Dwpw5Disabled() {
  static const bool off = SwitchPresent(switches::kDisableAvx512Dwpw5Fused);
  return off;
}

bool Dwpw3Disabled() {
  static const bool off = SwitchPresent(switches::kDisableAvx512DwpwFused);
  return off;
}

// Every image in turn; an image of kParallelRows rows or more spreads them over the pool. `rows`
// computes output rows [begin, end) of one image.
template <class Rows>
void RunImages(float* out, const float* x, int N, int C, int M, int H, int W, bool parallel,
               Rows rows) {
  const size_t plane = static_cast<size_t>(H) * W;
  for (int n = 0; n < N; ++n) {
    RunSplitIf(parallel && H >= kParallelRows, H,
               [&](int begin, int end) { rows(out, x, begin, end); });
    x += static_cast<size_t>(C) * plane;
    out += static_cast<size_t>(M) * plane;
  }
}

}  // namespace

bool DepthwisePointwiseConvFused(float* out, const float* x, const float* Wd, const float* Bd,
                                 const float* Wp, const float* Bp, int N, int C, int M, int H,
                                 int W, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                                 int activation) {
  if (out == nullptr || x == nullptr || Wd == nullptr || Wp == nullptr) return false;
  if (N < 1 || C < 1 || M < 1 || H < 1 || W < 1) return false;
  const bool gelu = activation == 3;
  if (kh == 5) {
    if (kw != 5 || sh != 1 || sw != 1 || pad_top != 2 || pad_left != 2) return false;
    if (Dwpw5Disabled()) return false;
    if (HasAvx512()) {
      TraceVariant(__func__, "Avx512DepthwisePointwiseConv5x5");
      const bool approx = gelu && ApproxGeluEnabled(static_cast<size_t>(M) * H * W);
      RunImages(out, x, N, C, M, H, W, true, [&](float* o, const float* in, int begin, int end) {
        Avx512DepthwisePointwiseConv5x5(o, in, Wd, Bd, Wp, Bp, C, M, H, W, activation, approx,
                                        begin, end);
      });
      return true;
    }
    if (!HasAvx2() || SwitchPresent(switches::kDisableAvx2Dwpw5Fused)) return false;
    TraceVariant(__func__, "Avx2DepthwisePointwiseConv5x5");
    RunImages(out, x, N, C, M, H, W, true, [&](float* o, const float* in, int begin, int end) {
      Avx2DepthwisePointwiseConv5x5(o, in, Wd, Bd, Wp, Bp, C, M, H, W, activation, begin, end);
    });
    return true;
  }
  if (kh == 3) {
    if (kw != 3 || sh != 1 || sw != 1 || pad_top != 1 || pad_left != 1) return false;
    if (Dwpw3Disabled()) return false;
    if (int64_t{C} * M * H * W >= kDepthwise3x3WorkLimit) return false;
    if (!HasAvx512()) return false;
    TraceVariant(__func__, "Avx512DepthwisePointwiseConv3x3");
    const bool approx = gelu && ApproxGeluEnabled(static_cast<size_t>(M) * H * W);
    RunImages(out, x, N, C, M, H, W, false, [&](float* o, const float* in, int, int) {
      Avx512DepthwisePointwiseConv3x3(o, in, Wd, Bd, Wp, Bp, C, M, H, W, activation, approx);
    });
    return true;
  }
  return false;
}

bool DetStemTail(float* out, const float* X, const float* W1, const float* B1, const float* W2,
                 const float* B2, const float* W3, const float* B3, int H, int W, bool relu) {
  static const bool off = SwitchPresent(switches::kDisableDetStemTail);
  if (off || out == nullptr || X == nullptr || W1 == nullptr || B1 == nullptr || W2 == nullptr ||
      B2 == nullptr || W3 == nullptr || H < 512 || W < 64) {
    return false;
  }
  const int OH = (H - 1) / 2 + 1, OW = (W - 1) / 2 + 1;
  using Kernel =
      void (*)(float*, const float*, const float*, const float*, const float*, const float*,
               const float*, const float*, int, int, int, int, int, int, bool);
  Kernel kernel = nullptr;
  if (HasAvx512()) {
    kernel = &Avx512DetStemTail;
    TraceVariant(__func__, "avx512");
  } else if (HasAvx2()) {
    kernel = &Avx2DetStemTail;
    TraceVariant(__func__, "avx2");
  } else {
    TraceVariant(__func__, "declined");
    return false;  // no scalar form: the caller runs the three steps
  }
  // One index is one output row; the pool runs a small job on this thread.
  MainExecutor().Run(
      OH,
      [&](int begin, int end) {
        kernel(out, X, W1, B1, W2, B2, W3, B3, H, W, OH, OW, begin, end, relu);
      },
      true);
  return true;
}

}  // namespace tavix::detail::kernels
