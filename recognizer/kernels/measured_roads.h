// The choice between two roads of a driver that leave the same output, by a measurement once per
// geometry: where a specialised kernel is not faster than the general one at every shape, the
// process times each road once on its own calls of a geometry and keeps the faster for it.
#pragma once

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

// The roads of the geometries (Key, ordered) measured so far.
template <class Key>
class MeasuredRoads {
 public:
  // Runs the layer once. The first call of a geometry takes `second` (the general road), the next
  // one `first`, each timed; every later call the one that ran faster. No call runs a road twice,
  // so a layer that writes over one of its inputs is measured like any other, and a layer a
  // process runs once costs nothing more than its general road. Returns whether `first` ran.
  template <class First, class Second>
  bool Run(const Key& key, First&& first, Second&& second) {
    enum class Step { kSecond, kFirst, kDecided };
    Step step = Step::kSecond;
    bool first_faster = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = seen_.find(key);
      if (it != seen_.end()) {
        step = it->second.decided ? Step::kDecided : Step::kFirst;
        first_faster = it->second.first_faster;
      }
    }
    if (step == Step::kDecided) {
      if (first_faster) {
        first();
      } else {
        second();
      }
      return first_faster;
    }
    const bool take_first = step == Step::kFirst;
    const double took = take_first ? Seconds(first) : Seconds(second);
    std::lock_guard<std::mutex> lock(mutex_);
    Seen& s = seen_[key];
    if (!take_first) {
      if (!s.decided) s.second_seconds = took;
    } else if (!s.decided) {
      s.decided = true;
      s.first_faster = took <= s.second_seconds;
    }
    return take_first;
  }

 private:
  struct Seen {
    double second_seconds = 0;
    bool decided = false;
    bool first_faster = false;
  };
  template <class F>
  static double Seconds(F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::mutex mutex_;
  std::map<Key, Seen> seen_;
};

}  // namespace tavix::detail::kernels
