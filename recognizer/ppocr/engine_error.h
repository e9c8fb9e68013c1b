// The error helper of the pipeline: every engine failure is a std::runtime_error whose text begins
// "diruv: ", so callers can tell pipeline errors from model-loading ones.
#pragma once

#include <string>

namespace tavix::detail {

[[noreturn]] void ThrowEngineError(const std::string& message);
// "GPU-only <stage> failed", ending ": VK_ERROR_DEVICE_LOST" when the device reports it lost.
[[noreturn]] void ThrowGpuOnlyFailure(const std::string& stage);

}  // namespace tavix::detail
