/*
 * Checks that Eventually notices another thread's work and gives up on time.
 */
#include "testing/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace norvalet::testsupport {
namespace {

using namespace std::chrono_literals;

TEST(EventuallyTest, SeesWhatAnotherThreadDoes) {
  std::atomic<int> count{0};
  std::jthread worker([&] {
    for (int i = 0; i < 5; ++i) ++count;
  });
  EXPECT_TRUE(Eventually([&] { return count.load() == 5; }));
}

TEST(EventuallyTest, GivesUpAtTheDeadlineAfterALastTry) {
  int tries = 0;
  EXPECT_FALSE(Eventually([&] { return ++tries < 0; }, 20ms));
  // One try at once and at least one after a pause.
  EXPECT_GE(tries, 2);
  // The condition is tried before the clock, so a zero timeout can still succeed.
  EXPECT_TRUE(Eventually([] { return true; }, 0ms));
}

}  // namespace
}  // namespace norvalet::testsupport
