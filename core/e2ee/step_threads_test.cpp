#include "core/e2ee/step_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/sync.h"
#include "core/e2ee/blob_file.h"
#include "testing/support/temp_dir.h"
#include "testing/support/wait.h"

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

// Files sealed and opened one after another, of several chunks each, run on the threads the
// first of them had.
TEST(StepThreadsTest, SealingAndOpeningFilesStartNoThreadOnceThePoolHasSome) {
  testsupport::TempDir dir("step-threads-test");
  {
    std::ofstream out(dir / "plain", std::ios::binary);
    for (int i = 0; i < 3 * (1 << 20) + 5; ++i) out.put(static_cast<char>(i * 31));
  }
  auto round = [&] {
    auto sealed = SealFile(dir / "plain", dir / "sealed", kBlobChunkSize);
    ASSERT_TRUE(sealed) << sealed.error().Text();
    ASSERT_TRUE(OpenFile(dir / "sealed", dir / "opened", kBlobChunkSize, sealed->Chunks,
                         sealed->BlobID, sealed->Key.view(), sealed->NoncePrefix));
  };
  round();
  const size_t started = StepThreads::Shared().Started();
  for (int i = 0; i < 20; ++i) round();
  EXPECT_EQ(StepThreads::Shared().Started(), started);
}

// Stop ends the parked threads and joins them before it returns; no run starts after it.
TEST(StepThreadsTest, StopJoinsTheParkedThreadsAndLaterRunsFail) {
  StepThreads pool;
  std::atomic<int> ran{0};
  std::vector<std::function<void()>> jobs(3, [&] { ++ran; });
  ASSERT_TRUE(pool.Run(jobs, [] {}).has_value());
  EXPECT_EQ(pool.Running(), 3u);
  pool.Stop();
  EXPECT_EQ(pool.Running(), 0u);
  Status late = pool.Run(jobs, [] {});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(kErrStepThreadsStopped));
  EXPECT_EQ(ran.load(), 3);
  pool.Stop();
}

// A thread in a job when Stop comes is not waited for: its run goes on to the end, the thread
// ends after its job, and the run's caller gets every job done.
TEST(StepThreadsTest, AThreadInAJobAtStopFinishesItsRunAndEnds) {
  StepThreads pool;
  DoneSignal started, release;
  std::atomic<bool> finished{false};
  std::vector<std::function<void()>> jobs{[&] {
    started.Close();
    if (release.WaitFor(30s)) finished = true;
  }};
  Status st;
  std::thread runner([&] { st = pool.Run(jobs, [] {}); });
  ASSERT_TRUE(started.WaitFor(30s));
  pool.Stop();
  EXPECT_FALSE(finished.load());
  release.Close();
  runner.join();
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(testsupport::Eventually([&] { return pool.Running() == 0; }));
}

}  // namespace
}  // namespace norvalet::e2ee
