/*
 * Checks the executor from outside, through which ranges the body receives, on which thread it
 * runs, and the generation and blocking counters. Coverage proves that a split visits each index
 * exactly once, while recorded (begin, end) pairs prove that a run stayed serial. Which thread
 * claims a chunk is up to the scheduler, so tests that need a certain thread either repeat until
 * it took part or hold the caller inside its chunk with a promise. The waiting tests choose spin
 * policies under which a worker's blocking depends on the open run alone.
 */
#include "recognizer/runtime/parallel_executor.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "recognizer/runtime/fp_mode.h"
#include "testing/support/wait.h"

namespace tavix::detail::kernels {
namespace {

using std::chrono::seconds;

// Counts how often each index was visited.
struct Coverage {
  // A negative n gives no counters, and EachOnce then holds with nothing to check.
  explicit Coverage(int n) : hits(n > 0 ? n : 0) {}
  void operator()(int begin, int end) const {
    for (int i = begin; i < end; ++i) hits[i].fetch_add(1);
  }
  bool EachOnce() const {
    for (const auto& h : hits) {
      if (h.load() != 1) return false;
    }
    return true;
  }
  // Atomic because chunks run on several threads at once, and mutable because the call operator is
  // const.
  mutable std::vector<std::atomic<int>> hits;
};

// With 8 workers, 64 chunks each and n 100003, the aim is 512 chunks, so the chunk size rounds up
// to 196; 510 full chunks end at 99960 and the last one covers the remaining 43 indices.
TEST(ParallelExecutorTest, EveryIndexOnceAcrossWorkersAndChunks) {
  for (int workers : {1, 2, 3, 8}) {
    PersistentParallelExecutor executor(workers);
    for (int chunks : {1, 2, 7, 64}) {
      for (int n : {0, 1, 2, 7, 100, 100003}) {
        Coverage coverage(n);
        executor.RunWithChunks(n, coverage, false, chunks);
        EXPECT_TRUE(coverage.EachOnce())
            << "workers " << workers << " chunks " << chunks << " n " << n;
      }
    }
  }
}

// Even an empty or negative range reaches the body, as (0, 0) or (0, -4), so a body must cope with
// end <= begin. The generation stays 0 because only a published job raises it.
TEST(ParallelExecutorTest, SerialCasesCallTheBodyOnceWithTheWholeRange) {
  struct Case {
    int workers;
    int n;
  };
  for (const Case& c :
       {Case{8, 0}, Case{8, 1}, Case{8, -4}, Case{1, 50}, Case{0, 50}, Case{-3, 50}}) {
    PersistentParallelExecutor executor(c.workers);
    std::vector<std::pair<int, int>> calls;
    executor.Run(
        c.n, [&](int b, int e) { calls.emplace_back(b, e); }, false);
    ASSERT_EQ(calls.size(), 1u) << c.workers << " " << c.n;
    EXPECT_EQ(calls[0], std::make_pair(0, c.n));
    EXPECT_EQ(executor.generation(), 0u);
  }
  EXPECT_EQ(PersistentParallelExecutor(-3).worker_count(), 1);
  EXPECT_EQ(PersistentParallelExecutor(0).worker_count(), 1);
  EXPECT_EQ(PersistentParallelExecutor(1).worker_count(), 1);
}

// Two indices cap the job at two participants, so of the seven pool threads only number 1 may
// join; the others see the new generation and go back to waiting. Each Run publishes exactly one
// job, hence 50.
TEST(ParallelExecutorTest, FewerParticipantsThanThreads) {
  PersistentParallelExecutor executor(8);
  for (int round = 0; round < 50; ++round) {
    Coverage coverage(2);
    executor.Run(2, coverage, false);
    ASSERT_TRUE(coverage.EachOnce());
  }
  EXPECT_EQ(executor.generation(), 50u);
}

// One nested Run meets two different rules: on the owning thread it finds the owner flag taken and
// moves to the overflow executor, while on a pool thread the in_pool_worker flag makes it serial
// before the owner flag is even tried.
TEST(ParallelExecutorTest, NestedRunOnTheOwningThreadGoesToOverflowOrSerial) {
  PersistentParallelExecutor executor(4);
  const std::thread::id caller = std::this_thread::get_id();
  const uint64_t overflow_before = OverflowExecutor().generation();
  std::atomic<int> nested_on_caller{0};
  std::atomic<int> nested_serial_on_pool{0};
  std::atomic<bool> inner_ok{true};
  // Which thread claims which chunk is not fixed: repeat until the caller ran one.
  for (int round = 0; round < 200 && nested_on_caller.load() == 0; ++round) {
    executor.Run(
        64,
        [&](int, int) {
          Coverage inner(1000);
          executor.Run(1000, inner, true);
          if (!inner.EachOnce()) inner_ok = false;
          if (std::this_thread::get_id() == caller) {
            nested_on_caller++;
          } else {
            // On a pool thread the nested loop is always serial.
            int calls = 0;
            // calls reaches 1 only for a single call with the whole range; a split into parts
            // would leave it at 0.
            executor.Run(
                10, [&](int b, int e) { calls += (b == 0 && e == 10); }, true);
            if (calls == 1) nested_serial_on_pool++;
          }
        },
        false);
  }
  EXPECT_TRUE(inner_ok);
  ASSERT_GT(nested_on_caller.load(), 0);
  // Every nested loop of the owning thread found the executor busy and went on.
  EXPECT_GE(OverflowExecutor().generation(), overflow_before + 1);

  // A loop nested in a body of that overflow run, on the same thread, runs serially.
  std::atomic<int> serial_calls{0};
  // The caller must win a chunk at both levels to reach the innermost Run, so the rounds repeat
  // until it has.
  for (int round = 0; round < 200 && serial_calls.load() == 0; ++round) {
    executor.Run(
        4,
        [&](int, int) {
          if (std::this_thread::get_id() != caller) return;
          OverflowExecutor().Run(
              8,
              [&](int, int) {
                if (std::this_thread::get_id() != caller) return;
                // This thread already owns the overflow executor, and with overflow not allowed
                // the only way left is one call over (0, 5).
                OverflowExecutor().Run(
                    5, [&](int b, int e) { serial_calls += (b == 0 && e == 5); }, false);
              },
              false);
        },
        false);
  }
  EXPECT_GT(serial_calls.load(), 0);
}

// A second thread sits inside its body to keep the executor owned while this thread tries both
// answers to a busy executor.
TEST(ParallelExecutorTest, BusyExecutorRunsSeriallyOrOnOverflow) {
  PersistentParallelExecutor executor(2);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> signalled{false};
  std::thread owner([&] {
    executor.Run(
        2,
        [&](int, int) {
          // Both chunks may run this body, and a second set_value on the same promise would throw,
          // so only the first one signals.
          if (!signalled.exchange(true)) entered.set_value();
          released.wait_for(seconds(30));
        },
        false);
  });
  ASSERT_EQ(entered.get_future().wait_for(seconds(30)), std::future_status::ready);

  std::vector<std::pair<int, int>> calls;
  executor.Run(
      9, [&](int b, int e) { calls.emplace_back(b, e); }, false);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 9}}));

  const uint64_t overflow_before = OverflowExecutor().generation();
  Coverage coverage(5000);
  executor.Run(5000, coverage, true);
  EXPECT_TRUE(coverage.EachOnce());
  // With a single worker the overflow executor runs the loop serially and its generation does not
  // move.
  if (OverflowExecutor().worker_count() >= 2) {
    EXPECT_EQ(OverflowExecutor().generation(), overflow_before + 1);
  }
  // Must precede the join: the owner's chunks wait for it, and would otherwise sit out their 30
  // seconds.
  release.set_value();
  owner.join();
}

