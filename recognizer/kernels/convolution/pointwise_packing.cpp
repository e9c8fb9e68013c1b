#include "recognizer/kernels/convolution/pointwise_packing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail::kernels {
namespace {

struct Entry {
  const float* weight;
  int M, K;
  uint64_t generation;
  std::shared_ptr<const std::vector<float>> packed;
};

std::shared_ptr<const std::vector<float>> Pack(const float* weight, int M, int K) {
  const int panels = (M + kPointwisePanel - 1) / kPointwisePanel;
  auto packed =
      std::make_shared<std::vector<float>>(static_cast<size_t>(panels) * K * kPointwisePanel, 0.0f);
  for (int oc = 0; oc < M; ++oc) {
    const float* row = weight + static_cast<size_t>(oc) * K;
    float* to = packed->data() + static_cast<size_t>(oc / kPointwisePanel) * K * kPointwisePanel +
                oc % kPointwisePanel;
    for (int k = 0; k < K; ++k) to[static_cast<size_t>(k) * kPointwisePanel] = row[k];
  }
  return packed;
}

}  // namespace

std::shared_ptr<const std::vector<float>> PackedPointwiseWeights(const float* weight, int M,
                                                                 int K) {
  if (weight == nullptr || M <= 0 || K <= 0) return nullptr;
  const size_t count = static_cast<size_t>(M) * K;
  const uint64_t generation = WeightGeneration(weight, count);
  if (generation == 0) return nullptr;
  // One entry per 1x1 layer of the loaded models, looked up at every call of those layers.
  static std::mutex mutex;
  static std::vector<Entry> entries;
  std::lock_guard lock(mutex);
  for (const Entry& e : entries) {
    if (e.weight == weight && e.M == M && e.K == K && e.generation == generation) return e.packed;
  }
  // The packings of weights whose owner has let them go (a freed model) are dropped here, so
  // the cache holds no more than the live models' layers.
  std::erase_if(entries, [](const Entry& e) {
    return WeightGeneration(e.weight, static_cast<size_t>(e.M) * e.K) != e.generation;
  });
  entries.push_back({weight, M, K, generation, Pack(weight, M, K)});
  return entries.back().packed;
}

}  // namespace tavix::detail::kernels
