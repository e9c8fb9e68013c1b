#include "recognizer/lite/kernels/kernel_table.h"

#include <cstring>

#include "recognizer/lite/lite_switches.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::vesk {

const KernelTable* LiteKernelTableFor(const char* force_isa, bool disable_avx512, bool avx2_ok,
                                      bool avx512_ok) {
  const KernelTable* fallback = avx2_ok ? LiteAvx2KernelTable() : LiteScalarKernelTable();
  if (std::strcmp(force_isa, "scalar") == 0) return LiteScalarKernelTable();
  if (std::strcmp(force_isa, "avx2") == 0) return fallback;
  // Any other forced word never selects "avx512": only its exact name or no word at all do.
  if (avx512_ok && !disable_avx512 &&
      (force_isa[0] == '\0' || std::strcmp(force_isa, "avx512") == 0)) {
    return LiteAvx512KernelTable();
  }
  return fallback;
}

const KernelTable* LiteSelectKernelTable() {
  const std::string force = LiteSwitchValue(detail::kernels::switches::kForceIsa).value_or("");
  return LiteKernelTableFor(
      force.c_str(), LiteSwitchValue(detail::kernels::switches::kDisableAvx512).has_value(),
      detail::kernels::CpuHasAvx2Fma(), detail::kernels::CpuHasAvx512DqBwVl());
}

}  // namespace tavix::vesk
