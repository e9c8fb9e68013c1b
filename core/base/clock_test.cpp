/*
 * Checks millisecond rounding and the ways a sleep can end, on both clocks. The threaded FakeClock
 * tests start a sleeper, wait in AwaitSleepers until it blocks, cause the event, and join before
 * reading the result the thread wrote. SystemClock has no such count, so its test has to hold
 * whichever thread runs first.
 */
#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace norvalet {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, UnixMillisRoundsTowardsThePast) {
  EXPECT_EQ(UnixMillis(FromUnixMillis(1'700'000'000'123)), 1'700'000'000'123);
  EXPECT_EQ(UnixMillis(FromUnixMillis(-5)), -5);
  // 999,999 ns is just short of a millisecond and floors to 0; -1 ns floors to -1.
  EXPECT_EQ(UnixMillis(Clock::TimePoint(999'999ns)), 0);
  EXPECT_EQ(UnixMillis(Clock::TimePoint(-1ns)), -1);
}

TEST(FakeClockTest, MovesOnlyWhenTold) {
  FakeClock clock;
  EXPECT_EQ(clock.NowUnixMillis(), 1'800'000'000'000);
  clock.Advance(1500ms);
  EXPECT_EQ(clock.NowUnixMillis(), 1'800'000'001'500);
  clock.Set(FromUnixMillis(42));
  EXPECT_EQ(clock.NowUnixMillis(), 42);
  EXPECT_EQ(FakeClock(FromUnixMillis(7)).NowUnixMillis(), 7);
}

TEST(FakeClockTest, SleeperWakesWhenTimePassesItsEnd) {
  FakeClock clock;
  SleepResult result = SleepResult::kCanceled;
  std::thread sleeper([&] { result = clock.Sleep(Context::Background(), 5s); });
  // Without this wait both advances could run before Sleep reads the time; its end would then lie
  // 5 s past the final time and join would hang.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(4s);
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(1s);
  sleeper.join();
  EXPECT_EQ(result, SleepResult::kElapsed);
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(FakeClockTest, AdvanceReleasesOnlyTheSleepersItPasses) {
  FakeClock clock;
  std::vector<SleepResult> results(3, SleepResult::kCanceled);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<std::thread> sleepers;
  const Clock::Duration lengths[] = {1s, 2s, 1h};
  for (int i = 0; i < 3; ++i) {
    // Each thread writes its own element, so results needs no lock. The init-capture copies ctx,
    // as a structured binding cannot be captured directly before C++20.
    sleepers.emplace_back([&, i, ctx = ctx] { results[i] = clock.Sleep(ctx, lengths[i]); });
  }
  ASSERT_TRUE(clock.AwaitSleepers(3));
  clock.Advance(2s);
  // Joined before counting: a released sleeper stays in the count until its thread gets the mutex
  // back.
  sleepers[0].join();
  sleepers[1].join();
  EXPECT_EQ(clock.Sleepers(), 1u);
  cancel();
  sleepers[2].join();
  EXPECT_EQ(results, (std::vector<SleepResult>{SleepResult::kElapsed, SleepResult::kElapsed,
                                               SleepResult::kCanceled}));
  auto log = clock.SleepLog();
  // The three threads may log in any order.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<Clock::Duration>{1s, 2s, 1h}));
}

TEST(FakeClockTest, WakeSignalEndsASleepAndIsTaken) {
  FakeClock clock;
  WakeSignal wake;
  SleepResult result = SleepResult::kElapsed;
  std::thread sleeper([&] { result = clock.Sleep(Context::Background(), 1h, &wake); });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  wake.Notify();
  sleeper.join();
  EXPECT_EQ(result, SleepResult::kWoken);
  EXPECT_FALSE(wake.TryTake());
}

TEST(FakeClockTest, SleepsThatCannotStartReturnAtOnceAndAreStillLogged) {
  FakeClock clock;
  WakeSignal wake;
  wake.Notify();
  EXPECT_EQ(clock.Sleep(Context::Background(), 1h, &wake), SleepResult::kWoken);
  EXPECT_FALSE(wake.TryTake());

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  wake.Notify();
  // Cancellation is tested before the wake signal, so kCanceled wins although both are pending.
  EXPECT_EQ(clock.Sleep(ctx, 1h, &wake), SleepResult::kCanceled);
  EXPECT_EQ(clock.Sleep(Context::Background(), 0s), SleepResult::kElapsed);
  EXPECT_EQ(clock.Sleep(Context::Background(), -1s), SleepResult::kElapsed);
  // Even sleeps that return at once are logged, since Sleep records the duration before its first
  // check.
  EXPECT_EQ(clock.SleepLog(), (std::vector<Clock::Duration>{1h, 1h, 0s, -1s}));
  EXPECT_EQ(clock.Sleepers(), 0u);
  EXPECT_FALSE(clock.AwaitSleepers(1, 0ms));
}

TEST(FakeClockTest, SleepWithoutEndStillEndsOnWake) {
  FakeClock clock;
  WakeSignal wake;
  SleepResult result = SleepResult::kElapsed;
  std::thread sleeper(
      [&] { result = clock.Sleep(Context::Background(), Clock::Duration::max(), &wake); });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // The end was clamped to TimePoint::max(), so a year's advance does not reach it.
  clock.Advance(24h * 365);
  EXPECT_EQ(clock.Sleepers(), 1u);
  wake.Notify();
  sleeper.join();
  EXPECT_EQ(result, SleepResult::kWoken);
}

TEST(SystemClockTest, SleepEndsOnWakeOrContext) {
  SystemClock clock;
  WakeSignal wake;
  SleepResult woken = SleepResult::kElapsed;
  std::thread sleeper([&] { woken = clock.Sleep(Context::Background(), 1h, &wake); });
  // Works in either order: an early Notify stays pending for Sleep to take, a late one reaches its
  // subscription.
  wake.Notify();
  sleeper.join();
  EXPECT_EQ(woken, SleepResult::kWoken);

  auto [ctx, cancel] = WithCancel(Context::Background());
  SleepResult canceled = SleepResult::kElapsed;
  std::thread sleeper2([&, ctx = ctx] { canceled = clock.Sleep(ctx, 1h, &wake); });
  cancel();
  sleeper2.join();
  EXPECT_EQ(canceled, SleepResult::kCanceled);

  EXPECT_EQ(clock.Sleep(Context::Background(), 1ms), SleepResult::kElapsed);
  // Elapses because the first sleeper already took the one notification.
  EXPECT_EQ(clock.Sleep(Context::Background(), 1ms, &wake), SleepResult::kElapsed);
  EXPECT_GT(clock.NowUnixMillis(), 1'600'000'000'000);
}

}  // namespace
}  // namespace norvalet
