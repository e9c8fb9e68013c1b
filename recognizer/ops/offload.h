// The GPU offload gates and hybrid admission benchmarks. This system has no GPU device, so every
// gate answers "not offloaded" and every benchmark "not admitted" (after its CPU half, for the
// benchmarks built so far); the caller then computes on the CPU exactly as it would without the
// gate. Under Backend::Hybrid only the admission caches and traces are missing, never a result.
#pragma once

#include <cstddef>
#include <limits>

#include "recognizer/ops/admission_bench.h"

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

// The admission benchmarks themselves are in ops/admission_bench.h.

}  // namespace tavix::detail