// A pool thread that has not come to a job by the time the caller has taken every chunk does
// not hold the caller up, and takes part in the jobs after it.
TEST(ParallelExecutorTest, TheCallerWaitsOnlyForThePoolThreadsThatJoinedItsJob) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The executor gets a real thread, but one that stays at the gate before entering its loop, like
  // a pool thread the system is slow to schedule.
  PersistentParallelExecutor executor(2, [gate](int, std::function<void()> entry) {
    return std::thread([gate, entry] {
      gate.wait();
      entry();
    });
  });
  Coverage coverage(1000);
  auto first = std::async(std::launch::async, [&] { executor.Run(1000, coverage, false); });
  const bool returned = first.wait_for(seconds(30)) == std::future_status::ready;
  // Opened before the executor goes out of scope, since its destructor joins the thread held at
  // the gate.
  release.set_value();
  first.get();
  EXPECT_TRUE(returned) << "the caller waited for a pool thread that never came";
  EXPECT_TRUE(coverage.EachOnce());

  // The caller's first chunk ends only once the pool thread has run one.
  const std::thread::id caller = std::this_thread::get_id();
  std::promise<void> pool_ran;
  std::shared_future<void> pool_done = pool_ran.get_future().share();
  std::atomic<bool> joined{false};
  bool caller_waited = false;
  // Two workers with 64 chunks each give chunks of one index for n 100, so while the caller is
  // held in its first, the rest are there for the pool thread to take.
  executor.RunWithChunks(
      100,
      [&](int, int) {
        if (std::this_thread::get_id() == caller) {
          // caller_waited can be a plain bool because only the calling thread touches it.
          if (!std::exchange(caller_waited, true)) pool_done.wait_for(seconds(30));
        } else if (!joined.exchange(true)) {
          pool_ran.set_value();
        }
      },
      false, 64);
  EXPECT_TRUE(joined.load());
}

