// What every admission benchmark shares: the slots' starting value, the overflow-checked size
// products, the synthetic fills and the timed CPU half.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

namespace tavix::detail::bench {

inline constexpr uint64_t k32 = 0xffffffffull;

inline void Infinity(double* gpu_ms, double* cpu_ms) {
  if (gpu_ms != nullptr) *gpu_ms = std::numeric_limits<double>::infinity();
  if (cpu_ms != nullptr) *cpu_ms = std::numeric_limits<double>::infinity();
}

// a * b when it fits below `limit`, else 0.
inline uint64_t Product(uint64_t a, uint64_t b, uint64_t limit) {
  if (a == 0 || b == 0 || a > limit / b) return 0;
  return a * b;
}

template <class F>
std::vector<float> Filled(size_t n, F f) {
  std::vector<float> v(n, 0.0f);
  for (size_t i = 0; i < n; ++i) v[i] = f(i);
  return v;
}

inline float ModFill(size_t i, size_t mod, float step, float offset) {
  return static_cast<float>(i % mod) * step + offset;
}

// Runs the CPU half between two clock readings; the device half, absent here, would follow.
template <class F>
bool CpuHalf(F&& half) {
  try {
    const auto start = std::chrono::steady_clock::now();
    half();
    const auto cpu_time = std::chrono::steady_clock::now() - start;
    static_cast<void>(cpu_time);  // compared against the device's, which this system lacks
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace tavix::detail::bench
