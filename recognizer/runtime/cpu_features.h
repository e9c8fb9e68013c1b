// Which vector kernels may run: a one-time probe of the processor and the operating system,
// combined with DIRUV_FORCE_ISA and DIRUV_DISABLE_AVX512. The probe is a pure function of the
// CPUID and XGETBV values so that machines without a feature are tested anywhere.
#pragma once

#include <cstdint>
#include <string>

namespace tavix::detail::kernels {

// The register values the probes read. xcr0 is only meaningful when leaf 1 reports OSXSAVE.
struct CpuidRegisters {
  uint32_t max_leaf = 0;   // CPUID leaf 0 EAX
  uint32_t leaf1_ecx = 0;  // CPUID leaf 1 ECX
  uint32_t leaf7_ebx = 0;  // CPUID leaf 7 sub-leaf 0 EBX
  uint32_t leaf7_ecx = 0;  // CPUID leaf 7 sub-leaf 0 ECX
  uint64_t xcr0 = 0;       // XGETBV(0)
};

// Reads this processor's registers (XGETBV only when the operating system allows it).
CpuidRegisters ReadCpuidRegisters();

// The four feature bytes, each 0 or 1; no switch changes them.
struct CpuFeatures {
  uint8_t avx2_fma = 0;
  uint8_t avx512f = 0;
  uint8_t avx512_dq_bw_vl = 0;
  uint8_t avx512_vnni = 0;
};

CpuFeatures CpuFeaturesFrom(const CpuidRegisters& regs);
bool ProbeAvx2From(const CpuidRegisters& regs);
bool ProbeAvx512From(const CpuidRegisters& regs, bool disable_avx512_present);

// Forced instruction set: 0 automatic, 1 scalar, 2 AVX2, 3 AVX-512, 4 NEON or LSX, 5 LASX.
int ParseForceIsa(const char* value);
bool HasAvx2From(bool probe, int forced);
bool HasAvx512From(bool probe, int forced);

// Process-wide answers, each computed once.
int DetectIsa();
bool HasAvx2();
bool HasAvx512();
bool HasSimd();
bool CpuHasAvx2Fma();
bool CpuHasAvx512F();
bool CpuHasAvx512DqBwVl();
bool CpuHasAvx512Vnni();

struct CpuInfo {
  bool flags[6] = {};
  std::string isa;
  int32_t threads = 0;
};

CpuInfo CpuInfoFrom(bool avx2, bool avx512, int threads);
CpuInfo DetectCpuInfo();

}  // namespace tavix::detail::kernels