TEST(ParallelExecutorTest, FirstExceptionReachesTheCallerAfterEveryParticipantLeft) {
  PersistentParallelExecutor executor(4);
  // Thrown by every chunk, on the caller and on pool threads alike.
  EXPECT_THROW(executor.Run(
                   1000, [](int, int) { throw std::runtime_error("chunk"); }, false),
               std::runtime_error);

  // Thrown only on a pool thread while the caller's own chunk is still running.
  const std::thread::id caller = std::this_thread::get_id();
  std::promise<void> pool_threw;
  std::shared_future<void> pool_done = pool_threw.get_future().share();
  std::atomic<bool> once{false};
  try {
    executor.RunWithChunks(
        100,
        [&](int, int) {
          if (std::this_thread::get_id() == caller) {
            pool_done.wait_for(seconds(30));
            return;
          }
          if (!once.exchange(true)) {
            // Signals before throwing, so the caller may finish its chunks before the exception is
            // stored; RunParallel still finds it, because it looks only after the joined threads
            // have left.
            pool_threw.set_value();
            throw std::logic_error("pool");
          }
        },
        false, 64);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "pool");
  }

  // The executor is free and whole afterwards.
  Coverage coverage(777);
  // A failed_ flag left set by the earlier job would skip chunks here and leave indices unvisited.
  executor.Run(777, coverage, false);
  EXPECT_TRUE(coverage.EachOnce());

  // Serial runs let the body's exception through unchanged, and release the executor.
  SetLocalThreadLimit(1);
  EXPECT_THROW(executor.Run(
                   10, [](int, int) { throw std::out_of_range("x"); }, false),
               std::out_of_range);
  SetLocalThreadLimit(0);
  Coverage again(50);
  executor.Run(50, again, false);
  EXPECT_TRUE(again.EachOnce());
}

