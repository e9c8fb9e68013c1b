// The backend a model object was built with; operators pass it to the offload gates.
#pragma once

namespace tavix {

enum class Backend : int { Cpu = 0, GpuOnly = 1, Hybrid = 2, Metal = 3 };

}  // namespace tavix
