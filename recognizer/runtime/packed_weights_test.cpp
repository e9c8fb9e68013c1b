#include "recognizer/runtime/packed_weights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail::kernels {
namespace {

// A packing kept under an owner is made once per layout; weights freed and replaced at the same
// address (a reused arena) are packed again from the new values; weights no owner holds get
// nothing kept.
TEST(PackedWeights, KeptPerOwnerAndLayoutAndMadeAgainForNewWeights) {
  std::vector<float> arena(12, 1.0f);
  int packs = 0;
  const auto copy = [&] {
    ++packs;
    return std::vector<float>(arena.begin(), arena.end());
  };
  EXPECT_EQ(CachedPacking(arena.data(), 3, 4, PackingLayout::kGemmChunks, copy), nullptr);
  EXPECT_EQ(packs, 0);
  {
    WeightRegistration a(arena.data(), arena.size());
    const PackedWeights first = CachedPacking(arena.data(), 3, 4, PackingLayout::kGemmChunks, copy);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CachedPacking(arena.data(), 3, 4, PackingLayout::kGemmChunks, copy), first);
    EXPECT_EQ(packs, 1);
    EXPECT_NE(CachedPacking(arena.data(), 3, 4, PackingLayout::kPointwisePanels, copy), first);
    EXPECT_EQ(packs, 2);
  }
  std::fill(arena.begin(), arena.end(), 2.0f);
  WeightRegistration b(arena.data(), arena.size());
  const PackedWeights again = CachedPacking(arena.data(), 3, 4, PackingLayout::kGemmChunks, copy);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(packs, 3);
  EXPECT_EQ((*again)[0], 2.0f);
}

}  // namespace
}  // namespace tavix::detail::kernels
