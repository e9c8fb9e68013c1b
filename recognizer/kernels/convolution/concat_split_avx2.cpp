// The AVX2 row's driver of convolutions over concatenations of 16-channel inputs: each input's
// share of the weights apart, and per tile of output rows the inputs one after another into the
// same output through the tile kernel, the first with the bias, every later one adding into what
// the earlier ones left, ReLU with the last. Every other shape goes to the row's tile driver.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/stride2_concat.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {

void ConcatChannelConv2dSplitAvx2(float* out, const float* const* inputs, const int* channels,
                                  int count, const float* weight, const float* bias, int M, int H,
                                  int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                  int pad_top, int pad_left, bool relu) {
  std::vector<const float*> planes;
  const bool shape =
      out != nullptr && inputs != nullptr && channels != nullptr && weight != nullptr &&
      count >= 2 && M >= 4 && M % 4 == 0 && kh == 3 && kw == 3 && sh == sw &&
      (sh == 1 || sh == 2) && H > 0 && W > 0 && OH >= 8 && OW >= 8 &&
      std::all_of(channels, channels + count, [](int c) { return c == 16; }) &&
      ConcatenatedPlanes(inputs, channels, count, static_cast<size_t>(H) * W, &planes);
  if (!shape || SwitchPresent(switches::kDisableAvx2ConcatSplit)) {
    TraceVariant(__func__, "general");
    ConcatChannelConv2dTileAvx2(out, inputs, channels, count, weight, bias, M, H, W, OH, OW, kh, kw,
                                sh, sw, pad_top, pad_left, relu);
    return;
  }
  static const bool row4 =
      SwitchOptIn(switches::kEnableAvx2ConcatRow4, switches::kDisableAvx2ConcatRow4);
  // Block d: for each output channel the 144 weights of concatenated channels 16d to 16d + 15.
  constexpr size_t kPerOutput = 16 * 9;
  const size_t per_input = static_cast<size_t>(M) * kPerOutput;
  std::vector<float> split(per_input * count);
  for (int d = 0; d < count; ++d) {
    for (int o = 0; o < M; ++o) {
      std::copy_n(weight + (static_cast<size_t>(o) * count * 16 + d * 16) * 9, kPerOutput,
                  split.data() + d * per_input + o * kPerOutput);
    }
  }
  const ConvGeometry g{H, W, OH, OW, 3, 3, sh, sw, pad_top, pad_left};
  const auto rows = [&](int r0, int r1) {
    for (int oc = 0; oc < M; oc += 4) {
      for (int d = 0; d < count; ++d) {
        const ConvTileJob t{out,
                            planes.data() + d * 16,
                            16,
                            split.data() + d * per_input,
                            d == 0 ? bias : nullptr,
                            g,
                            relu && d == count - 1,
                            d > 0 ? out : nullptr};
        ConvTileAvx2(t, oc, oc + 4, r0, r1, 0, OW);
      }
    }
  };
  if (OH < 32) {
    TraceVariant(__func__, "split-serial");
    rows(0, OH);
    return;
  }
  const int tile = row4 || OH < 384 ? 4 : 1;
  TraceVariant(__func__, tile == 4 ? "split-row-tiles" : "split-rows");
  MainExecutor().Run((OH + tile - 1) / tile,
                     [&](int begin, int end) { rows(begin * tile, std::min(OH, end * tile)); },
                     true);
}

}  // namespace tavix::detail::kernels
