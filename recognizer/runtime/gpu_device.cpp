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

}  // namespace

GpuDevice& ActiveGpuDevice() noexcept {
  GpuDevice* device = installed.load(std::memory_order_acquire);
  return device != nullptr ? *device : AbsentDevice();
}

GpuDevice* SetGpuDeviceForTest(GpuDevice* device) noexcept {
  return installed.exchange(device, std::memory_order_acq_rel);
}

uint64_t GpuConfigFingerprintFrom(const char* bench_threads, const char* prefer_discrete) {
  constexpr uint64_t kFnvPrime = 0x100000001B3ull;
  constexpr uint64_t kSeed = 0x14650FB0739D0383ull;
  const uint64_t device = ActiveGpuDevice().DeviceKey();
  const int64_t threads = kernels::ParseWholeInt(bench_threads, 1, 1024).value_or(16);
  const uint64_t discrete = prefer_discrete != nullptr ? 1 : 0;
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
  return k ^ (GpuConfigFingerprint() + 0x9e3779b97f4a7c15ull + (k << 6) + (k >> 2));
}

}  // namespace tavix::detail
