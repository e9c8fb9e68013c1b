/*
 * Changes and reloads the calling thread's MXCSR; the OR keeps its other control bits.
 */
#include "recognizer/runtime/fp_mode.h"

#include <xmmintrin.h>

namespace tavix::detail::kernels {

uint32_t EnableFlushToZero() {
  const uint32_t before = _mm_getcsr();
  _mm_setcsr(before | 0x8040u);
  return before;
}

void RestoreMxcsr(uint32_t value) { _mm_setcsr(value); }

}  // namespace tavix::detail::kernels
