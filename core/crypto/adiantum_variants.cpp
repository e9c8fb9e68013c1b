/*
 * Keeps the table of stream and hash kernels and picks the row used by default. The pick is made
 * on first use and then kept, so the environment is consulted once. Callers may also walk the
 * table or name a row themselves, and must then check supported() first.
 */
#include "core/crypto/adiantum_variants.h"

#include <cstdlib>
#include <cstring>

namespace norvalet::crypto::detail {
namespace {

bool Always() { return true; }

#if NORVALET_ADIANTUM_AVX2
bool HasAvx2() {
  // Also false when the operating system does not save the wide registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
bool HasAvx512() {
  __builtin_cpu_init();
  return HasAvx2() && __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512bw") != 0;
}
#endif

// Order matters: portable stays first as the reference and fallback, and later rows are preferred.
constexpr AdiantumVariant kVariants[] = {
    {"portable", Always, ChaCha12XorPortable, NhUnitsPortable},
#if defined(__SSE2__)
    // Baseline x86-64 guarantees SSE2.
    {"sse2", Always, ChaCha12XorSse2, NhUnitsSse2},
#endif
#if NORVALET_ADIANTUM_AVX2
    {"avx2", HasAvx2, ChaCha12XorAvx2, NhUnitsAvx2},
    {"avx512", HasAvx512, ChaCha12XorAvx512, NhUnitsAvx512},
#endif
};

const AdiantumVariant& Choose() {
  const std::span<const AdiantumVariant> all = AdiantumVariants();
  // An unknown or unsupported name is ignored, and the normal choice follows.
  if (const char* wanted = std::getenv("NORVALET_ADIANTUM_VARIANT")) {
    for (const AdiantumVariant& v : all) {
      if (std::strcmp(v.name, wanted) == 0 && v.supported()) return v;
    }
  }
  // Walks from the last row down; testing before decrementing keeps the unsigned index from
  // wrapping at 0.
  for (size_t i = all.size(); i-- > 0;) {
    if (all[i].supported()) return all[i];
  }
  return all.front();
}

}  // namespace

std::span<const AdiantumVariant> AdiantumVariants() { return kVariants; }

const AdiantumVariant& PortableAdiantumVariant() { return kVariants[0]; }

const AdiantumVariant& ChosenAdiantumVariant() {
  static const AdiantumVariant& chosen = Choose();
  return chosen;
}

}  // namespace norvalet::crypto::detail
