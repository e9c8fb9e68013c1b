// The persistent worker pool on which every kernel driver splits its index space.
//
// Design note (one job at a time per executor):
// - States: idle (owner flag clear, job empty and closed, pending 0) -> owned (a Run holds the
//   owner flag) -> open (generation bumped, job installed) -> a pool thread that sees the new
//   generation under state_mutex_ while the job is open joins it (pending + 1 under the mutex),
//   claims chunks until the shared 64-bit counter passes n and leaves (pending - 1 under the
//   mutex); the caller claims chunks beside them -> closed (the caller's claims passed n: it
//   closes the job under the mutex, and no thread joins it any more) -> the caller sees pending
//   0, empties the job and clears the owner flag.
// - Invariants: the job refers to the caller's body, which outlives it because Run returns only
//   after every thread that joined has left; a thread that did not join before the close never
//   reads the job or the counter of that generation. The job fields are written under
//   state_mutex_ before the generation changes, so a worker that sees the new generation under
//   the mutex reads them whole.
// - The caller waits only for the threads that joined, which are awake and running chunks: a
//   pool thread still asleep when the job is published does not hold the caller up through its
//   futex wake and scheduling delay only to find every chunk taken.
// - The owner flag is an atomic, not a mutex: a body that runs on the owning thread and starts a
//   nested Run must see "busy" (a mutex try-locked by its owner is undefined).
// - Exceptions: every chunk catches; the first exception is kept, later chunks of that job are
//   skipped, and Run rethrows it on the calling thread after every participant has left the job
//   and the owner flag is clear. Pool threads never die of a body's exception.
// - Destruction stops and joins the threads; the two process-wide executors are never destroyed.
// - Waiting (both sides: pool threads for the next job, Run for pending): spin up to the spin
//   time, then block. While a graph run is open anywhere in the process (a ParallelRunScope
//   lives), the spin goes on up to the longer in-run spin time, since that run's next parallel
//   op usually comes within it and a blocked thread costs a futex wake and, on a loaded machine,
//   a scheduling delay during which the caller works alone. The spin checks the scope at
//   every round, so the moment the last run closes every spinner is back to the ordinary rule:
//   between runs no thread spins longer than the spin time. On a crowded processor (a yield that
//   gave the core away for long) the in-run part stops too: a spinner there only takes time from
//   the threads that have work, the run's caller among them.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/thread_settings.h"

namespace tavix::detail::kernels {

class PersistentParallelExecutor;

PersistentParallelExecutor& MainExecutor();
PersistentParallelExecutor& OverflowExecutor();

template <class F>
void RunOnOverflowExecutor(int n, F& body);

// Marks the span of one graph run for every pool of the process: while at least one lives,
// waiting pool threads keep spinning up to the in-run spin time (see the design note). Scopes
// nest and may be open on several threads at once.
class ParallelRunScope {
 public:
  ParallelRunScope();
  ~ParallelRunScope();
  ParallelRunScope(const ParallelRunScope&) = delete;
  ParallelRunScope& operator=(const ParallelRunScope&) = delete;
};
// Whether a ParallelRunScope is open anywhere in the process.
bool ParallelRunOpen();

// How long a waiting thread spins before it blocks, in microseconds: always up to `spin`, and
// up to `run_spin` while a graph run is open, unless one of its yields kept it off the processor
// for longer than `crowded_yield` (0: never counts as crowded).
struct SpinPolicy {
  int spin = 0;
  int run_spin = 0;
  int crowded_yield = 0;
};
// DIRUV_PARALLEL_RUN_SPIN_US rule: the leading integer when 0 or more (no digits: 0); unset or
// negative: 5000.
int RunSpinMicrosFrom(const char* run_spin_us);
// The process's policy: ParallelSpinMicros and DIRUV_PARALLEL_RUN_SPIN_US (no in-run spin when
// spinning is off).
SpinPolicy ProcessSpinPolicy();

class PersistentParallelExecutor {
 public:
  // Starts one thread of its own. Tests inject one that fails to show the constructor's clean-up.
  using ThreadStarter = std::function<std::thread(int index, std::function<void()> entry)>;

  explicit PersistentParallelExecutor(int workers);
  PersistentParallelExecutor(int workers, const ThreadStarter& starter);
  // With its own spin policy, for tests of the waiting rule.
  PersistentParallelExecutor(int workers, SpinPolicy policy);
  ~PersistentParallelExecutor();
  PersistentParallelExecutor(const PersistentParallelExecutor&) = delete;
  PersistentParallelExecutor& operator=(const PersistentParallelExecutor&) = delete;

