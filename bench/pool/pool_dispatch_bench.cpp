// What one Run costs with 16 trivial chunks: on the main pool, on the main pool whose threads
// have all gone to sleep (as between two requests), on the overflow pool (the main pool held by
// another thread's job) and serially (a thread capped to one worker).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/thread_settings.h"

namespace {

using tavix::detail::kernels::MainExecutor;
using tavix::detail::kernels::SetLocalThreadLimit;

struct Trivial {
  std::atomic<int>* sink;
  void operator()(int begin, int end) const {
    sink->fetch_add(end - begin, std::memory_order_relaxed);
  }
};

void BM_MainPool(benchmark::State& state) {
  std::atomic<int> sink{0};
  const Trivial body{&sink};
  for (auto _ : state) MainExecutor().Run(16, body, true);
  benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_MainPool);

// Each Run starts once every pool thread has blocked, so it pays for waking them: the time the
// caller waits for threads that come too late to take a chunk.
void BM_MainPoolAsleep(benchmark::State& state) {
  std::atomic<int> sink{0};
  const Trivial body{&sink};
  auto& pool = MainExecutor();
  for (auto _ : state) {
    while (pool.blocked_workers() < pool.worker_count() - 1) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    pool.Run(16, body, true);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_MainPoolAsleep)->UseManualTime();

void BM_OverflowPool(benchmark::State& state) {
  std::atomic<int> sink{0};
  std::atomic<bool> stop{false};
  std::promise<void> holding;
  auto held = holding.get_future();
  // Another thread keeps the main pool busy so that every Run below overflows.
  std::thread owner([&] {
    bool told = false;
    MainExecutor().Run(
        2,
        [&](int begin, int) {
          if (begin == 0) {
            if (!told) {
              told = true;
              holding.set_value();
            }
            while (!stop.load()) std::this_thread::yield();
          }
        },
        false);
  });
  held.wait();
  const Trivial body{&sink};
  for (auto _ : state) MainExecutor().Run(16, body, true);
  stop = true;
  owner.join();
  benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_OverflowPool);

void BM_Serial(benchmark::State& state) {
  std::atomic<int> sink{0};
  const Trivial body{&sink};
  SetLocalThreadLimit(1);
  for (auto _ : state) MainExecutor().Run(16, body, true);
  SetLocalThreadLimit(0);
  benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_Serial);

}  // namespace

BENCHMARK_MAIN();
