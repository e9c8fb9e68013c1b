// The benchmarks' input values: a fixed linear congruential sequence in [-1, 1), so every run
// and every machine times the same data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<float> BenchValues(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}
