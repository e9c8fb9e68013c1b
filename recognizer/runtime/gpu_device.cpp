/*
 * Holds the process-wide GPU state, namely the installed device pointer and the fixed device
 * selection, in atomics, and derives the admission keys from the active device and two switches.
 */
#include "recognizer/runtime/gpu_device.h"

#include <atomic>

#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

GpuDevice& AbsentDevice() noexcept {
  static GpuDevice absent;
  return absent;
}

std::atomic<GpuDevice*> installed{nullptr};

// Written once by the layer that opens the device, read by any engine construction.
std::atomic<bool> selection_fixed{false};
std::atomic<int> selected_index{-1};

}  // namespace

GpuDevice& ActiveGpuDevice() noexcept {
  GpuDevice* device = installed.load(std::memory_order_acquire);
  return device != nullptr ? *device : AbsentDevice();
}

GpuDevice* SetGpuDeviceForTest(GpuDevice* device) noexcept {
  // Only the pointer is swapped; the caller keeps ownership and must keep the device alive while
  // installed.
  return installed.exchange(device, std::memory_order_acq_rel);
}

GpuDeviceSelection FixedGpuDeviceSelection() noexcept {
  GpuDeviceSelection s;
  // The flag is loaded first: an acquire load that sees true also makes the index stored before it
  // visible.
  s.fixed = selection_fixed.load(std::memory_order_acquire);
  s.index = selected_index.load(std::memory_order_relaxed);
  return s;
}

void FixGpuDeviceSelection(int index) noexcept {
  // The index must be stored before the flag's release, or a reader could see fixed with -1.
  selected_index.store(index, std::memory_order_relaxed);
  selection_fixed.store(true, std::memory_order_release);
}

void ResetGpuDeviceSelectionForTest() noexcept {
  selection_fixed.store(false, std::memory_order_release);
  selected_index.store(-1, std::memory_order_relaxed);
}

uint64_t GpuConfigFingerprintFrom(const char* bench_threads, const char* prefer_discrete) {
  constexpr uint64_t kFnvPrime = 0x100000001B3ull;
  constexpr uint64_t kSeed = 0x14650FB0739D0383ull;
  const uint64_t device = ActiveGpuDevice().DeviceKey();
  // Unset, malformed and out-of-range values become 16, so "1025" gives the same key as "16".
  const int64_t threads = kernels::ParseWholeInt(bench_threads, 1, 1024).value_or(16);
  const uint64_t discrete = prefer_discrete != nullptr ? 1 : 0;
  // Each step multiplies after its XOR, so the order of the three parts affects the key.
  uint64_t key = (device ^ kSeed) * kFnvPrime;
  key = (key ^ static_cast<uint64_t>(threads)) * kFnvPrime;
  key = (key ^ discrete) * kFnvPrime;
  return key;
}

uint64_t GpuConfigFingerprint() {
  return GpuConfigFingerprintFrom(kernels::SwitchText(kernels::switches::kBenchThreads),
                                  kernels::SwitchText(kernels::switches::kVulkanPreferDiscrete));
}

uint64_t HybridAdmissionKey(uint64_t k) {
  // Unsigned arithmetic wraps by definition, so overflow here is harmless.
  return k ^ (GpuConfigFingerprint() + 0x9e3779b97f4a7c15ull + (k << 6) + (k >> 2));
}

}  // namespace tavix::detail
