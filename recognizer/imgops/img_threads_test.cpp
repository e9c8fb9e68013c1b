/*
 * Checks the thread-count rule as a table, the exported setters together with the environment
 * switch, and the exact row ranges ParallelRows hands out. RunRows drives the split through the
 * calling thread's override, so those cases leave the process-wide count alone. The steps of
 * ExportsAndOverride build on each other and must keep their order.
 */
#include "recognizer/imgops/img_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "recognizer/imgops/tavix_img.h"

namespace tavix::detail {
namespace {

TEST(ImgThreads, CountTable) {
  struct Case {
    int requested;
    long hardware;
    std::optional<long> switch_value;
    int want;
  } cases[] = {
      {0, 12, std::nullopt, 8}, {1, 8, std::nullopt, 8}, {16, 12, std::nullopt, 16},
      {1, 4, std::nullopt, 4},  {0, 0, std::nullopt, 1}, {-3, -1, std::nullopt, 1},
      {16, 12, 3L, 3},          {1, 12, 0L, 1},          {1, 12, -4L, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImgThreadCountFor(c.requested, c.hardware, c.switch_value), c.want)
        << c.requested << " " << c.hardware;
  }
}

// The only test of this program that sets the process-wide count, so the starting value is seen.
TEST(ImgThreads, ExportsAndOverride) {
  EXPECT_EQ(tavix_img_get_threads(), 1);
  unsetenv("DIRUV_IMG_THREADS");
  EXPECT_EQ(tavix_img_set_threads(16), 0);
  EXPECT_EQ(tavix_img_get_threads(), 16);
  setenv("DIRUV_IMG_THREADS", "3", 1);
  EXPECT_EQ(tavix_img_set_threads(16), 3);
  EXPECT_EQ(tavix_img_get_threads(), 3);
  // Text without a number counts as a present switch of 0: the return value is the same 0 as for
  // an unset switch, but the count becomes 1 instead of 16.
  setenv("DIRUV_IMG_THREADS", "text", 1);
  EXPECT_EQ(tavix_img_set_threads(16), 0);
  EXPECT_EQ(tavix_img_get_threads(), 1);
  // Leaves 8 as the process-wide count, which the override checks below tell apart from 2.
  setenv("DIRUV_IMG_THREADS", "8", 1);
  tavix_img_set_threads(1);
  unsetenv("DIRUV_IMG_THREADS");

  tavix_img_set_local_threads(2);
  EXPECT_EQ(EffectiveImgThreads(), 2);
  EXPECT_EQ(tavix_img_get_threads(), 8);
  int other_thread_sees = 0;
  // The override is thread-local, so a new thread falls back to the process-wide 8.
  std::thread([&] { other_thread_sees = EffectiveImgThreads(); }).join();
  EXPECT_EQ(other_thread_sees, 8);
  tavix_img_set_local_threads(-5);
  EXPECT_EQ(EffectiveImgThreads(), 8);
  // Clears the override so that tests run later on this thread start without one.
  tavix_img_set_local_threads(0);
}

struct Recorded {
  std::vector<std::pair<int, int>> ranges;
  std::set<std::thread::id> threads;
};

// Collects the ranges under a mutex because work runs on several threads at once; threads holds
// the ids other than the caller's.
Recorded RunRows(int threads, int n, int64_t cost) {
  tavix_img_set_local_threads(threads);
  Recorded rec;
  std::mutex mu;
  const auto caller = std::this_thread::get_id();
  ParallelRows(n, cost, [&](int b, int e) {
    std::lock_guard lock(mu);
    rec.ranges.emplace_back(b, e);
    if (std::this_thread::get_id() != caller) rec.threads.insert(std::this_thread::get_id());
  });
  tavix_img_set_local_threads(0);
  // Threads finish in no fixed order, so the ranges are sorted before they are compared.
  std::sort(rec.ranges.begin(), rec.ranges.end());
  return rec;
}

TEST(ImgThreads, RowSplitTable) {
  Recorded eight = RunRows(8, 10, 10000000);
  // Bounds are i * 10 / 8 rounded down: 0, 1, 2, 3, 5, 6, 7, 8, 10.
  EXPECT_EQ(eight.ranges, (std::vector<std::pair<int, int>>{
                              {0, 1}, {1, 2}, {2, 3}, {3, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 10}}));
  EXPECT_EQ(eight.threads.size(), 7u);

  struct Case {
    int threads, n;
    int64_t cost;
    size_t ranges;
  } cases[] = {
      {8, 10, 131071, 1},  // below two units of cost: the caller alone
      {8, 10, 131072, 2}, {8, 3, 10000000, 3}, {1, 10, 10000000, 1}, {8, 0, 10000000, 1},
  };
  for (const Case& c : cases) {
    Recorded r = RunRows(c.threads, c.n, c.cost);
    EXPECT_EQ(r.ranges.size(), c.ranges) << c.threads << " " << c.n << " " << c.cost;
    EXPECT_EQ(r.ranges.front().first, 0);
    EXPECT_EQ(r.ranges.back().second, c.n);
  }
  Recorded none = RunRows(8, 0, 10000000);
  EXPECT_EQ(none.ranges, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_TRUE(none.threads.empty());
}

}  // namespace
}  // namespace tavix::detail
