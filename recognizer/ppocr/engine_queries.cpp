// Questions about the machine and the backends. There is no GPU device layer in this system, so
// every GPU answer is "no"; the CPU answers come from the compute runtime.
#include "recognizer/ppocr/engine_queries.h"

#include <atomic>
#include <cstdlib>

#include "recognizer/ppocr/ocr.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/switches.h"

namespace tavix {
namespace {

// Written by every engine construction that asks for a device, possibly from several threads.
std::atomic<int> requested_vulkan_device{-1};

}  // namespace

bool MetalAvailable() { return false; }

BackendInfo QueryBackendInfo() { return BackendInfo{}; }

CpuInfo QueryCpuInfo() {
  const detail::kernels::CpuInfo runtime = detail::kernels::DetectCpuInfo();
  CpuInfo info;
  info.flags[0] = runtime.flags[0];
  info.flags[1] = runtime.flags[1];
  info.flags[2] = runtime.flags[2];
  info.avx2 = runtime.flags[3];
  info.avx512 = runtime.flags[4];
  info.neon = false;
  info.isa = info.avx512 ? "avx512" : info.avx2 ? "avx2" : info.neon ? "neon" : "scalar";
  info.threads = runtime.threads;
  return info;
}

// The device selection is never fixed here (no device layer opens a device), so a request is
// only stored.
void RequestVulkanDevice(int index) {
  if (index < 0) return;
  requested_vulkan_device.store(index, std::memory_order_relaxed);
}

namespace detail {

int RequestedVulkanDevice() { return requested_vulkan_device.load(std::memory_order_relaxed); }

}  // namespace detail

}  // namespace tavix
