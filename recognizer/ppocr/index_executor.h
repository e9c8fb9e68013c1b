// The pipeline's own pool for coarse loops over indices (crops, recognition batches, sample
// fills, detector groups), separate from the kernel pool that splits single operators.
//
// States of one run: published (generation incremented) -> running (pending counts down) ->
// finished (pending 0, job destroyed, busy_mutex_ released). Invariants: one run at a time
// (busy_mutex_, only try-locked); a loop that finds the pool busy, from a job of the running loop
// or from another thread, runs inline on its caller, so nesting never deadlocks; participant k
// (the caller is 0) gets exactly [k * chunk, min((k + 1) * chunk, n)), which the batch layout of
// the recogniser relies on. Pool threads live until the process ends, so a pool is never
// destroyed: its threads wait on its condition variable for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavix::detail {

class PersistentIndexExecutor {
 public:
  explicit PersistentIndexExecutor(int n);
  PersistentIndexExecutor(const PersistentIndexExecutor&) = delete;
  PersistentIndexExecutor& operator=(const PersistentIndexExecutor&) = delete;

  int workers() const { return workers_; }

  // f(begin, end) over [0, n) in contiguous chunks, at most `requested` participants.
  template <typename F>
  void Run(int n, int requested, F&& f) {
    if (n <= 0) return;
    const int d = std::min({std::max(1, requested), workers_, n});
    if (d <= 1 || !busy_mutex_.try_lock()) {
      f(0, n);
      return;
    }
    RunLocked(n, d, std::function<void(int, int)>(std::ref(f)));
  }

 private:
  void RunLocked(int n, int d, std::function<void(int, int)> job);
  void WorkerLoop(int k);

  int32_t workers_;
  std::vector<std::thread> pool_threads_;
  std::mutex busy_mutex_;
  std::mutex state_mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::function<void(int, int)> job_;
  uint64_t generation_ = 0;
  int32_t count_ = 0;
  int32_t chunk_ = 0;
  int32_t active_ = 0;
  int32_t pending_ = 0;
};

// The process-wide pool: min(hardware threads, 16) participants (16 when the count is unknown).
PersistentIndexExecutor* PipelineIndexExecutor();

// body(i) for every i in [0, count) with at most `threads` participants; the first exception of
// a body is rethrown on the caller after every range has ended.
template <typename Body>
void RunIndexed(size_t count, size_t threads, Body&& body) {
  if (count == 0) return;
  const size_t p = std::min(std::max<size_t>(1, threads), count);
  if (p == 1) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::exception_ptr error;
  std::mutex error_mutex;
  auto job = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      try {
        body(size_t(i));
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        return;
      }
    }
  };
  PipelineIndexExecutor()->Run(int(count), int(p), job);
  if (error) std::rethrow_exception(error);
}

}  // namespace tavix::detail
