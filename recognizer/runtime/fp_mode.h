// Flush-to-zero and denormals-are-zero for the calling thread.
#pragma once

#include <cstdint>

namespace tavix::detail::kernels {

// ORs 0x8040 into MXCSR and returns the value it had before.
uint32_t EnableFlushToZero();

// Loads value into MXCSR; pairs with EnableFlushToZero on the same thread.
void RestoreMxcsr(uint32_t value);

}  // namespace tavix::detail::kernels
