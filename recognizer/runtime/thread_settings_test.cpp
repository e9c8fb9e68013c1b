/*
 * Checks the pure rules against tables of inputs, then the settings that a process reads once. The
 * tables call the From functions directly and need no environment. The once-only cases run as exit
 * tests: a child process sets its variables before the first call that reads them and reports the
 * outcome as exit code 0 or 1. Its changes to the environment therefore never reach the other
 * tests.
 */
#include "recognizer/runtime/thread_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail::kernels {
namespace {

TEST(ThreadSettingsTest, KernelThreadCount) {
  struct Case {
    unsigned hardware;
    const char* bench;
    int want;
  };
  // "8x" is rejected because the whole text must be a number, yet " 12" passes with its leading
  // space. The last two rows show that forced values are not held to the cap of 16.
  const Case cases[] = {{8, nullptr, 8}, {0, nullptr, 4}, {64, nullptr, 16}, {8, "8", 8},
                        {8, "0", 8},     {8, "1025", 8},  {8, "8x", 8},      {8, "abc", 8},
                        {8, "", 8},      {8, " 12", 12},  {4, "1024", 1024}, {64, "32", 32}};
  for (const Case& c : cases) {
    EXPECT_EQ(KernelThreadCountFrom(c.hardware, c.bench), c.want)
        << c.hardware << " " << (c.bench ? c.bench : "(unset)");
  }
}

TEST(ThreadSettingsTest, OverflowThreadCount) {
  struct Case {
    int kernel;
    const char* value;
    int want;
  };
  // Invalid text falls back to the kernel count of 8; a forced "1" and a single kernel thread both
  // end at the floor of 2.
  const Case cases[] = {{8, "1", 2},  {8, "6", 6}, {8, "0", 8},     {8, "2000", 8},
                        {8, "6a", 8}, {8, "", 8},  {8, nullptr, 8}, {1, nullptr, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(OverflowThreadCountFrom(c.kernel, c.value), c.want)
        << (c.value ? c.value : "(unset)");
  }
}

TEST(ThreadSettingsTest, SpinAndChunks) {
  EXPECT_EQ(ParallelSpinMicrosFrom(false, nullptr), 200);
  // The disable switch wins over an explicit spin time.
  EXPECT_EQ(ParallelSpinMicrosFrom(true, "500"), 0);
  EXPECT_EQ(ParallelSpinMicrosFrom(false, "-5"), 0);
  EXPECT_EQ(ParallelSpinMicrosFrom(false, "abc"), 0);
  EXPECT_EQ(ParallelSpinMicrosFrom(false, "50us"), 50);
  struct Case {
    const char* value;
    int want;
  };
  for (const Case& c : {Case{nullptr, 2}, Case{"", 2}, Case{"0", 2}, Case{"-3", 2}, Case{"65", 2},
                        Case{"x", 2}, Case{"1", 1}, Case{"64", 64}, Case{"8k", 8}}) {
    EXPECT_EQ(ChunksPerThreadFrom(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

// Switches read once per process are tested in child processes, each started afresh.
class ThreadSettingsOnceTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child instead of only forking, so the
  // child does not inherit function-local statics that earlier tests have already initialised.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadSettingsOnceTest, SpinReadOncePerProcess) {
  // Setting the disable switch after the first call must change nothing: both calls have to return
  // 37.
  EXPECT_EXIT(
      {
        setenv("DIRUV_PARALLEL_SPIN_US", "37", 1);
        unsetenv("DIRUV_DISABLE_PARALLEL_SPIN");
        const int first = ParallelSpinMicros();
        setenv("DIRUV_DISABLE_PARALLEL_SPIN", "", 1);
        std::exit(first == 37 && ParallelSpinMicros() == 37 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("DIRUV_DISABLE_PARALLEL_SPIN", "", 1);
        std::exit(ParallelSpinMicros() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadSettingsOnceTest, MainExecutorTakesTheFirstThreadCount) {
  // The executor keeps its 3 workers after the variable changes to 5, while KernelThreadCount,
  // which caches nothing, already reports 5.
  EXPECT_EXIT(
      {
        setenv("DIRUV_BENCH_THREADS", "3", 1);
        const int workers = MainExecutor().worker_count();
        setenv("DIRUV_BENCH_THREADS", "5", 1);
        std::exit(
            workers == 3 && MainExecutor().worker_count() == 3 && KernelThreadCount() == 5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("DIRUV_OVERFLOW_THREADS", "1", 1);
        std::exit(OverflowExecutor().worker_count() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadSettingsOnceTest, DisabledOverflowRunsSeriallyOnTheCallingThread) {
  EXPECT_EXIT(
      {
        setenv("DIRUV_DISABLE_PARALLEL_OVERFLOW", "", 1);
        PersistentParallelExecutor executor(4);
        int serial = 0;
        bool caller_seen = false;
        const auto caller = std::this_thread::get_id();
        for (int round = 0; round < 200 && !caller_seen; ++round) {
          // The calling thread may get no range in a given round, so the outer Run is repeated, up
          // to 200 times, until it does.
          executor.Run(
              8,
              [&](int, int) {
                // Past this check only the calling thread runs, so caller_seen needs no atomic.
                if (std::this_thread::get_id() != caller) return;
                caller_seen = true;
                // This nested Run starts while the outer one is still active. It counts only if
                // the body receives all of [0, 50) in one call; a split range would leave serial
                // at 0 and fail the test.
                executor.Run(
                    50, [&](int b, int e) { serial += (b == 0 && e == 50); }, true);
              },
              false);
        }
        std::exit(caller_seen && serial > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadSettingsOnceTest, ChunksPerThreadReadOnce) {
  // Two workers with one chunk each split the 1000 items into two ranges. The counter is atomic
  // because these may run on different threads at once.
  EXPECT_EXIT(
      {
        setenv("DIRUV_PARALLEL_CHUNKS_PER_THREAD", "1", 1);
        PersistentParallelExecutor executor(2);
        std::atomic<int> calls{0};
        executor.Run(
            1000, [&](int, int) { calls++; }, false);
        // One chunk per participant plus nothing left: exactly two body calls.
        std::exit(calls.load() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavix::detail::kernels
