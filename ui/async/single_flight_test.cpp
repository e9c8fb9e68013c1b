#include "ui/async/single_flight.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

QCoro::Task<int> gated(SharedPromise<void> gate, int value) {
  co_await gate.future();
  if (value < 0) throw std::runtime_error("refused");
  co_return value;
}

QCoro::Task<> runInto(SingleFlight<int>& flight, QCoro::Task<int> task, std::vector<int>& out) {
  try {
    out.push_back(co_await flight.run(std::move(task)));
  } catch (const std::runtime_error&) {
    out.push_back(-1);
  }
}

QCoro::Task<> awaitCurrent(SharedFuture<int> future, std::vector<int>& out) {
  out.push_back(co_await future);
}

TEST(SingleFlight, LaterCallersAwaitTheRunningStepAndTheSlotClearsAtItsEnd) {
  SingleFlight<int> flight;
  EXPECT_FALSE(flight.running());
  EXPECT_FALSE(flight.current().isValid());
  SharedPromise<void> gate;
  std::vector<int> got;
  runInto(flight, gated(gate, 4), got);
  ASSERT_TRUE(flight.running());
  awaitCurrent(flight.current(), got);
  gate.complete();
  testing::settle();
  EXPECT_EQ(got, (std::vector<int>{4, 4}));
  EXPECT_FALSE(flight.running());
}

TEST(SingleFlight, AnEarlierRunEndingLeavesTheLaterOneInPlace) {
  SingleFlight<int> flight;
  SharedPromise<void> first, second;
  std::vector<int> got;
  runInto(flight, gated(first, 1), got);
  runInto(flight, gated(second, 2), got);
  first.complete();
  testing::settle();
  EXPECT_EQ(got, std::vector<int>{1});
  EXPECT_TRUE(flight.running()) << "the first run's end must not clear the second";
  second.complete();
  testing::settle();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(flight.running());
}

TEST(SingleFlight, AFailureReachesTheCallerAndClearsTheSlot) {
  SingleFlight<int> flight;
  SharedPromise<void> gate;
  std::vector<int> got;
  runInto(flight, gated(gate, -5), got);
  gate.complete();
  testing::settle();
  EXPECT_EQ(got, std::vector<int>{-1});
  EXPECT_FALSE(flight.running());
}

TEST(SingleFlight, ARunThatEndsAfterItsOwnerTouchesNothing) {
  SharedPromise<void> gate;
  std::vector<int> got;
  {
    SingleFlight<int> flight;
    runInto(flight, gated(gate, 3), got);
  }
  gate.complete();
  testing::settle();
  EXPECT_EQ(got, std::vector<int>{3});
}

}  // namespace
}  // namespace norvalet::ui
