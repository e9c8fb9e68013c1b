/*
 * Checks where queued microtasks run relative to synchronous code, timers and queued calls, and
 * that drain() empties the queue without the event loop.
 */
#include "ui/async/microtask_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

TEST(MicrotaskQueue, RunsBehindTheCurrentWorkAndBeforeTimersAndQueuedCalls) {
  std::vector<std::string> order;
  QTimer zero;
  zero.setSingleShot(true);
  QObject::connect(&zero, &QTimer::timeout, [&] { order.push_back("timer"); });
  zero.start(0);
  QTimer::singleShot(0, [&] { order.push_back("singleShot"); });
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { order.push_back("queued"); }, Qt::QueuedConnection);
  queueMicrotask([&] {
    order.push_back("micro1");
    // Queued during the drain, so it lands behind micro2 but still runs in the same drain.
    queueMicrotask([&] { order.push_back("micro3"); });
  });
  queueMicrotask([&] { order.push_back("micro2"); });
  order.push_back("sync");
  ASSERT_TRUE(testing::waitUntil([&] { return order.size() == 7; }));
  // Only the first four of the seven entries are compared; the order among the two timers and the
  // queued call is left open.
  std::vector<std::string> head(order.begin(), order.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"sync", "micro1", "micro2", "micro3"}));
}

TEST(MicrotaskQueue, DrainRunsEverythingNow) {
  int runs = 0;
  queueMicrotask([&] {
    ++runs;
    queueMicrotask([&] { ++runs; });
  });
  MicrotaskQueue::instance().drain();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(MicrotaskQueue::instance().empty());
  // The drain event posted earlier still arrives, finds an empty queue and runs nothing again.
  testing::settle();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace norvalet::ui
