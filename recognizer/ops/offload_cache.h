// What every offload gate shares: its admission cache, the locked look-up that measures a key once,
// and the tests of tensor data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "recognizer/model/graph.h"
#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail::offload {

void CountBenchmarkRun() noexcept;

inline constexpr size_t kMinOffloadFloats = 65536;

// One gate's decisions: inserted once per key, never overwritten, kept for the process.
struct AdmissionCache {
  std::mutex mutex;
  std::unordered_map<uint64_t, bool> decisions;
};

// Looks the key up under the cache's lock and, on a miss, runs `bench` (still under the lock, so
// threads that miss together measure once) and stores its answer. Any failure counts as "not
// admitted".
template <class Bench>
bool Admitted(AdmissionCache& cache, uint64_t operator_key, Bench&& bench) noexcept {
  try {
    const uint64_t key = HybridAdmissionKey(operator_key);
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto found = cache.decisions.find(key);
    if (found != cache.decisions.end()) return found->second;
    bool admitted = false;
    try {
      double gpu_ms = 0.0, cpu_ms = 0.0;
      admitted = bench(&gpu_ms, &cpu_ms);
    } catch (const std::exception&) {
      admitted = false;
    }
    CountBenchmarkRun();
    cache.decisions.emplace(key, admitted);
    return admitted;
  } catch (...) {
    return false;
  }
}

// The device operations of an admitted operator. No device layer computes here, so an admitted
// decision (which this system never makes) still leaves the work to the CPU.
inline bool DeviceComputed() noexcept { return ActiveGpuDevice().Available() && false; }

inline bool HasData(const Tensor& t) { return t.data.data() != nullptr; }
inline size_t Count(const Tensor& t) { return t.data.size(); }

}  // namespace tavix::detail::offload
