#include "core/e2ee/step_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/sync.h"

namespace norvalet::e2ee {
namespace {

using namespace std::chrono_literals;

// The jobs and the caller's part run side by side: each waits for the one after it to have
// started, which one thread at a time could never satisfy.
TEST(StepThreadsTest, JobsAndTheCallersPartRunSideBySide) {
  constexpr int kJobs = 3;
  DoneSignal started[kJobs + 1];
  std::atomic<bool> all_met{true};
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.emplace_back([&, i] {
      started[i].Close();
      if (!started[i + 1].WaitFor(30s)) all_met = false;
    });
  }
  ASSERT_TRUE(StepThreads::Shared()
                  .Run(jobs,
                       [&] {
                         started[kJobs].Close();
                         if (!started[0].WaitFor(30s)) all_met = false;
                       })
                  .has_value());
  EXPECT_TRUE(all_met.load());
}

// Once a run has had its threads, runs one after another reuse them; every job has returned by
// the time Run does.
TEST(StepThreadsTest, RunsOneAfterAnotherStartNoThreadAndWaitForEveryJob) {
  StepThreads& threads = StepThreads::Shared();
  std::atomic<int> done{0};
  std::vector<std::function<void()>> jobs(3, [&] {
    std::this_thread::yield();
    ++done;
  });
  ASSERT_TRUE(threads.Run(jobs, [] {}).has_value());
  const size_t started = threads.Started();
  std::set<std::thread::id> ran_on;
  std::mutex mu;
  std::vector<std::function<void()>> recorded(3, [&] {
    std::lock_guard lock(mu);
    ran_on.insert(std::this_thread::get_id());
  });
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(threads.Run(jobs, [] {}).has_value());
    ASSERT_EQ(done.load(), 3 * (round + 2));
    ASSERT_TRUE(threads.Run(recorded, [] {}).has_value());
  }
  EXPECT_EQ(threads.Started(), started);
  EXPECT_LE(ran_on.size(), StepThreads::kKeptIdle);
}

}  // namespace
}  // namespace norvalet::e2ee
