// Packings of a loaded model's weights, made once per weight tensor and layout and kept for as
// long as the tensor's owner holds it (its generation, weight_owners.h). Each call of a layer
// looks its packing up; the packings of weights whose owner let them go are dropped at the next
// insert, so the cache holds no more than the live models' layers.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tavix::detail::kernels {

using PackedWeights = std::shared_ptr<const std::vector<float>>;

// The ways a weight tensor is packed, each kept apart.
enum class PackingLayout {
  kPointwisePanels,  // the 1x1 kernel's panels of six channels (pointwise_packing.h)
  kGemmChunks,       // the small-convolution GEMM's chunks of K (small_conv_gemm.h)
};

// The packing `layout` of the M x K weights at `weight`, made by `pack` at the first call for
// them; null where no live owner holds the weights, for which nothing is kept.
PackedWeights CachedPacking(const float* weight, int M, int K, PackingLayout layout,
                            const std::function<std::vector<float>()>& pack);

}  // namespace tavix::detail::kernels