  // Calls body over disjoint ranges covering [0, n) exactly once and returns when every call
  // has returned. Serial (one body(0, n) call) for n < 2, a one-worker executor or a pool thread;
  // a busy executor sends the job to the overflow executor when allowed, else runs it serially.
  template <class F>
  void Run(int n, F&& body, bool allow_overflow) {
    static const int chunks_per_thread =
        ChunksPerThreadFrom(SwitchText(switches::kParallelChunksPerThread));
    RunWithChunks(n, body, allow_overflow, chunks_per_thread);
  }

  // Run with an explicit chunks-per-thread value in place of the cached switch.
  template <class F>
  void RunWithChunks(int n, F&& body, bool allow_overflow, int chunks_per_thread) {
    const ThreadParallelState& state = CurrentThreadParallelState();
    if (n < 2 || worker_count_ < 2 || state.in_pool_worker) {
      body(0, n);
      return;
    }
    if (!TryAcquire()) {
      if (allow_overflow) {
        RunOnOverflowExecutor(n, body);
      } else {
        body(0, n);
      }
      return;
    }
    OwnerGuard guard(*this);
    int workers = worker_count_;
    if (state.local_thread_limit > 0) workers = std::min(workers, state.local_thread_limit);
    workers = std::min(workers, n);
    if (workers <= 1) {
      body(0, n);
      return;
    }
    const int64_t per = static_cast<int64_t>(workers) * std::max(chunks_per_thread, 1);
    const int chunk = static_cast<int>(std::max<int64_t>(1, (n + per - 1) / per));
    using Body = std::remove_reference_t<F>;
    Job job{const_cast<void*>(static_cast<const void*>(std::addressof(body))),
            [](void* p, int begin, int end) { (*static_cast<Body*>(p))(begin, end); }};
    RunParallel(n, workers, chunk, job);
  }

  int worker_count() const { return worker_count_; }
  // Parallel jobs published so far; tests read it to see which executor ran a job.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Pool threads blocked on the condition variable now, and how often one went to block there;
  // tests read them to see the waiting rule.
  int blocked_workers() const { return blocked_.load(std::memory_order_acquire); }
  uint64_t worker_blocks() const { return blocks_.load(std::memory_order_acquire); }

 private:
  struct Job {
    void* body = nullptr;
    void (*call)(void*, int, int) = nullptr;
  };
  struct OwnerGuard {
    explicit OwnerGuard(PersistentParallelExecutor& e) : executor(e) {}
    ~OwnerGuard() { executor.Release(); }
    PersistentParallelExecutor& executor;
  };

  bool TryAcquire();
  void Release();
  void RunParallel(int n, int workers, int chunk, Job job);
  void ClaimChunks(Job job, int n, int chunk);
  void WaitForPending();
  void ThreadEntry(int index);
  void WorkerLoop(int index);
  void StopAndJoin();

  PersistentParallelExecutor(int workers, const ThreadStarter& starter, SpinPolicy policy);

  int worker_count_ = 1;
  SpinPolicy policy_;
  std::atomic<int> blocked_{0};
  std::atomic<uint64_t> blocks_{0};
  std::vector<std::thread> threads_;
  std::atomic<bool> owned_{false};
  std::mutex state_mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  Job job_;
  std::atomic<uint64_t> generation_{0};
  int job_size_ = 0;
  int chunk_ = 0;
  int active_workers_ = 0;
  bool job_open_ = false;  // guarded by state_mutex_
  // The pool threads that joined the job and have not left it.
  std::atomic<int> pending_{0};
  std::atomic<int64_t> next_index_{0};
  bool stopping_ = false;  // guarded by state_mutex_
  std::mutex error_mutex_;
  std::exception_ptr first_error_;
  std::atomic<bool> failed_{false};
};

template <class F>
void RunOnOverflowExecutor(int n, F& body) {
  static const bool disabled = SwitchPresent(switches::kDisableParallelOverflow);
  if (disabled) {
    body(0, n);
    return;
  }
  OverflowExecutor().Run(n, body, false);
}

// The drivers' split: the whole range on the main executor when their own threshold says the
// work is worth it, else one call on the calling thread.
template <class F>
void RunSplitIf(bool parallel, int n, F&& body) {
  if (parallel) {
    MainExecutor().Run(n, body, true);
  } else {
    body(0, n);
  }
}

// Runs fn over [0, n) on the main executor with overflow allowed; a chunk's exception reaches
// the caller.
void ParallelFor(int n, const std::function<void(int begin, int end)>& fn);

}  // namespace tavix::detail::kernels
