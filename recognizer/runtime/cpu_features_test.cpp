/*
 * Checks the feature decisions in two ways. Hand-made register values and forced codes go through
 * the pure functions, so the expected answers hold on any machine. The process-wide functions
 * cache their first answer, so the tests that change environment switches run in child processes
 * and report through the exit code.
 */
#include "recognizer/runtime/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavix::detail::kernels {
namespace {

// OSXSAVE, AVX and FMA together, the full set the AVX2 probe wants from leaf 1.
constexpr uint32_t kLeaf1Full = (1u << 27) | (1u << 28) | (1u << 12);
// Clearing a single bit of this mask must turn the AVX-512 probe off.
constexpr uint32_t kLeaf7Avx512 = 0xC0030128u;
constexpr uint32_t kVnni = 1u << 11;

TEST(CpuFeaturesTest, RegisterSeam) {
  struct Case {
    const char* name;
    CpuidRegisters regs;
    CpuFeatures want;
    bool avx2_probe;
    bool avx512_probe;
  };
  // Most rows spoil one input of a fully capable processor. In "highest leaf below 7" the leaf 7
  // values stay filled in, so only the max_leaf guard can reject them. "no fma" and "f without
  // bmi2" show where the two views part: without FMA the feature bytes are all 0 yet the AVX-512
  // probe passes, while without BMI2 avx512f is 1 and the probe fails.
  const Case cases[] = {
      {"full avx-512 with vnni",
       {13, kLeaf1Full, kLeaf7Avx512, kVnni, 0xE7},
       {1, 1, 1, 1},
       true,
       true},
      {"avx2 and fma only", {13, kLeaf1Full, 1u << 5, 0, 0x7}, {1, 0, 0, 0}, true, false},
      {"no osxsave",
       {13, kLeaf1Full & ~(1u << 27), kLeaf7Avx512, kVnni, 0},
       {0, 0, 0, 0},
       false,
       false},
      {"highest leaf below 7",
       {6, kLeaf1Full, kLeaf7Avx512, kVnni, 0xE7},
       {0, 0, 0, 0},
       false,
       false},
      {"os keeps ymm off", {13, kLeaf1Full, kLeaf7Avx512, 0, 0x3}, {0, 0, 0, 0}, false, false},
      {"no fma", {13, kLeaf1Full & ~(1u << 12), kLeaf7Avx512, 0, 0xE7}, {0, 0, 0, 0}, false, true},
      {"os keeps zmm off", {13, kLeaf1Full, kLeaf7Avx512, kVnni, 0x7}, {1, 0, 0, 0}, true, false},
      {"avx-512f without vl",
       {13, kLeaf1Full, kLeaf7Avx512 & ~(1u << 31), kVnni, 0xE7},
       {1, 1, 0, 1},
       true,
       false},
      {"vnni without bw",
       {13, kLeaf1Full, kLeaf7Avx512 & ~(1u << 30), kVnni, 0xE7},
       {1, 1, 0, 0},
       true,
       false},
      {"f without bmi2",
       {13, kLeaf1Full, kLeaf7Avx512 & ~(1u << 8), 0, 0xE7},
       {1, 1, 1, 0},
       true,
       false},
  };
  for (const Case& c : cases) {
    const CpuFeatures f = CpuFeaturesFrom(c.regs);
    EXPECT_EQ(f.avx2_fma, c.want.avx2_fma) << c.name;
    EXPECT_EQ(f.avx512f, c.want.avx512f) << c.name;
    EXPECT_EQ(f.avx512_dq_bw_vl, c.want.avx512_dq_bw_vl) << c.name;
    EXPECT_EQ(f.avx512_vnni, c.want.avx512_vnni) << c.name;
    EXPECT_EQ(ProbeAvx2From(c.regs), c.avx2_probe) << c.name;
    EXPECT_EQ(ProbeAvx512From(c.regs, false), c.avx512_probe) << c.name;
    // The disable flag wins over every register set in the table.
    EXPECT_FALSE(ProbeAvx512From(c.regs, true)) << c.name;
  }
}

TEST(CpuFeaturesTest, ForcedInstructionSet) {
  struct Case {
    const char* value;
    int isa;
    bool avx512;  // on a processor where both probes pass
    bool avx2;
  };
  // "avx512" leaves AVX2 on as well, and "lasx" blocks neither probe. "AVX2" and "avx2 " miss the
  // exact match and fall back to automatic.
  const Case cases[] = {
      {nullptr, 0, true, true},    {"", 0, true, true},      {"other", 0, true, true},
      {"scalar", 1, false, false}, {"avx2", 2, false, true}, {"avx512", 3, true, true},
      {"neon", 4, false, false},   {"lsx", 4, false, false}, {"lasx", 5, true, true},
      {"AVX2", 0, true, true},     {"avx2 ", 0, true, true},
  };
  for (const Case& c : cases) {
    const char* label = c.value ? c.value : "(unset)";
    EXPECT_EQ(ParseForceIsa(c.value), c.isa) << label;
    EXPECT_EQ(HasAvx512From(true, c.isa), c.avx512) << label;
    EXPECT_EQ(HasAvx2From(true, c.isa), c.avx2) << label;
    // Forcing never enables what the probe refuses.
    EXPECT_FALSE(HasAvx512From(false, c.isa)) << label;
    EXPECT_FALSE(HasAvx2From(false, c.isa)) << label;
  }
}

TEST(CpuFeaturesTest, CpuInfoNames) {
  EXPECT_EQ(CpuInfoFrom(true, true, 8).isa, "avx512");
  EXPECT_EQ(CpuInfoFrom(true, false, 8).isa, "avx2");
  // A thread count unlike the 8 above shows that the argument is passed through.
  const CpuInfo scalar = CpuInfoFrom(false, false, 3);
  EXPECT_EQ(scalar.isa, "scalar");
  EXPECT_EQ(scalar.threads, 3);
  EXPECT_TRUE(scalar.flags[0]);
  EXPECT_TRUE(scalar.flags[1]);
  EXPECT_FALSE(scalar.flags[2]);
  EXPECT_FALSE(scalar.flags[5]);
}

// Compares the cached answers with a fresh register read, so it holds whatever the processor
// supports. HasAvx2 and HasAvx512 are left out because switches can change them.
TEST(CpuFeaturesTest, ThisMachineAgreesWithItsRegisters) {
  const CpuidRegisters regs = ReadCpuidRegisters();
  const CpuFeatures f = CpuFeaturesFrom(regs);
  EXPECT_EQ(CpuHasAvx2Fma(), f.avx2_fma != 0);
  EXPECT_EQ(CpuHasAvx512F(), f.avx512f != 0);
  EXPECT_EQ(CpuHasAvx512DqBwVl(), f.avx512_dq_bw_vl != 0);
  EXPECT_EQ(CpuHasAvx512Vnni(), f.avx512_vnni != 0);
}

class CpuFeaturesOnceTest : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for the child, so its function-local statics
  // start unset. A plain fork would inherit answers that earlier tests had already cached in the
  // parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The switch must be set before the first HasSimd call, which fixes the forced value for the rest
// of the child's life.
TEST_F(CpuFeaturesOnceTest, ForceScalarTurnsEverySimdPathOff) {
  EXPECT_EXIT(
      {
        setenv("DIRUV_FORCE_ISA", "scalar", 1);
        const bool off =
            !HasSimd() && !HasAvx2() && !HasAvx512() && DetectCpuInfo().isa == "scalar";
        setenv("DIRUV_FORCE_ISA", "avx512", 1);  // too late: read once
        std::exit(off && !HasSimd() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Passes on lesser processors too: AVX-512 must be off, and the name must be "avx2" or "scalar"
// according to HasAvx2. Exit code 1 marks a failure where the AVX-512 probe passes, 2 a failure
// where it does not.
TEST_F(CpuFeaturesOnceTest, ForceAvx2OnAnAvx512Machine) {
  EXPECT_EXIT(
      {
        setenv("DIRUV_FORCE_ISA", "avx2", 1);
        const bool probe = ProbeAvx512From(ReadCpuidRegisters(), false);
        const CpuInfo info = DetectCpuInfo();
        const bool ok = !HasAvx512() && !info.flags[4] &&
                        (HasAvx2() ? info.isa == "avx2" : info.isa == "scalar");
        std::exit(ok || !probe ? (ok ? 0 : 2) : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The value "0" still disables, since only presence counts. Removing the variable afterwards must
// not bring AVX-512 back, because the first HasAvx512 call cached the probe.
TEST_F(CpuFeaturesOnceTest, DisableAvx512CountsByPresence) {
  EXPECT_EXIT(
      {
        setenv("DIRUV_DISABLE_AVX512", "0", 1);
        const bool off = !HasAvx512();
        unsetenv("DIRUV_DISABLE_AVX512");
        std::exit(off && !HasAvx512() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavix::detail::kernels
