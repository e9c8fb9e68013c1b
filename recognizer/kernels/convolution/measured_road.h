// A choice between two roads that give the same output, made by timing both on the first call of
// a geometry and kept for the process: where a named kernel could not be shown faster than the
// road it replaces on every processor, the faster one runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace tavix::detail::kernels {

class MeasuredRoad {
 public:
  using Key = std::vector<int64_t>;

  // Runs `first` or `second`, whichever was measured faster for `key`; the first call of a key
  // runs each once to bring its data and code in, then keeps the better of two timed runs of
  // each. Returns whether `first` ran.
  template <class First, class Second>
  bool Run(const Key& key, First&& first, Second&& second) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = faster_.find(key);
      if (it != faster_.end()) {
        if (it->second) {
          first();
        } else {
          second();
        }
        return it->second;
      }
    }
    second();
    first();
    double best_first = 1e300, best_second = 1e300;
    for (int round = 0; round < 2; ++round) {
      best_first = std::min(best_first, Seconds(first));
      best_second = std::min(best_second, Seconds(second));
    }
    const bool first_faster = best_first <= best_second;
    std::lock_guard<std::mutex> lock(mutex_);
    return faster_.emplace(key, first_faster).first->second;
  }

  // Sizes within a factor of about 1.4 share a class: a measurement for every width of a text
  // line would cost more than it finds.
  static int64_t SizeClass(int64_t n) {
    int top = 0;
    while (top < 62 && (int64_t{2} << top) <= n) ++top;
    return 2 * top + (top > 0 && (n >> (top - 1) & 1) != 0 ? 1 : 0);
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
