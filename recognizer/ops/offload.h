// The GPU offload gates and hybrid admission benchmarks. This system has no GPU device, so every
// gate answers "not offloaded" and every benchmark "not admitted", without timing anything; the
// caller then computes on the CPU exactly as it would without the gate. Under Backend::Hybrid
// only the first-call cost of a real benchmark and its traces are missing, never a result.
#pragma once

#include <cstddef>
#include <limits>

namespace tavix::detail {

// One gate per operator pattern; the arguments are those of the CPU computation they would
// replace, and none is touched.
template <class... Args>
constexpr bool TryOffloadConv2d(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadPointwiseConv(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadDepthwiseConv(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadConcatConv(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadConvTranspose2x2(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadConvTranspose2x2Add(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadBatchNormAffine(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadBatchNormSwish(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadBatchNormSwishAdd(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadBinaryInplace(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadBroadcastRightInplace(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadPointwiseConvAdd(const Args&...) {
  return false;
}
template <class... Args>
constexpr bool TryOffloadDepthwisePointwiseConv(const Args&...) {
  return false;
}

// Admission benchmarks: both times become +infinity (when given) and the answer is no.
inline bool NotAdmitted(double* first_time, double* second_time) {
  if (first_time != nullptr) *first_time = std::numeric_limits<double>::infinity();
  if (second_time != nullptr) *second_time = std::numeric_limits<double>::infinity();
  return false;
}

inline bool BenchGemm(int, int, int, double* cpu_time, double* gpu_time, bool) {
  return NotAdmitted(cpu_time, gpu_time);
}
inline bool BenchGemmSwish(int, int, int, double* cpu_time, double* gpu_time, bool) {
  return NotAdmitted(cpu_time, gpu_time);
}
inline bool BenchCtcGemm(int, int, int, double* gpu_ms, double* cpu_ms) {
  return NotAdmitted(gpu_ms, cpu_ms);
}
inline bool BenchNearestResizeAdd(size_t, int, int, int, double* cpu_ms, double* gpu_ms) {
  return NotAdmitted(cpu_ms, gpu_ms);
}

}  // namespace tavix::detail
