#include "core/rpc/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/sync.h"
#include "testing/support/wait.h"

namespace norvalet::rpc {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;

// Blocking tasks the test releases; counts how many have started.
class Blockers {
 public:
  Task Make() {
    return [this] {
      {
        std::lock_guard lock(mu_);
        ++started_;
      }
      cv_.notify_all();
      release_.WaitFor(kWait);
    };
  }
  bool AwaitStarted(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  void Release() { release_.Close(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  DoneSignal release_;
};

bool AwaitThreads(const WorkerPool& pool, size_t n) {
  return testsupport::Eventually([&] { return pool.Threads() == n; });
}

TEST(WorkerPoolTest, ReusesAnIdleThreadForTasksOneAfterAnother) {
  FakeClock clock;
  WorkerPool pool({.workers = 4, .max_threads = 8}, &clock);
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 50; ++i) {
    DoneSignal done;
    ASSERT_TRUE(pool.Submit([&] {
                      ran_on.insert(std::this_thread::get_id());
                      done.Close();
                    })
                    .has_value());
    ASSERT_TRUE(done.WaitFor(kWait));
    // The worker counts itself idle only after the task returns; wait for that, so the next
    // task finds it rather than a reason to grow.
    ASSERT_TRUE(testsupport::Eventually([&] { return pool.Idle() == 1; }));
  }
  EXPECT_EQ(ran_on.size(), 1u);
}

// Tasks beyond the bound wait in the queue while every worker is busy with a task that has not
// yet run long; nothing is lost and the pool never passes the bound.
TEST(WorkerPoolTest, GrowsWhileAllAreBusyUpToTheBoundThenQueues) {
  struct Case {
    size_t workers;
    int tasks;
  };
  for (const Case& c : {Case{1, 5}, Case{4, 4}, Case{4, 100}, Case{16, 8000}}) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.tasks << " tasks");
    FakeClock clock;
    Blockers blockers;
    std::atomic<int> finished{0};
    {
      WorkerPool pool({.workers = c.workers, .max_threads = 4 * c.workers}, &clock);
      for (int i = 0; i < c.tasks; ++i) {
        ASSERT_TRUE(pool.Submit([&, inner = blockers.Make()]() mutable {
                          inner();
                          ++finished;
                        })
                        .has_value());
      }
      const int running = std::min<int>(c.tasks, static_cast<int>(c.workers));
      ASSERT_TRUE(blockers.AwaitStarted(running));
      EXPECT_EQ(pool.Threads(), static_cast<size_t>(running));
      EXPECT_EQ(blockers.started(), running);
      blockers.Release();
      // The destructor runs everything accepted before it returns.
    }
    EXPECT_EQ(finished.load(), c.tasks);
  }
}

// Workers that have parked are woken for a burst, one passing the next task on, until every
// task runs: a burst of tasks that each wait for all of them to have started finishes only if no
// parked worker is left asleep beside a waiting task.
TEST(WorkerPoolTest, ABurstReachesEveryParkedWorker) {
  constexpr size_t kWorkers = 6;
  FakeClock clock;
  WorkerPool pool({.workers = kWorkers, .max_threads = kWorkers}, &clock);
  // Make kWorkers threads, then let them all park.
  Blockers warm;
  for (size_t i = 0; i < kWorkers; ++i) ASSERT_TRUE(pool.Submit(warm.Make()).has_value());
  ASSERT_TRUE(warm.AwaitStarted(kWorkers));
  warm.Release();
  ASSERT_TRUE(testsupport::Eventually([&] { return pool.Idle() == kWorkers; }));

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<size_t> started{0};
    std::atomic<size_t> met{0};
    DoneSignal all_started;
    std::vector<Task> burst;
    for (size_t i = 0; i < kWorkers; ++i) {
      burst.push_back([&] {
        if (++started == kWorkers) all_started.Close();
        if (all_started.WaitFor(kWait)) ++met;
      });
    }
    ASSERT_TRUE(pool.Submit(burst).has_value());
    ASSERT_TRUE(all_started.WaitFor(kWait)) << started.load() << " of " << kWorkers << " started";
    ASSERT_TRUE(testsupport::Eventually([&] { return pool.Idle() == kWorkers; }));
    EXPECT_EQ(met.load(), kWorkers);
    EXPECT_EQ(pool.Threads(), kWorkers);
  }
}

