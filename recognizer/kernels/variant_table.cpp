/*
 * Keeps apart what the processor can run, which the IsaSupported functions answer, and what the
 * drivers may pick, which IsaAllowed answers through HasAvx2 and HasAvx512.
 */
#include "recognizer/kernels/variant_table.h"

#include "recognizer/runtime/cpu_features.h"

namespace tavix::detail::kernels {

bool IsaSupportedScalar() { return true; }

bool IsaSupportedAvx2() { return CpuHasAvx2Fma(); }

bool IsaSupportedAvx512() { return CpuHasAvx2Fma() && CpuHasAvx512F() && CpuHasAvx512DqBwVl(); }

bool IsaAllowed(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return true;
    case Isa::kAvx2:
      return HasAvx2();
    case Isa::kAvx512:
      return HasAvx512();
  }
  // Reached only by a value outside the three enumerators, which is refused.
  return false;
}

}  // namespace tavix::detail::kernels
