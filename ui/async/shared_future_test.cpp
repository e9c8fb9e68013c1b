/*
 * Checks that one outcome, value or error, reaches every waiter through the microtask queue and in
 * the order the waiters came. Small coroutines write what they receive into variables of the test,
 * and settle() turns the event loop so that queued resumptions run.
 */
#include "ui/async/shared_future.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

// Records value and caller in one number: value 4 with tag 1 gives 41.
QCoro::Task<> awaitInto(SharedFuture<int> future, std::vector<int>& out, int tag) {
  int value = co_await future;
  out.push_back(value * 10 + tag);
}

TEST(SharedFuture, SeveralCallersAwaitOneResult) {
  SharedPromise<int> promise;
  std::vector<int> got;
  awaitInto(promise.future(), got, 1);
  awaitInto(promise.future(), got, 2);
  EXPECT_TRUE(promise.complete(4));
  EXPECT_TRUE(got.empty()) << "a completion never runs its waiters inline";
  testing::settle();
  EXPECT_EQ(got, (std::vector<int>{41, 42}));
  // Awaiting a done future answers at once; a second completion is refused.
  awaitInto(promise.future(), got, 3);
  // No settle() before this: awaiting a done future does not suspend, so 43 is there at once.
  EXPECT_EQ(got.back(), 43);
  EXPECT_FALSE(promise.complete(5));
}

// The text "no error" would show that the failure got lost on the way.
QCoro::Task<> awaitError(SharedFuture<void> future, std::string& out) {
  try {
    co_await future;
    out = "no error";
  } catch (const std::runtime_error& e) {
    out = e.what();
  }
}

TEST(SharedFuture, ErrorsReachEveryCaller) {
  SharedPromise<void> promise;
  std::string a, b;
  awaitError(promise.future(), a);
  awaitError(promise.future(), b);
  promise.fail(std::make_exception_ptr(std::runtime_error("失败")));
  testing::settle();
  EXPECT_EQ(a, "失败");
  EXPECT_EQ(b, "失败");
  EXPECT_TRUE(promise.future().hasError());
}

// Counts its starts and waits at the gate, so the test decides when the result 7 is ready.
QCoro::Task<int> produce(SharedPromise<void> gate, int& runs) {
  ++runs;
  co_await gate.future();
  co_return 7;
}

TEST(SharedFuture, FromTaskRunsTheTaskOnce) {
  SharedPromise<void> gate;
  int runs = 0;
  auto future = SharedFuture<int>::fromTask(produce(gate, runs));
  std::vector<int> got;
  awaitInto(future, got, 1);
  awaitInto(future, got, 2);
  EXPECT_FALSE(future.isDone());
  gate.complete();
  testing::settle();
  // Two waiters, yet a single run: both read the stored 7, giving 71 and 72.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(got, (std::vector<int>{71, 72}));
}

TEST(SharedFuture, OnDoneRunsQueuedInOrder) {
  SharedPromise<void> promise;
  std::vector<int> order;
  promise.future().onDone([&] { order.push_back(1); });
  promise.future().onDone([&] { order.push_back(2); });
  promise.complete();
  // Added after completion, so it is queued directly, behind the two that complete() has just
  // queued.
  promise.future().onDone([&] { order.push_back(3); });
  EXPECT_TRUE(order.empty());
  testing::settle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace norvalet::ui
