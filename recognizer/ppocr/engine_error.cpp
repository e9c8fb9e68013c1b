/*
 * Builds the pipeline's exceptions; the GPU variant asks the active device for its status at the
 * moment of failure and then throws through the general one.
 */
#include "recognizer/ppocr/engine_error.h"

#include <stdexcept>

#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail {

void ThrowEngineError(const std::string& message) { throw std::runtime_error("diruv: " + message); }

void ThrowGpuOnlyFailure(const std::string& stage) {
  const bool lost = ActiveGpuDevice().Status() == kGpuDeviceLost;
  ThrowEngineError("GPU-only " + stage + (lost ? " failed: VK_ERROR_DEVICE_LOST" : " failed"));
}

}  // namespace tavix::detail