// A pool whose every worker is held by a request that blocks still runs a short one: once the
// held ones have run long_after they stop counting against the bound.
TEST(WorkerPoolTest, LongTasksNeverKeepAShortOneWaiting) {
  FakeClock clock;
  Blockers blockers;
  DoneSignal short_ran;  // outlives the pool's threads, which may still be inside Close
  WorkerPool pool({.workers = 2, .max_threads = 4, .long_after = 100ms}, &clock);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Submit(blockers.Make()).has_value());
  ASSERT_TRUE(blockers.AwaitStarted(2));

  ASSERT_TRUE(pool.Submit([&] { short_ran.Close(); }).has_value());
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_FALSE(short_ran.IsClosed());
  EXPECT_EQ(pool.Threads(), 2u);
  clock.Advance(100ms);
  ASSERT_TRUE(short_ran.WaitFor(kWait));

  blockers.Release();
  // Back to the bound once the long ones are over.
  EXPECT_TRUE(AwaitThreads(pool, 2));
}

// At max_threads even long tasks hold their threads: the next task waits for one to end.
TEST(WorkerPoolTest, HardLimitQueuesEvenBehindLongTasks) {
  FakeClock clock;
  Blockers blockers;
  DoneSignal short_ran;  // outlives the pool's threads, which may still be inside Close
  WorkerPool pool({.workers = 2, .max_threads = 3, .long_after = 100ms}, &clock);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Submit(blockers.Make()).has_value());
  ASSERT_TRUE(blockers.AwaitStarted(2));
  ASSERT_TRUE(pool.Submit(blockers.Make()).has_value());
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(100ms);
  ASSERT_TRUE(blockers.AwaitStarted(3));
  EXPECT_EQ(pool.Threads(), 3u);

  ASSERT_TRUE(pool.Submit([&] { short_ran.Close(); }).has_value());
  clock.Advance(1h);
  // Three threads are all blocked, so it cannot have run, and no fourth thread may start.
  EXPECT_FALSE(short_ran.IsClosed());
  EXPECT_EQ(pool.Threads(), 3u);
  blockers.Release();
  ASSERT_TRUE(short_ran.WaitFor(kWait));
}

// Tasks submitted from tasks and from many threads at once all run, once each.
TEST(WorkerPoolTest, EveryAcceptedTaskRunsOnceUnderConcurrentSubmits) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool({.workers = 3, .max_threads = 6});
    std::vector<std::jthread> submitters;
    for (int t = 0; t < 8; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          ASSERT_TRUE(pool.Submit([&] {
                            ++ran;
                            ASSERT_TRUE(pool.Submit([&] { ++ran; }).has_value());
                          })
                          .has_value());
        }
      });
    }
    submitters.clear();
  }
  EXPECT_EQ(ran.load(), 8 * 500 * 2);
}

// What a task captured is gone by the time the pool could report it done.
TEST(WorkerPoolTest, TaskStateIsReleasedWhenTheTaskEnds) {
  // Before the pool: the worker may still be inside Close when the wait below returns, so the
  // signal must outlive the pool's threads.
  DoneSignal ran;
  WorkerPool pool({.workers = 2});
  auto held = std::make_shared<int>(0);
  ASSERT_TRUE(pool.Submit([&, copy = held] { ran.Close(); }).has_value());
  ASSERT_TRUE(ran.WaitFor(kWait));
  EXPECT_TRUE(testsupport::Eventually([&] { return held.use_count() == 1; }));
}

}  // namespace
}  // namespace norvalet::rpc
