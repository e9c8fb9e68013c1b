// Which vector units the Adiantum code may use on this processor. Baseline x86-64 guarantees
// SSE2, so only AVX2 is chosen at run time.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define NORVALET_ADIANTUM_AVX2 1
#define NORVALET_AVX2_TARGET __attribute__((target("avx2")))
#else
#define NORVALET_ADIANTUM_AVX2 0
#endif

namespace norvalet::crypto::detail {

inline bool CpuHasAvx2() {
#if NORVALET_ADIANTUM_AVX2
  // Also false when the operating system does not save the wide registers.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace norvalet::crypto::detail
