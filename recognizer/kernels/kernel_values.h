// The kernels' input values, for their tests and their benchmarks alike: a fixed linear
// congruential sequence in [-1, 1), so every run and every machine sees the same data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavix::detail::kernels {

inline std::vector<float> KernelValues(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}

}  // namespace tavix::detail::kernels
