// Owned, reused threads for the server's request tasks.
//
// Design note.
// A worker is in one of four states: parked (on the idle list, asleep or about to be), handed
// (taken off the idle list with a task in its slot, on its way to run it), busy (running one since
// started_at), or long (busy for at least long_after). A long worker no longer counts against the
// bound, so a handful of requests that block for minutes (an upload, a sync round) can never keep
// a short request waiting: once they are long, the pool grows past them.
//
// Invariants, all under mu_:
//   threads_ = idle_ + handed, busy and long workers; idle_ = parked workers + new threads that
//   have not yet taken their first task; long_ <= busy workers.
//   A task waits in queue_ only while no worker is parked, or while a handed worker is on its way
//   to pass it on (see waking); a parked worker is never left asleep beside a task nobody will
//   hand it.
//   A new thread starts only while tasks wait (queue_.size() > idle_), the threads that still
//   count (threads_ - long_) are fewer than `workers`, and threads_ < max_threads.
//   Beyond max_threads nothing starts: a task waits in the queue, never on a thread of its own.
//   A worker that finishes while more than `workers` threads count and nothing waits for it ends,
//   so the pool shrinks back to its bound once the long tasks are over.
//   Every task that Submit accepted runs exactly once, also while the pool is being destroyed.
//
// Waking: a task goes straight into a parked worker's slot, and the worker's own Parker lets it
// go: no shared condition variable, no second lock, and the woken worker does not take mu_ again
// before it runs the task. It takes mu_ once when the task is over, to take the next queued task
// itself or park. Nobody spins: a worker with nothing to do sleeps at once, so an idle core costs
// nothing, and the cheap requests that would make a spin pay are answered by the reader itself
// (server.h). Of tasks that arrive together the submitter hands one to a parked worker (kFanOut);
// a worker that is handed a task passes the next queued one to another parked worker before it
// runs its own. So each waiting task still starts one wake-up after the one before it, never
// after a running task ends, while a burst of short tasks is mostly drained by workers already
// awake, from the queue, without a wake-up each.
// A worker cannot notice that it has become long while it runs a task, so a watch thread (made
// on first need) does it: whenever tasks wait and nothing may start, it sleeps on the clock until
// the earliest busy worker turns long, marks it and grows the pool. It sleeps without a deadline
// (on wake_) while nothing waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/parker.h"
#include "core/base/sync.h"

namespace norvalet::rpc {

using Task = std::move_only_function<void()>;

struct WorkerLimits {
  // Threads for requests that run as requests usually do (a database read, a little crypto):
  // twice the cores of a desktop keeps the read pool and the CPUs busy, while 8,000 pipelined
  // reads queue behind 16 threads instead of starting 8,000.
  size_t workers = 16;
  // The hard limit with long requests counted. The user interface keeps a few slow requests in
  // flight (transfers go one at a time per session), so reaching it means a client that floods
  // the core with blocking calls; each thread reserves its stack, and the rest wait their turn.
  size_t max_threads = 256;
  // A request that has run this long is not a short one; well above a database read or a key
  // wrap, well below what a user notices.
  Clock::Duration long_after = std::chrono::milliseconds(100);
};

class WorkerPool {
 public:
  // clock times long_after; the system clock when null.
  explicit WorkerPool(WorkerLimits limits = {}, Clock* clock = nullptr);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs every accepted task to its end, then joins all threads.
  ~WorkerPool();

  // Queues task and starts a thread when the rules above allow. Fails only when no thread exists
  // and none can be started; the task is then dropped unrun.
  Status Submit(Task task);
  // The same for tasks that arrived together, under one lock. On success tasks is left empty; on
  // failure it holds them all, unrun, for the caller to answer.
  Status Submit(std::vector<Task>& tasks);

  // For tests and benchmarks.
  size_t Threads() const;
  size_t Idle() const;

 private:
  struct Worker {
    std::jthread thread;
    Clock::TimePoint started_at{};
    bool busy = false;
    bool is_long = false;
    // Filled by whoever takes the worker off the idle list, under mu_; read by the worker once
    // its Parker lets it go. Empty when it was woken to stop.
    Task slot;
    Parker parker;
  };
  using WorkerIt = std::list<Worker>::iterator;
  // The parked workers a hand-off has filled, to be let go once mu_ is released.
  using Handed = std::vector<Worker*>;

  // Starts threads while the rules allow; false when a thread could not be made.
  bool Grow(std::unique_lock<std::mutex>& lock);
  void RunWorker(WorkerIt self);
  void Watch(const Context& ctx);
  // Marks the workers that have turned long; the time at which the next one will, or max().
  Clock::TimePoint MarkLong(Clock::TimePoint now);
  bool TasksWait() const { return queue_.size() > idle_; }
  // Moves queued tasks into parked workers' slots, up to kFanOut of them, under mu_.
  void HandOff(Handed& handed);
  static void LetGo(const Handed& handed);
  // Marks w busy with the task now in its slot, under mu_.
  void StartOn(Worker& w);

  static constexpr size_t kFanOut = 1;
  void ReapFinished(std::unique_lock<std::mutex>& lock);

  const WorkerLimits limits_;
  Clock* clock_;
  mutable std::mutex mu_;
  std::deque<Task> queue_;
  // queue_.size(), written under mu_: a handed worker looks at it without mu_ to learn whether
  // there is anything to pass on.
  std::atomic<size_t> queued_{0};
  std::list<Worker> workers_;
  // Parked workers, the most recent last: it is handed the next task while its cache is warm.
  std::vector<Worker*> parked_;
  // Threads that have ended and wait to be joined (outside mu_).
  std::list<Worker> finished_;
  // The destructor waits on it for threads to end.
  std::condition_variable ended_cv_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t long_ = 0;
  bool stopping_ = false;
  // Set while the watch has a deadline to sleep to, or a wake-up on its way.
  bool watch_armed_ = false;
  WakeSignal wake_;
  CancelFunc stop_watch_;
  std::jthread watch_;
};

}  // namespace norvalet::rpc
