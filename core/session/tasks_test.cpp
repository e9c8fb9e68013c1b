/*
 * Checks that Wait also covers tasks started by tasks and that a task's captures are destroyed by
 * the time it returns.
 */
#include "core/session/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/base/sync.h"

namespace norvalet::session {
namespace {

TEST(TaskGroupTest, WaitJoinsTasksAndTheTasksTheyStart) {
  TaskGroup group;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 8; ++i) {
    group.Go([&] {
      ++ran;
      group.Go([&] { ++ran; });
    });
  }
  group.Wait();
  // 8 outer tasks each start one more: 8 + 8 = 16.
  EXPECT_EQ(ran.load(), 16);
}

TEST(TaskGroupTest, CapturesAreGoneWhenWaitReturns) {
  TaskGroup group;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  DoneSignal release;
  group.Go([held = std::move(held), &release] { release.WaitFor(std::chrono::seconds(30)); });
  // The task now owns the only strong reference, and it blocks until release is closed.
  EXPECT_FALSE(watch.expired());
  release.Close();
  group.Wait();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace norvalet::session
