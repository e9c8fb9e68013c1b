/*
 * Searches one process-wide list linearly and, on a miss, drops the stale entries before adding
 * the new packing. The generation tells weights at a reused address from those packed there
 * earlier.
 */
#include "recognizer/runtime/packed_weights.h"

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
  PackingLayout layout;
  uint64_t generation;
  PackedWeights packed;
};

}  // namespace

PackedWeights CachedPacking(const float* weight, int M, int K, PackingLayout layout,
                            const std::function<std::vector<float>()>& pack) {
  if (weight == nullptr || M <= 0 || K <= 0) return nullptr;
  const size_t count = static_cast<size_t>(M) * K;
  const uint64_t generation = WeightGeneration(weight, count);
  if (generation == 0) return nullptr;
  static std::mutex mutex;
  static std::vector<Entry> entries;
  // Held through pack() too, so concurrent callers make a packing once; pack must not call
  // CachedPacking, as the mutex is not recursive.
  std::lock_guard lock(mutex);
  for (const Entry& e : entries) {
    if (e.weight == weight && e.M == M && e.K == K && e.layout == layout &&
        e.generation == generation) {
      return e.packed;
    }
  }
  std::erase_if(entries, [](const Entry& e) {
    return WeightGeneration(e.weight, static_cast<size_t>(e.M) * e.K) != e.generation;
  });
  entries.push_back(
      {weight, M, K, layout, generation, std::make_shared<const std::vector<float>>(pack())});
  // The copied shared_ptr keeps the packing alive for its holder after a later insert erases the
  // entry.
  return entries.back().packed;
}

}  // namespace tavix::detail::kernels
