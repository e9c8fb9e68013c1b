/*
 * Spreads one job over contiguous index ranges, the calling thread taking the first and pool
 * threads the rest. RunLocked publishes the job under `state_mutex_` and raises `generation_`;
 * WorkerLoop wakes on that change, copies its range and the job, and counts `pending_` down when
 * done. The caller waits for zero before it clears the job and releases `busy_mutex_`.
 */
#include "recognizer/ppocr/index_executor.h"

#include <algorithm>

#include "recognizer/runtime/fp_mode.h"

namespace tavix::detail {

PersistentIndexExecutor::PersistentIndexExecutor(int n) : workers_(std::max(1, n)) {
  pool_threads_.reserve(size_t(workers_ - 1));
  // The caller is participant 0, so a pool of n starts n - 1 threads, numbered from 1.
  for (int k = 1; k < workers_; ++k) {
    pool_threads_.emplace_back([this, k] {
      kernels::EnableFlushToZero();
      WorkerLoop(k);
    });
    // Pool threads are never joined: they serve until the process ends.
    pool_threads_.back().detach();
  }
}

// Must be entered with `busy_mutex_` held, and releases it itself.
void PersistentIndexExecutor::RunLocked(int n, int d, std::function<void(int, int)> job) {
  // Rounded up: 10 indices over 4 participants give chunks of 3, the last holding only index 9.
  const int chunk = (n + d - 1) / d;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    count_ = n;
    chunk_ = chunk;
    active_ = d - 1;
    pending_ = d - 1;
    job_ = std::move(job);
    ++generation_;
  }
  work_cv_.notify_all();
  // Held back until the workers finish, because the job refers to a callable owned by the caller.
  std::exception_ptr own_error;
  try {
    std::function<void(int, int)> copy;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      copy = job_;
    }
    copy(0, std::min(chunk, n));
  } catch (...) {
    own_error = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    done_cv_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
  }
  busy_mutex_.unlock();
  if (own_error) std::rethrow_exception(own_error);
}

void PersistentIndexExecutor::WorkerLoop(int k) {
  uint64_t last = 0;
  for (;;) {
    std::function<void(int, int)> copy;
    int begin = 0, end = 0;
    {
      std::unique_lock<std::mutex> lock(state_mutex_);
      work_cv_.wait(lock, [&] { return generation_ != last; });
      last = generation_;
      // Threads beyond the requested number were not counted in `pending_`, so they must not
      // decrement it.
      if (k > active_) continue;
      begin = k * chunk_;
      end = std::min(begin + chunk_, count_);
      copy = job_;
    }
    // Rounding up can leave a late range empty (n 5, d 4, k 3 begins at 6), yet that worker still
    // has to count down.
    if (begin < end) {
      try {
        copy(begin, end);
      } catch (...) {
        // Jobs collect their own exceptions.
      }
    }
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (--pending_ == 0) done_cv_.notify_one();
    }
  }
}

PersistentIndexExecutor* PipelineIndexExecutor() {
  // Built on the first call; the static initialiser makes simultaneous first callers share one
  // pool.
  static PersistentIndexExecutor* pool = [] {
    const unsigned hw = std::thread::hardware_concurrency();
    const int n = hw == 0 ? 16 : int(std::clamp(hw, 1u, 16u));
    return new PersistentIndexExecutor(n);
  }();
  return pool;
}

}  // namespace tavix::detail
