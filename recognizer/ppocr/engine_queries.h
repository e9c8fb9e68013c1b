// The engine's questions about the GPU side that do run without a device layer: the process-wide
// device request and the configuration key of the GPU admission caches.
#pragma once

#include <cstdint>

namespace tavix::detail {

// The index last stored by RequestVulkanDevice; -1 before any request.
int RequestedVulkanDevice();

// The 64-bit key of the GPU configuration (device, kernel threads, discrete-GPU preference)
// that the hybrid admission caches combine with their matrix sizes. bench_threads and
// prefer_discrete are the values of DIRUV_BENCH_THREADS and DIRUV_VULKAN_PREFER_DISCRETE, null
// when unset; the thread part is 16 unless bench_threads is a whole number from 1 to 1024.
uint64_t GpuConfigFingerprintFrom(const char* bench_threads, const char* prefer_discrete);
// The same from the environment, read afresh on every call.
uint64_t GpuConfigFingerprint();

}  // namespace tavix::detail
