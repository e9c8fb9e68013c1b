// A fork-join pool of persistent threads that splits one loop [0, n) into d contiguous parts of
// nearly equal size, part 0 on the caller. States: idle (job null) and running (job set,
// `pending_` counting worker parts still out); `generation_` moves on once per posted job and
// once at shutdown, and a worker takes a part for every generation it has not seen. Callers are
// serialised by `run_mutex_`, taken before `mutex_`. An exception from any part is kept, and
// the first one is rethrown to the caller only after every part has finished, because the job
// lives in the caller's frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavix::vesk {

class LiteWorkerPool {
 public:
  using Job = std::function<void(int, int)>;
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // Starts max(1, thread_count) - 1 threads. If one cannot be started, those already running
  // are stopped and joined and the std::system_error propagates.
  explicit LiteWorkerPool(int thread_count);
  // The same with a chosen way of starting threads (tests make it fail).
  LiteWorkerPool(int thread_count, const ThreadStarter& start);
  ~LiteWorkerPool();
  LiteWorkerPool(const LiteWorkerPool&) = delete;
  LiteWorkerPool& operator=(const LiteWorkerPool&) = delete;

  // Calls job(begin, end) over [0, n) and returns when every part is done. grain: the fewest
  // items worth a part of their own. Not re-entrant from inside a job.
  void Run(int n, int grain, const Job& job);
  // Runs part i of the posted job (nothing when i is not below the number of parts).
  void RunPart(int i);

  int thread_count() const { return thread_count_; }

 private:
  void WorkerLoop(int index);
  void StopAndJoin();
  void RunPartCaught(int i);

  int thread_count_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::mutex run_mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  const Job* job_ = nullptr;
  int job_size_ = 0;
  int parts_ = 0;
  int pending_ = 0;
  int64_t generation_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace tavix::vesk
