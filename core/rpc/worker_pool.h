// Owned, reused threads for the server's request tasks.
//
// Design note.
// A worker is in one of three states: idle (waiting for a task), busy (running one since
// started_at), or long (busy for at least long_after). A long worker no longer counts against
// the bound, so a handful of requests that block for minutes (an upload, a sync round) can never
// keep a short request waiting: once they are long, the pool grows past them.
//
// Invariants, all under mu_:
//   threads_ = idle_ + busy workers; long_ <= busy workers.
//   A new thread starts only while tasks wait (queue_.size() > idle_), the threads that still
//   count (threads_ - long_: idle ones, ones about to take a task, busy ones not yet long) are
//   fewer than `workers`, and threads_ < max_threads.
//   Beyond max_threads nothing starts: a task waits in the queue, never on a thread of its own.
//   A worker that finishes while more than `workers` threads count and nothing waits for it ends,
//   so the pool shrinks back to its bound once the long tasks are over.
//   Every task that Submit accepted runs exactly once, also while the pool is being destroyed.
//
// Waking: a wake-up costs a system call on each side and a trip through the scheduler, more than
// a short request itself, so the pool wakes as few workers as it can without making a task wait
// for another to end. A worker that runs out of tasks first spins for a few microseconds (at
// most kMaxSpinning of them at a time), watching the queue's length, and takes what arrives
// without anyone waking it; only then does it sleep. Among the sleepers one at a time is on its
// way to the queue (waking_), and only when no worker spins. A worker that takes a task while
// more wait wakes the next sleeper before it runs its own, so each waiting task still starts
// one wake-up after the one before it, never after a running task ends; a burst of pipelined
// requests wakes only as many workers as it takes to drain it, not one per request.
// Invariant, under mu_: while tasks wait and a worker sleeps, a worker spins or waking_ > 0
// (one is on its way), unless a wake-up that nobody needed was counted off early, which at
// worst wakes one worker too many. A spinner that stops re-checks the queue under mu_ before it
// sleeps, so a task pushed as it stopped is never left behind.
//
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
  // The same for tasks that arrived together, under one lock and at most one wake-up. On
  // success tasks is left empty; on failure it holds them all, unrun, for the caller to answer.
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
  };
  using WorkerIt = std::list<Worker>::iterator;

  // Starts threads while the rules allow; false when a thread could not be made.
  bool Grow(std::unique_lock<std::mutex>& lock);
  void RunWorker(WorkerIt self);
  void Watch(const Context& ctx);
  // Marks the workers that have turned long; the time at which the next one will, or max().
  Clock::TimePoint MarkLong(Clock::TimePoint now);
  bool TasksWait() const { return queue_.size() > idle_; }
  // True, and counted, when a sleeping worker should be woken for the queue now.
  bool WakeOne();
  // Waits, without mu_, until a task is queued or kSpinFor has passed; mu_ held on return.
  void Spin(std::unique_lock<std::mutex>& lock);

  // About the time a client takes to read a burst's answers and write its next requests.
  static constexpr std::chrono::microseconds kSpinFor{50};
  static constexpr size_t kMaxSpinning = 2;
  void ReapFinished(std::unique_lock<std::mutex>& lock);

  const WorkerLimits limits_;
  Clock* clock_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::deque<Task> queue_;
  std::list<Worker> workers_;
  // Threads that have ended and wait to be joined (outside mu_).
  std::list<Worker> finished_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t long_ = 0;
  size_t sleeping_ = 0;  // workers blocked on work_cv_
  size_t waking_ = 0;    // of those, woken for the queue and not yet back
  size_t spinning_ = 0;  // workers watching queued_ without mu_
  // queue_.size(), written under mu_, for the spinners to read without it.
  std::atomic<size_t> queued_{0};
  bool stopping_ = false;
  // Set while the watch has a deadline to sleep to, or a wake-up on its way.
  bool watch_armed_ = false;
  WakeSignal wake_;
  CancelFunc stop_watch_;
  std::jthread watch_;
};

}  // namespace norvalet::rpc
