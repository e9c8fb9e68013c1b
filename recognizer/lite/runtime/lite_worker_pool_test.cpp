/*
 * Tests the pool through what callers can observe: the ranges a job is split into, the threads
 * that run them and how errors come back. PartsOf collects the ranges as a set, because parts
 * finish in no fixed order. The jobs write to locals of the test, which relies on Run returning
 * only after the last part.
 */
#include "recognizer/lite/runtime/lite_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace tavix::vesk {
namespace {

using Parts = std::set<std::pair<int, int>>;

Parts PartsOf(LiteWorkerPool& pool, int n, int grain, std::set<std::thread::id>* ids = nullptr) {
  std::mutex m;
  Parts parts;
  pool.Run(n, grain, [&](int b, int e) {
    // Parts can run at the same time, so the shared sets need a lock.
    std::lock_guard<std::mutex> lock(m);
    parts.insert({b, e});
    if (ids != nullptr) ids->insert(std::this_thread::get_id());
  });
  return parts;
}

TEST(LiteWorkerPoolTest, SplitTable) {
  LiteWorkerPool pool(4);
  struct Case {
    int n, grain;
    Parts parts;
  };
  // With a positive grain, d = min(ceil(n / grain), 4) and part i starts at n * i / d: 257 items
  // at grain 256 make 2 chunks, cut at 257 / 2 = 128.
  const Case cases[] = {
      {10, 1, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
      {0, 1, {}},
      {-3, 1, {}},
      {256, 256, {{0, 256}}},
      {257, 256, {{0, 128}, {128, 257}}},
      {3, 1, {{0, 1}, {1, 2}, {2, 3}}},
      {2, 0, {{0, 2}}},  // grain 0 counts n - 1 chunks
  };
  for (const Case& c : cases)
    EXPECT_EQ(PartsOf(pool, c.n, c.grain), c.parts) << c.n << " " << c.grain;
}

TEST(LiteWorkerPoolTest, SmallJobsAndOneThreadRunOnTheCaller) {
  LiteWorkerPool pool(4);
  std::set<std::thread::id> ids;
  PartsOf(pool, 8, 8, &ids);
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
  // A count of 0 is raised to 1, which is the caller alone with no worker started.
  LiteWorkerPool single(0);
  EXPECT_EQ(single.thread_count(), 1);
  ids.clear();
  EXPECT_EQ(PartsOf(single, 100, 1, &ids), (Parts{{0, 100}}));
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(LiteWorkerPoolTest, ConcurrentCallersAreSerialised) {
  LiteWorkerPool pool(3);
  std::atomic<int> jobs_inside{0};
  std::atomic<bool> overlapped{false};
  auto caller = [&](int tag) {
    for (int round = 0; round < 200; ++round) {
      // Three items on three threads give exactly three parts, so the decrement from 1 marks the
      // last part of this job.
      std::atomic<int> parts_left{3};
      std::atomic<bool> entered{false};
      pool.Run(3, 1, [&](int, int) {
        // The first part in raises the count, the last part out lowers it: a second job
        // inside at the same time would find it raised. (Parts of one job run together, so
        // "first in" is an exchange, not a look at parts_left.)
        if (!entered.exchange(true) && jobs_inside.fetch_add(1) != 0) overlapped = true;
        if (parts_left.fetch_sub(1) == 1) jobs_inside.fetch_sub(1);
        (void)tag;
      });
    }
  };
  std::thread a(caller, 1), b(caller, 2);
  a.join();
  b.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(jobs_inside.load(), 0);
}

TEST(LiteWorkerPoolTest, AnExceptionWaitsForEveryPartThenReachesTheCaller) {
  LiteWorkerPool pool(4);
  for (int thrower : {0, 2}) {
    std::atomic<int> finished{0};
    try {
      // Four parts of one item make b the part number: 0 throws on the caller's thread, 2 on a
      // worker.
      pool.Run(4, 1, [&](int b, int) {
        if (b == thrower) throw std::runtime_error("part " + std::to_string(b));
        finished.fetch_add(1);
      });
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "part " + std::to_string(thrower));
      // Every other part has already finished when the caller sees the exception.
      EXPECT_EQ(finished.load(), 3);
    }
  }
  EXPECT_EQ(PartsOf(pool, 4, 1).size(), 4u);  // the pool still works
}

TEST(LiteWorkerPoolTest, AThreadThatCannotStartStopsTheOthers) {
  int started = 0;
  std::vector<std::thread::id> ran;
  auto start = [&](std::function<void()> body) {
    // Two workers are already running when the third start fails. Reaching the catch below shows
    // they were joined, since destroying a joinable thread would end the process.
    if (++started == 3) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
  try {
    LiteWorkerPool pool(5, start);
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
  }
  EXPECT_EQ(started, 3);
}

TEST(LiteWorkerPoolTest, EmptyJobIsABadCall) {
  LiteWorkerPool pool(2);
  EXPECT_THROW(pool.Run(10, 1, LiteWorkerPool::Job()), std::bad_function_call);
  // One item takes the direct path, where calling the empty std::function throws the same type;
  // the ten items above meet the explicit check in Run.
  EXPECT_THROW(pool.Run(1, 1, LiteWorkerPool::Job()), std::bad_function_call);
}

}  // namespace
}  // namespace tavix::vesk
