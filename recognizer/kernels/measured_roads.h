// The choice between two roads of a driver that leave the same output, by a measurement once per
// geometry: where a specialised kernel is not faster than the general one at every shape, the
// first call of a geometry times both and the process keeps the faster for that geometry.
#pragma once

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

namespace tavix::detail::kernels {

// Planes within a factor of about 1.4 share a class: the recogniser's planes follow the width of
// each line, and a measurement for every width would cost more than it finds.
inline int PlaneClass(size_t plane) {
  const int top = std::bit_width(plane) - 1;
  return 2 * top + (top > 0 && (plane >> (top - 1) & 1) != 0 ? 1 : 0);
}

// The roads of the geometries (Key, ordered) measured so far: true where the first road ran faster.
template <class Key>
class MeasuredRoads {
 public:
  // Runs the layer on the road measured faster for its geometry; the first call of a geometry
  // times both (each leaves the same output) and keeps the answer. Returns whether `first` ran.
  template <class First, class Second>
  bool Run(const Key& key, First&& first, Second&& second) {
    int decided = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = faster_.find(key);
      if (it != faster_.end()) decided = it->second ? 1 : 0;
    }
    if (decided >= 0) {
      if (decided == 1) {
        first();
      } else {
        second();
      }
      return decided == 1;
    }
    // A first run of each brings the layer's data and code in; the better of two timed runs of
    // each decides.
    second();
    first();
    double best_first = 1e300, best_second = 1e300;
    for (int round = 0; round < 2; ++round) {
      best_first = std::min(best_first, Seconds(first));
      best_second = std::min(best_second, Seconds(second));
    }
    const bool first_faster = best_first <= best_second;
    std::lock_guard<std::mutex> lock(mutex_);
    faster_.emplace(key, first_faster);
    return first_faster;
  }

  // The answer kept for the geometry, if it was measured: for a call that cannot run a road twice
  // (its output is one of its inputs).
  std::optional<bool> Known(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = faster_.find(key);
    if (it == faster_.end()) return std::nullopt;
    return it->second;
  }

 private:
  template <class F>
  static double Seconds(F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::mutex mutex_;
  std::map<Key, bool> faster_;
};

}  // namespace tavix::detail::kernels
