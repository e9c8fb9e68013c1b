// The engine's questions about the GPU side that do run without a device layer: the process-wide
// device request and the configuration key of the GPU admission caches.
#pragma once

#include <cstdint>

#include "recognizer/runtime/gpu_device.h"  // GpuConfigFingerprint

namespace tavix::detail {

// The index last stored by RequestVulkanDevice; -1 before any request.
int RequestedVulkanDevice();

}  // namespace tavix::detail