// Covers both routes of the exception: for n 100 the range may be split and the error carried back
// from a chunk, for n 1 the body is called directly.
TEST(ParallelExecutorTest, ParallelForRethrowsAndRejectsAnEmptyCallable) {
  std::function<void(int, int)> empty;
  EXPECT_THROW(ParallelFor(100, empty), std::bad_function_call);
  EXPECT_THROW(ParallelFor(1, empty), std::bad_function_call);
  Coverage coverage(4096);
  ParallelFor(4096, [&](int b, int e) { coverage(b, e); });
  EXPECT_TRUE(coverage.EachOnce());
}

// A negative limit is stored as 0, which RunWithChunks reads as no limit. A limit of 1 leads to
// the serial call without publishing a job, hence generation 0.
TEST(ParallelExecutorTest, LocalThreadLimit) {
  PersistentParallelExecutor executor(8);
  SetLocalThreadLimit(-1);
  EXPECT_EQ(CurrentThreadParallelState().local_thread_limit, 0);

  SetLocalThreadLimit(1);
  std::vector<std::pair<int, int>> calls;
  executor.Run(
      100, [&](int b, int e) { calls.emplace_back(b, e); }, false);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 100}}));
  EXPECT_EQ(executor.generation(), 0u);

  // The limit cuts the eight workers to two participants, the caller and pool thread 1. The chunk
  // size follows the reduced number: 2 * 64 = 128 parts of 20000 give chunks of 157.
  SetLocalThreadLimit(2);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  Coverage coverage(20000);
  executor.RunWithChunks(
      20000,
      [&](int b, int e) {
        coverage(b, e);
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      },
      false, 64);
  EXPECT_TRUE(coverage.EachOnce());
  // At most two, not exactly two: the caller may have taken all chunks before the pool thread
  // joined.
  EXPECT_LE(threads.size(), 2u);
  // The limit stays with the calling thread, so leaving it set would also restrict later tests on
  // that thread.
  SetLocalThreadLimit(0);
}

// EnableFlushToZero returns the register as it was before. It adds flush-to-zero (0x8000) and
// denormals-are-zero (0x0040), so 0x1F80 becomes 0x9FC0.
TEST(ParallelExecutorTest, FlushToZeroSetAndRestored) {
  const uint32_t original = _mm_getcsr();
  RestoreMxcsr(0x1F80);
  EXPECT_EQ(EnableFlushToZero(), 0x1F80u);
  EXPECT_EQ(_mm_getcsr(), 0x9FC0u);
  RestoreMxcsr(0x1F80);
  EXPECT_EQ(_mm_getcsr(), 0x1F80u);
  // Put back before the pool part, which compares the caller's register with this value at the
  // end.
  RestoreMxcsr(original);

  // Pool threads run with both bits for their whole life; the caller keeps its own mode.
  PersistentParallelExecutor executor(4);
  std::atomic<bool> pool_ok{true};
  std::atomic<int> pool_chunks{0};
  const std::thread::id caller = std::this_thread::get_id();
  // A round in which the caller took every chunk shows nothing about pool threads, so it is
  // repeated, up to 20 times.
  for (int round = 0; round < 20 && pool_chunks.load() == 0; ++round) {
    executor.RunWithChunks(
        4000,
        [&](int, int) {
          if (std::this_thread::get_id() == caller) return;
          pool_chunks++;
          if ((_mm_getcsr() & 0x8040u) != 0x8040u) pool_ok = false;
        },
        false, 64);
  }
  EXPECT_TRUE(pool_ok);
  EXPECT_EQ(_mm_getcsr(), original);
}

// Six workers ask for threads 1 to 5. Number 3 fails, so two had started, and the constructor must
// have joined both before it rethrows: exited is read straight after and already has to be 2.
TEST(ParallelExecutorTest, ThreadThatCannotStartStopsTheOthersAndThrows) {
  auto exited = std::make_shared<std::atomic<int>>(0);
  int started = 0;
  auto starter = [&](int index, std::function<void()> entry) {
    if (index == 3) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    ++started;
    return std::thread([entry, exited] {
      entry();
      exited->fetch_add(1);
    });
  };
  EXPECT_THROW(PersistentParallelExecutor(6, starter), std::system_error);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(exited->load(), 2);
}

