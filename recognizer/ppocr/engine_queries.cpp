// Questions about the machine and the backends. The GPU answers are the device layer's (the absent
// layer says no to all of them); the CPU answers come from the compute runtime.
#include "recognizer/ppocr/engine_queries.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "recognizer/ppocr/ocr.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/gpu_device.h"
#include "recognizer/runtime/switches.h"

namespace tavix {
namespace {

// Written by every engine construction that asks for a device, possibly from several threads.
std::atomic<int> requested_vulkan_device{-1};

}  // namespace

bool MetalAvailable() {
  const detail::GpuDevice& device = detail::ActiveGpuDevice();
  return device.MetalSupported() && device.MetalDeviceUsable();
}

BackendInfo QueryBackendInfo() {
  const detail::GpuDescription d = detail::ActiveGpuDevice().Describe();
  BackendInfo info;
  for (int i = 0; i < 3; ++i) info.flags[i] = d.flags[i];
  info.text = d.text;
  info.number = d.number;
  return info;
}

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
  const detail::GpuDeviceSelection fixed = detail::FixedGpuDeviceSelection();
  if (!fixed.fixed) {
    requested_vulkan_device.store(index, std::memory_order_relaxed);
    return;
  }
  if (index == fixed.index) return;
  std::string line = "diruv: Vulkan device index " + std::to_string(index) +
                     " ignored; device selection is already fixed";
  if (fixed.index >= 0) line += " at " + std::to_string(fixed.index);
  std::fprintf(stderr, "%s\n", line.c_str());
}

namespace detail {

int RequestedVulkanDevice() { return requested_vulkan_device.load(std::memory_order_relaxed); }

}  // namespace detail

}  // namespace tavix
