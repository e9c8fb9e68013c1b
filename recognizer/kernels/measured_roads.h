// A choice between two roads that give the same bits, made by timing both on the first call of a
// geometry and kept for the process: the drivers' own rules pick one road, the other is the one it
// replaces, and where the rules' road runs slower on this processor the other is taken instead.
#pragma once

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

namespace tavix::detail::kernels {

// Planes within a factor of about 1.4 share a class: the recogniser's planes follow the width of
// each line, and a measurement for every width would cost more than it finds.
inline int PlaneClass(size_t plane) {
  const int top = std::bit_width(plane) - 1;
  return 2 * top + (top > 0 && (plane >> (top - 1) & 1) != 0 ? 1 : 0);
}

template <class Key>
class MeasuredRoads {
 public:
  // Runs the layer on the road measured faster for its key; the first call of a key times both
  // (each leaves the same output) and keeps the answer. Returns whether the rules' road ran.
  template <class Rules, class Other>
  bool Run(const Key& key, Rules&& rules, Other&& other) {
    int decided = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = faster_.find(key);
      if (it != faster_.end()) decided = it->second ? 1 : 0;
    }
    if (decided >= 0) {
      if (decided == 1) {
        rules();
      } else {
        other();
      }
      return decided == 1;
    }
    // A first run of each brings the layer's data and code in; the better of two timed runs of
    // each decides.
    other();
    rules();
    double best_rules = 1e300, best_other = 1e300;
    for (int round = 0; round < 2; ++round) {
      best_rules = std::min(best_rules, Seconds(rules));
      best_other = std::min(best_other, Seconds(other));
    }
    const bool rules_faster = best_rules <= best_other;
    std::lock_guard<std::mutex> lock(mutex_);
    faster_.emplace(key, rules_faster);
    return rules_faster;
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
