/*
 * Exercises the wake signal, wait group and done signal with real threads and no sleeps. Each
 * threaded case ends the same way whether the waiter blocks before or after the notify, cancel or
 * close, because the state is kept under a lock and tested before sleeping. Plain variables that a
 * thread writes are read only after its join.
 */
#include "core/base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace norvalet {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignalTest, NotificationsMergeIntoOnePendingWakeUp) {
  WakeSignal wake;
  EXPECT_FALSE(wake.TryTake());
  wake.Notify();
  wake.Notify();
  wake.Notify();
  EXPECT_TRUE(wake.TryTake());
  EXPECT_FALSE(wake.TryTake());

  wake.Notify();
  // Wait empties the slot just as TryTake does, and returns at once when a wake-up is already
  // pending.
  EXPECT_TRUE(wake.Wait(Context::Background()));
  EXPECT_FALSE(wake.TryTake());
}

TEST(WakeSignalTest, WaitEndsOnNotifyOrContext) {
  WakeSignal wake;
  bool woken = false;
  std::thread waiter([&] { woken = wake.Wait(Context::Background()); });
  wake.Notify();
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(wake.TryTake());

  auto [ctx, cancel] = WithCancel(Context::Background());
  bool result = true;
  // The earlier wake-up has been taken, so only the cancel can end this wait.
  std::thread canceled([&, ctx = ctx] { result = wake.Wait(ctx); });
  cancel();
  canceled.join();
  EXPECT_FALSE(result);
}

TEST(WakeSignalTest, SubscribersHearEveryNotifyUntilUnsubscribed) {
  WakeSignal wake;
  // A plain int is enough, since subscribers run on the notifying thread, here the test's own.
  int heard = 0;
  const uint64_t id = wake.Subscribe([&] { ++heard; });
  wake.Notify();
  wake.Notify();
  EXPECT_EQ(heard, 2);
  wake.Unsubscribe(id);
  wake.Notify();
  EXPECT_EQ(heard, 2);
}

TEST(WaitGroupTest, WaitReturnsOnceEveryTaskIsDone) {
  WaitGroup wg;
  EXPECT_TRUE(wg.WaitFor(0s));
  wg.Wait();
  constexpr int kTasks = 8;
  // The whole count is added before a thread starts; adding inside the tasks could let Wait see
  // zero too early.
  wg.Add(kTasks);
  EXPECT_FALSE(wg.WaitFor(0s));
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&] {
      // Comes before Done, so a count of zero implies that all eight increments have happened.
      ++finished;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_EQ(wg.count(), 0);
  for (auto& t : tasks) t.join();
}

TEST(WaitGroupDeathTest, NegativeCounterStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WaitGroup wg;
        wg.Done();
      },
      "negative WaitGroup counter");
}

TEST(DoneSignalTest, ClosesOnceAndReleasesEveryWaiter) {
  DoneSignal done;
  EXPECT_FALSE(done.IsClosed());
  EXPECT_FALSE(done.WaitFor(0s));
  std::vector<std::thread> waiters;
  std::atomic<int> released{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (done.Wait(Context::Background())) ++released;
    });
  }
  done.Close();
  done.Close();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(done.IsClosed());
  EXPECT_TRUE(done.WaitFor(0s));
}

TEST(DoneSignalTest, WaitEndsWithItsContext) {
  DoneSignal done;
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool result = true;
  std::thread waiter([&, ctx = ctx] { result = done.Wait(ctx); });
  cancel();
  waiter.join();
  EXPECT_FALSE(result);
  // An ended context releases the waiter but leaves the signal open.
  EXPECT_FALSE(done.IsClosed());
}

}  // namespace
}  // namespace norvalet
