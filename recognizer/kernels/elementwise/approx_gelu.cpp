/*
 * Gates the approximate GELU; without the opt-in switch the chain stops before the size, the
 * disabling switch or the processor is checked.
 */
#include "recognizer/kernels/elementwise/approx_gelu.h"

#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {

bool ApproxGeluEnabled(size_t n) {
  return SwitchPresent(switches::kApproxGelu) && n >= 262144 &&
         !SwitchPresent(switches::kDisableApproxGeluSimd) && (HasAvx512() || HasAvx2());
}

}  // namespace tavix::detail::kernels
