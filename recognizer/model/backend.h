// Where a model's operators may run. This system has no GPU: every value but GpuOnly runs on the
// CPU, and the GPU offers of Hybrid always decline.
#pragma once

#include <cstdint>

namespace tavix {

enum class Backend : int32_t { Cpu = 0, GpuOnly = 1, Hybrid = 2, Metal = 3 };

}  // namespace tavix
