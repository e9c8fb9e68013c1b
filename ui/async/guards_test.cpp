/*
 * Checks that watches and guards stop holding once their owner ends or their epoch advances, and
 * that default-made ones do not hold at all.
 */
#include "ui/async/guards.h"

#include <gtest/gtest.h>

#include <optional>

namespace norvalet::ui {
namespace {

TEST(Liveness, AWatchEndsWithItsOwner) {
  std::optional<Liveness> owner(std::in_place);
  Liveness::Watch watch = owner->watch();
  EXPECT_TRUE(watch.alive());
  // end() replaces the flag: the earlier watch expires, while one taken afterwards lives until the
  // owner is destroyed.
  owner->end();
  EXPECT_FALSE(watch.alive());
  Liveness::Watch later = owner->watch();
  EXPECT_TRUE(later.alive());
  owner.reset();
  EXPECT_FALSE(later.alive());
  EXPECT_FALSE(Liveness::Watch().alive());
}

TEST(Generation, AGuardHoldsUntilTheEpochMovesOn) {
  Generation generation;
  auto first = generation.guard();
  EXPECT_TRUE(first.holds());
  EXPECT_EQ(generation.advance(), 1u);
  EXPECT_FALSE(first.holds());
  auto second = generation.guard();
  EXPECT_TRUE(second.holds());
  EXPECT_EQ(second.value(), 1u);
  EXPECT_FALSE(Generation::Guard().holds());
}

}  // namespace
}  // namespace norvalet::ui
