/*
 * Splits a loop between the caller and waiting worker threads. Run posts the job under mutex_ and
 * raises generation_, which wakes the workers; those with an index below parts_ run their part and
 * lower pending_, and Run returns once that reaches zero. Parts read the job fields without the
 * lock, which works because the fields stay unchanged until pending_ is zero.
 */
#include "recognizer/lite/runtime/lite_worker_pool.h"

#include <algorithm>

namespace tavix::vesk {

LiteWorkerPool::LiteWorkerPool(int thread_count)
    : LiteWorkerPool(thread_count,
                     [](std::function<void()> body) { return std::thread(std::move(body)); }) {}

LiteWorkerPool::LiteWorkerPool(int thread_count, const ThreadStarter& start)
    : thread_count_(std::max(1, thread_count)) {
  // With the room reserved, push_back cannot fail to grow and lose a thread that has already
  // started.
  threads_.reserve(thread_count_ - 1);
  try {
    for (int i = 1; i < thread_count_; ++i) {
      threads_.push_back(start([this, i] { WorkerLoop(i); }));
    }
  } catch (...) {
    // The destructor does not run after a failed constructor, and destroying a joinable
    // std::thread ends the process.
    StopAndJoin();
    throw;
  }
}

LiteWorkerPool::~LiteWorkerPool() { StopAndJoin(); }

void LiteWorkerPool::StopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Workers wait on generation_ alone, so setting stop_ without this step would not wake them.
    ++generation_;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void LiteWorkerPool::RunPart(int i) {
  const int d = parts_;
  const int64_t n = job_size_;
  if (i >= d) return;
  // 10 items in 4 parts are cut at 2, 5 and 7; the product is 64-bit so that it cannot overflow
  // int.
  const int begin = static_cast<int>(n * i / d);
  const int end = static_cast<int>(n * (i + 1) / d);
  (*job_)(begin, end);
}

void LiteWorkerPool::RunPartCaught(int i) {
  try {
    RunPart(i);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
  }
}

void LiteWorkerPool::Run(int n, int grain, const Job& job) {
  const int64_t chunks = (static_cast<int64_t>(n) + grain - 1) / std::max(grain, 1);
  const int d = static_cast<int>(std::min<int64_t>(chunks, thread_count_));
  if (d <= 1) {
    if (n > 0) job(0, n);
    return;
  }
  if (!job) throw std::bad_function_call();
  std::lock_guard<std::mutex> run_lock(run_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    job_size_ = n;
    parts_ = d;
    pending_ = d - 1;
    error_ = nullptr;
    ++generation_;
  }
  work_cv_.notify_all();
  RunPartCaught(0);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void LiteWorkerPool::WorkerLoop(int index) {
  // Starting from 0 rather than the current generation lets a thread that starts late still
  // take its part of a job posted before it ran.
  int64_t seen = 0;
  for (;;) {
    int d;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_cv_.wait(lock, [&] { return generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      d = parts_;
    }
    // A worker without a part was not counted in pending_ and must not lower it.
    if (index >= d) continue;
    RunPartCaught(index);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_cv_.notify_one();
  }
}

}  // namespace tavix::vesk
