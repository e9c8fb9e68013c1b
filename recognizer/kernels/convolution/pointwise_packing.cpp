/*
 * Copies 1x1 weights into zero-padded panels of kPointwisePanel output channels;
 * PackedPointwiseWeights hands that work to CachedPacking as a callback, along with the address,
 * sizes and layout.
 */
#include "recognizer/kernels/convolution/pointwise_packing.h"

#include <cstddef>

#include "recognizer/runtime/packed_weights.h"

namespace tavix::detail::kernels {
namespace {

std::vector<float> Pack(const float* weight, int M, int K) {
  const int panels = (M + kPointwisePanel - 1) / kPointwisePanel;
  std::vector<float> packed(static_cast<size_t>(panels) * K * kPointwisePanel, 0.0f);
  for (int oc = 0; oc < M; ++oc) {
    const float* row = weight + static_cast<size_t>(oc) * K;
    // With six channels per panel and K = 4, channel 8 is column 2 of panel 1: it starts at 1 * 4
    // * 6 + 2 = 26 and continues at 32, 38 and 44.
    float* to = packed.data() + static_cast<size_t>(oc / kPointwisePanel) * K * kPointwisePanel +
                oc % kPointwisePanel;
    for (int k = 0; k < K; ++k) to[static_cast<size_t>(k) * kPointwisePanel] = row[k];
  }
  return packed;
}

}  // namespace

std::shared_ptr<const std::vector<float>> PackedPointwiseWeights(const float* weight, int M,
                                                                 int K) {
  return CachedPacking(weight, M, K, PackingLayout::kPointwisePanels,
                       [&] { return Pack(weight, M, K); });
}

}  // namespace tavix::detail::kernels
