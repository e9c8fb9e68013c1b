/*
 * Checks the fake clock's firing order and time keeping, the sleep awaitable on top of it, and the
 * real QTimer scheduler on the event loop.
 */
#include "ui/async/scheduler.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

using testing::FakeScheduler;
using namespace std::chrono_literals;

TEST(FakeScheduler, FiresInDueOrderAsTimeAdvances) {
  FakeScheduler clock;
  std::vector<int> fired;
  clock.schedule(300ms, [&] { fired.push_back(300); });
  clock.schedule(100ms, [&] { fired.push_back(100); });
  clock.schedule(100ms, [&] { fired.push_back(101); });
  auto cancelled = clock.schedule(200ms, [&] { fired.push_back(200); });
  cancelled.cancel();
  // Four were scheduled and one cancelled, which no longer counts as pending.
  EXPECT_EQ(clock.pendingCount(), 3);
  clock.advance(99ms);
  EXPECT_TRUE(fired.empty());
  clock.advance(1ms);
  // Both are due at 100 ms and fire in the order they were scheduled.
  EXPECT_EQ(fired, (std::vector<int>{100, 101}));
  clock.advance(1s);
  EXPECT_EQ(fired, (std::vector<int>{100, 101, 300}));
  EXPECT_FALSE(cancelled.isActive());
  // 99 + 1 + 1000 ms, the sum of all advances.
  EXPECT_EQ(clock.now(), Micros(1100ms));
}

TEST(FakeScheduler, TimersScheduledByCallbacksRunWithinTheSameAdvance) {
  FakeScheduler clock;
  std::vector<Micros> at;
  clock.schedule(10ms, [&] {
    at.push_back(clock.now());
    clock.schedule(10ms, [&] { at.push_back(clock.now()); });
  });
  clock.advance(25ms);
  // During the advance the clock stands at each timer's due time: the inner one is set at 10 ms,
  // falls due at 20 and still fits into 25.
  EXPECT_EQ(at, (std::vector<Micros>{10ms, 20ms}));
  EXPECT_EQ(clock.wallClockMicros(), 1767603600000000 + 25000);
}

QCoro::Task<> sleeper(Scheduler& scheduler, bool& woke) {
  co_await scheduler.sleep(500ms);
  woke = true;
}

TEST(Scheduler, SleepResumesWhenTheDelayHasPassed) {
  FakeScheduler clock;
  bool woke = false;
  // The coroutine runs up to its sleep at once and goes on from the timer, although the returned
  // task is dropped.
  sleeper(clock, woke);
  clock.advance(499ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  EXPECT_TRUE(woke);
}

TEST(QtScheduler, RunsOnALaterTurnAndCancels) {
  QtScheduler& scheduler = QtScheduler::instance();
  bool ran = false, cancelledRan = false;
  scheduler.schedule(0ms, [&] { ran = true; });
  auto cancelled = scheduler.schedule(1ms, [&] { cancelledRan = true; });
  cancelled.cancel();
  EXPECT_FALSE(ran);
  bool marker = false;
  // Due well after the cancelled timer's 1 ms, so the wait outlasts the moment it would have
  // fired.
  scheduler.schedule(20ms, [&] { marker = true; });
  ASSERT_TRUE(testing::waitUntil([&] { return marker; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(cancelledRan);
}

}  // namespace
}  // namespace norvalet::ui
