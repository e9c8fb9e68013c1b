/*
 * Decides which x86 vector kernels this process may run. Registers reads the hardware once and
 * feeds two independent views: the raw feature bytes behind the CpuHas functions, and the AVX2 and
 * AVX-512 probes, which the forced instruction set from DetectIsa can only narrow. The functions
 * ending in From take their inputs as arguments, so their answers do not depend on the machine.
 * DetectCpuInfo packs the narrowed answers into one record.
 */
#include "recognizer/runtime/cpu_features.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/thread_settings.h"

namespace tavix::detail::kernels {
namespace {

constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr uint32_t kFma = 1u << 12;
constexpr uint32_t kAvx2 = 1u << 5;
constexpr uint32_t kAvx512F = 1u << 16;
constexpr uint32_t kAvx512Dq = 1u << 17;
constexpr uint32_t kAvx512Bw = 1u << 30;
constexpr uint32_t kAvx512Vl = 1u << 31;
constexpr uint32_t kAvx512Vnni = 1u << 11;           // leaf 7 ECX
constexpr uint32_t kAvx512KernelBits = 0xC0030128u;  // BMI1 AVX2 BMI2 F DQ BW VL
constexpr uint64_t kYmmState = 0x6;
// Contains the kYmmState bits (0xE6 = 0xE0 | 0x6), so a passing ZMM check implies the YMM one.
constexpr uint64_t kZmmState = 0xE6;

// Asks for all of `bits`, not any: with kAvx | kFma, a register holding AVX alone gives false.
bool Has(uint32_t reg, uint32_t bits) { return (reg & bits) == bits; }

}  // namespace

CpuidRegisters ReadCpuidRegisters() {
  CpuidRegisters regs;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // On failure every field stays zero, which makes each probe answer no.
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return regs;
  regs.max_leaf = a;
  if (regs.max_leaf >= 1) {
    __cpuid(1, a, b, c, d);
    regs.leaf1_ecx = c;
  }
  if (regs.max_leaf >= 7) {
    // Leaf 7 is indexed by ECX, so the sub-leaf has to be passed explicitly.
    __cpuid_count(7, 0, a, b, c, d);
    regs.leaf7_ebx = b;
    regs.leaf7_ecx = c;
  }
  // XGETBV faults where the operating system has not enabled it.
  if (Has(regs.leaf1_ecx, kOsxsave)) {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // XGETBV returns the value split over EDX (high half) and EAX (low half).
    regs.xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  return regs;
}

// Works in stages, each return leaving the later bytes 0, so avx512f = 1 implies avx2_fma = 1.
// With xcr0 = 0x7, 0x7 & 0xE6 is 0x6, not 0xE6, and only avx2_fma is set.
CpuFeatures CpuFeaturesFrom(const CpuidRegisters& regs) {
  CpuFeatures f;
  if (regs.max_leaf < 7) return f;
  const bool fma = Has(regs.leaf1_ecx, kFma);
  if (!Has(regs.leaf1_ecx, kOsxsave | kAvx)) return f;
  if (!((regs.xcr0 & kYmmState) == kYmmState && Has(regs.leaf7_ebx, kAvx2) && fma)) return f;
  f.avx2_fma = 1;
  if (!((regs.xcr0 & kZmmState) == kZmmState && Has(regs.leaf7_ebx, kAvx512F))) return f;
  f.avx512f = 1;
  f.avx512_dq_bw_vl = Has(regs.leaf7_ebx, kAvx512Dq | kAvx512Bw | kAvx512Vl) ? 1 : 0;
  // VNNI counts only together with BW; DQ and VL are not needed for it.
  f.avx512_vnni = Has(regs.leaf7_ebx, kAvx512Bw) && Has(regs.leaf7_ecx, kAvx512Vnni) ? 1 : 0;
  return f;
}

bool ProbeAvx2From(const CpuidRegisters& regs) {
  // Leaf 7 holds nothing below the highest leaf; reading it as zero keeps AVX2 off there.
  const uint32_t leaf7_ebx = regs.max_leaf >= 7 ? regs.leaf7_ebx : 0;
  return Has(regs.leaf1_ecx, kOsxsave | kAvx | kFma) && (regs.xcr0 & kYmmState) == kYmmState &&
         Has(leaf7_ebx, kAvx2);
}

// Not the same test as avx512f: it needs no FMA but does need BMI1, BMI2, DQ, BW and VL.
bool ProbeAvx512From(const CpuidRegisters& regs, bool disable_avx512_present) {
  if (disable_avx512_present) return false;
  const uint32_t leaf7_ebx = regs.max_leaf >= 7 ? regs.leaf7_ebx : 0;
  return Has(regs.leaf1_ecx, kOsxsave | kAvx) && (regs.xcr0 & kZmmState) == kZmmState &&
         Has(leaf7_ebx, kAvx512KernelBits);
}

// Matches exactly, case included; null, empty and unknown names all mean 0, automatic.
int ParseForceIsa(const char* value) {
  if (value == nullptr || *value == '\0') return 0;
  struct Entry {
    const char* name;
    int isa;
  };
  static constexpr Entry kNames[] = {{"scalar", 1}, {"avx2", 2}, {"avx512", 3},
                                     {"neon", 4},   {"lsx", 4},  {"lasx", 5}};
  for (const Entry& e : kNames) {
    if (std::strcmp(value, e.name) == 0) return e.isa;
  }
  return 0;
}

// Forcing 3 keeps AVX2 on, so a processor without AVX-512 still has a vector path.
bool HasAvx2From(bool probe, int forced) { return probe && forced != 1 && forced != 4; }

bool HasAvx512From(bool probe, int forced) {
  return probe && (forced == 0 || forced == 3 || forced == 5);
}

namespace {

const CpuidRegisters& Registers() {
  static const CpuidRegisters regs = ReadCpuidRegisters();
  return regs;
}

const CpuFeatures& Features() {
  static const CpuFeatures features = CpuFeaturesFrom(Registers());
  return features;
}

}  // namespace

int DetectIsa() {
  // Fixed at the first call; changing the switch afterwards has no effect.
  static const int isa = ParseForceIsa(SwitchText(switches::kForceIsa));
  return isa;
}

bool HasAvx2() {
  static const bool probe = ProbeAvx2From(Registers());
  return HasAvx2From(probe, DetectIsa());
}

bool HasAvx512() {
  // The disable switch is consulted only when this static is initialised.
  static const bool probe = ProbeAvx512From(Registers(), SwitchPresent(switches::kDisableAvx512));
  return HasAvx512From(probe, DetectIsa());
}

bool HasSimd() { return HasAvx512() || HasAvx2(); }

// These ignore the switches, so CpuHasAvx2Fma can be true while HasAvx2 is false.
bool CpuHasAvx2Fma() { return Features().avx2_fma != 0; }
bool CpuHasAvx512F() { return Features().avx512f != 0; }
bool CpuHasAvx512DqBwVl() { return Features().avx512_dq_bw_vl != 0; }
bool CpuHasAvx512Vnni() { return Features().avx512_vnni != 0; }

CpuInfo CpuInfoFrom(bool avx2, bool avx512, int threads) {
  CpuInfo info;
  info.flags[0] = true;
  info.flags[1] = true;
  info.flags[2] = false;
  info.flags[3] = avx2;
  info.flags[4] = avx512;
  info.flags[5] = false;
  // The widest set wins: with both arguments true the name is "avx512".
  info.isa = avx512 ? "avx512" : avx2 ? "avx2" : "scalar";
  info.threads = threads;
  return info;
}

CpuInfo DetectCpuInfo() { return CpuInfoFrom(HasAvx2(), HasAvx512(), KernelThreadCount()); }

}  // namespace tavix::detail::kernels
