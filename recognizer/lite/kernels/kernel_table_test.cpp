#include "recognizer/lite/kernels/kernel_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "recognizer/runtime/cpu_features.h"

namespace tavix::vesk {
namespace {

TEST(LiteKernelTableTest, Instances) {
  EXPECT_STREQ(LiteScalarKernelTable()->name, "scalar");
  EXPECT_EQ(LiteScalarKernelTable()->block, 2);
  EXPECT_STREQ(LiteAvx2KernelTable()->name, "avx2");
  EXPECT_EQ(LiteAvx2KernelTable()->block, 16);
  EXPECT_STREQ(LiteAvx512KernelTable()->name, "avx512");
  EXPECT_EQ(LiteAvx512KernelTable()->block, 32);
}

TEST(LiteKernelTableTest, ChoiceTable) {
  struct Case {
    const char* force;
    bool disable_avx512, avx2, avx512;
    const char* table;
  };
  const Case cases[] = {
      {"", false, true, true, "avx512"},
      {"", true, true, true, "avx2"},  // DIRUV_DISABLE_AVX512 set, whatever its value
      {"avx512", false, true, true, "avx512"},
      {"avx512", false, true, false, "avx2"},
      {"avx512", false, false, false, "scalar"},
      {"AVX512", false, true, true, "avx2"},  // never avx512 for another word
      {"AVX512", false, false, true, "scalar"},
      {" avx512", false, true, true, "avx2"},
      {"scalar", true, true, true, "scalar"},
      {"scalar", false, true, true, "scalar"},
      {"avx2", false, true, true, "avx2"},
      {"avx2", false, false, false, "scalar"},
      {"", false, true, false, "avx2"},  // AVX-512 F alone does not count as avx512_ok
      {"", false, false, false, "scalar"},
      {"neon", false, true, true, "avx2"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(LiteKernelTableFor(c.force, c.disable_avx512, c.avx2, c.avx512)->name, c.table)
        << "'" << c.force << "' " << c.disable_avx512 << c.avx2 << c.avx512;
  }
}

// The switch is read at every call, so two nets built around a change see different tables.
TEST(LiteKernelTableTest, SwitchIsReadAtEveryCall) {
  const char* saved = getenv("DIRUV_FORCE_ISA");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("DIRUV_FORCE_ISA", "scalar", 1);
  EXPECT_STREQ(LiteSelectKernelTable()->name, "scalar");
  setenv("DIRUV_FORCE_ISA", "avx2", 1);
  EXPECT_STREQ(LiteSelectKernelTable()->name, detail::kernels::CpuHasAvx2Fma() ? "avx2" : "scalar");
  if (saved != nullptr) {
    setenv("DIRUV_FORCE_ISA", saved_value.c_str(), 1);
  } else {
    unsetenv("DIRUV_FORCE_ISA");
  }
}

}  // namespace
}  // namespace tavix::vesk
