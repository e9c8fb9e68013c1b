// Whether the approximate GELU form would run for a group of n values.
#pragma once

#include <cstddef>

namespace tavix::detail::kernels {

// DIRUV_APPROX_GELU set, n >= 262144, DIRUV_DISABLE_APPROX_GELU_SIMD unset and AVX2 or AVX-512
// usable; both switches looked up at every call.
bool ApproxGeluEnabled(size_t n);

}  // namespace tavix::detail::kernels
