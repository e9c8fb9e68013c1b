// Shared pieces of the kernel tests: the three tables as test parameters (a table the processor
// cannot run is skipped with the reason printed), seeded inputs, and the reference forms of a
// sum of products and of the activations, with the scalar table's separate roundings or the
// vector tables' fused steps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::vesk::kernel_test {

// What an output buffer holds where a kernel must not write.
constexpr float kUnwritten = 12345.0f;

inline const std::vector<const KernelTable*>& AllTables() {
  static const std::vector<const KernelTable*> tables = {
      LiteScalarKernelTable(), LiteAvx2KernelTable(), LiteAvx512KernelTable()};
  return tables;
}

// Empty when the processor runs the table, else why not.
inline std::string MissingFor(const KernelTable* table) {
  const std::string name = table->name;
  if (name == "avx2" && !detail::kernels::CpuHasAvx2Fma()) {
    return "this processor lacks AVX2 with FMA";
  }
  if (name == "avx512" && !detail::kernels::CpuHasAvx512DqBwVl()) {
    return "this processor lacks AVX-512 F, DQ, BW and VL";
  }
  return "";
}

#define LITE_SKIP_UNLESS_RUNNABLE(table)                                       \
  do {                                                                         \
    const std::string missing = ::tavix::vesk::kernel_test::MissingFor(table); \
    if (!missing.empty()) GTEST_SKIP() << (table)->name << ": " << missing;    \
  } while (0)

inline bool Fused(const KernelTable* table) { return std::string(table->name) != "scalar"; }

inline std::vector<float> Random(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

inline float MulAdd(float acc, float x, float w, bool fused) {
  if (fused) return std::fma(x, w, acc);
  const float product = x * w;
  return acc + product;
}

inline float RefAct(float x, int act, bool fused) {
  if (act == kLiteActHardSwish) {
    float t;
    if (fused) {
      t = std::fma(x, 0.16666667f, 0.5f);
    } else {
      t = x * 0.16666667f;
      t = t + 0.5f;
    }
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
    return x * t;
  }
  if (act == kLiteActRelu) return x > 0.0f ? x : 0.0f;
  return x;
}

inline std::string TableName(const ::testing::TestParamInfo<const KernelTable*>& info) {
  return info.param->name;
}

}  // namespace tavix::vesk::kernel_test
