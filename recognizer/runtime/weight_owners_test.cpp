/*
 * Checks which address ranges a registration covers and how its generation behaves through
 * release, renewal and moves. The tests use offsets into ordinary vectors as weight memory and
 * query WeightGeneration after each change of ownership.
 */
#include "recognizer/runtime/weight_owners.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavix::detail::kernels {
namespace {

TEST(WeightOwners, EachRegistrationHasItsOwnGeneration) {
  std::vector<float> arena(64);
  EXPECT_EQ(WeightGeneration(arena.data(), 16), 0u);
  uint64_t first = 0;
  {
    WeightRegistration a(arena.data(), 32);
    first = a.generation();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(WeightGeneration(arena.data(), 32), first);
    // Offset 8 plus 24 floats ends exactly at the registered 32; one float more, as in the next
    // check, is no longer covered.
    EXPECT_EQ(WeightGeneration(arena.data() + 8, 24), first);
    EXPECT_EQ(WeightGeneration(arena.data() + 8, 25), 0u) << "past the registered range";
    EXPECT_EQ(WeightGeneration(arena.data() + 32, 1), 0u);
    EXPECT_EQ(WeightGeneration(arena.data() + 40, 1), 0u) << "beyond the registered range";
  }
  EXPECT_EQ(WeightGeneration(arena.data(), 32), 0u);
  // The same memory owned again, as a reused arena: another generation.
  WeightRegistration b(arena.data(), 32);
  EXPECT_NE(b.generation(), first);
  EXPECT_EQ(WeightGeneration(arena.data(), 32), b.generation());
  // This range begins where b ends. Adjacent ranges do not overlap, and offset 40 now belongs to
  // c.
  WeightRegistration c(arena.data() + 32, 32);
  EXPECT_EQ(WeightGeneration(arena.data() + 40, 8), c.generation());
  EXPECT_EQ(WeightGeneration(nullptr, 1), 0u);
}

TEST(WeightOwners, AMovedRegistrationKeepsItsGeneration) {
  std::vector<float> w(8);
  std::vector<WeightRegistration> owned;
  owned.emplace_back(w.data(), w.size());
  const uint64_t g = owned.back().generation();
  // Copying is deleted, so growing the vector has to move the element and destroy the old one,
  // which must not remove the range.
  owned.reserve(16);  // moves the registration
  EXPECT_EQ(WeightGeneration(w.data(), w.size()), g);
  WeightRegistration taken = std::move(owned.back());
  // Destroys the moved-from element; its null address makes Release do nothing, and the range
  // stays with taken.
  owned.clear();
  EXPECT_EQ(WeightGeneration(w.data(), w.size()), g);
  // Assigning an empty registration releases the range held until now.
  taken = WeightRegistration();
  EXPECT_EQ(WeightGeneration(w.data(), w.size()), 0u);
}

}  // namespace
}  // namespace tavix::detail::kernels
