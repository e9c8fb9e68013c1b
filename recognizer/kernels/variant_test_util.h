// The walk of a kernel family's variant table in its test: one instance per row, named by the
// row; a row this processor cannot run is skipped with the reason printed. Every case compares
// the row with the scalar reference bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "recognizer/kernels/kernel_values.h"

namespace tavix::detail::kernels {

template <class Variant>
class VariantWalk : public ::testing::TestWithParam<const Variant*> {
 protected:
  void SetUp() override {
    if (!Row().supported())
      GTEST_SKIP() << "this processor cannot run the " << Row().name << " row";
    std::printf("[  variant ] %s\n", Row().name);
  }
  const Variant& Row() const { return *this->GetParam(); }
};

template <class Variant>
std::vector<const Variant*> RowsOf(std::span<const Variant> rows) {
  std::vector<const Variant*> all;
  for (const Variant& row : rows) all.push_back(&row);
  return all;
}

template <class Variant>
std::string RowName(const ::testing::TestParamInfo<const Variant*>& info) {
  return info.param->name;
}

// Equal bit for bit (so NaNs and signed zeros count too); reports the first difference.
template <class T>
::testing::AssertionResult SameBits(const std::vector<T>& got, const std::vector<T>& want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
      return ::testing::AssertionFailure()
             << "first difference at " << i << ": " << +got[i] << " against " << +want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tavix::detail::kernels

// Instantiates a family's walk over every row of its table.
#define TAVIX_WALK_VARIANTS(Suite, Variant, rows)                                                \
  INSTANTIATE_TEST_SUITE_P(Table, Suite,                                                         \
                           ::testing::ValuesIn(::tavix::detail::kernels::RowsOf<Variant>(rows)), \
                           ::tavix::detail::kernels::RowName<Variant>)