// A spin that cannot run out while the test runs: only the open run keeps a thread from
// blocking.
constexpr int kEndless = 1'000'000'000;

// On three workers, 2 chunks each make six parts of 64 indices: five of 11 and a last one of 9,
// enough for the pool threads to have something to claim.
void Jobs(PersistentParallelExecutor& executor, int count) {
  for (int i = 0; i < count; ++i) {
    Coverage coverage(64);
    executor.RunWithChunks(64, coverage, false, 2);
    ASSERT_TRUE(coverage.EachOnce());
  }
}

// Each row removes one of the two conditions for a long spin: the first has an endless in-run spin
// but no open run, the second an open run but no spin time. Three workers mean two pool threads,
// so both must end up blocked.
TEST(ParallelExecutorWaiting, OutsideARunWorkersBlockOnceTheirSpinIsOver) {
  struct Row {
    SpinPolicy policy;
    bool open;
  };
  for (const Row& row : {Row{{0, kEndless}, false}, Row{{0, 0}, true}}) {
    PersistentParallelExecutor executor(3, row.policy);
    std::optional<ParallelRunScope> scope;
    if (row.open) scope.emplace();
    Jobs(executor, 3);
    EXPECT_TRUE(::norvalet::testsupport::Eventually([&] {
      return executor.blocked_workers() == 2;
    })) << row.open;
  }
}

TEST(ParallelExecutorWaiting, InsideARunWorkersSpinBetweenJobsAndBlockWhenItCloses) {
  // crowded_yield stays 0, so a busy test machine cannot end the in-run spin early and make a
  // worker block.
  PersistentParallelExecutor executor(3, SpinPolicy{0, kEndless});
  ASSERT_TRUE(::norvalet::testsupport::Eventually([&] { return executor.blocked_workers() == 2; }));
  {
    const ParallelRunScope run;
    const ParallelRunScope nested;  // scopes nest; the run is open until the last closes
    EXPECT_TRUE(ParallelRunOpen());
    Jobs(executor, 1);
    // The job woke both (the caller may have taken every chunk before they came), and none
    // blocks between this run's jobs.
    EXPECT_TRUE(
        ::norvalet::testsupport::Eventually([&] { return executor.blocked_workers() == 0; }));
    // The running total also reveals a worker that blocked and woke again between two jobs, which
    // blocked_workers() read at the end would miss.
    const uint64_t blocks = executor.worker_blocks();
    Jobs(executor, 50);
    EXPECT_EQ(executor.worker_blocks(), blocks);
    EXPECT_EQ(executor.blocked_workers(), 0);
  }
  EXPECT_FALSE(ParallelRunOpen());
  // Between runs no thread spins on: both block.
  EXPECT_TRUE(::norvalet::testsupport::Eventually([&] { return executor.blocked_workers() == 2; }));
  // A job after the run has closed wakes the blocked workers, and they must block again instead of
  // keeping the in-run spin.
  Jobs(executor, 1);
  EXPECT_TRUE(::norvalet::testsupport::Eventually([&] { return executor.blocked_workers() == 2; }));
}

// Zero is a valid setting that turns the in-run spin off, whereas a negative number falls back to
// the default just like an unset switch.
TEST(ParallelExecutorWaiting, RunSpinSwitchValues) {
  struct Row {
    const char* text;
    int micros;
  };
  for (const Row& row : {Row{nullptr, 5000}, Row{"0", 0}, Row{"2000", 2000}, Row{"12ms", 12},
                         Row{"x", 0}, Row{"-1", 5000}}) {
    EXPECT_EQ(RunSpinMicrosFrom(row.text), row.micros) << (row.text ? row.text : "unset");
  }
}

}  // namespace
}  // namespace tavix::detail::kernels
