/*
 * Keeps a set of threads waiting on a generation counter and shares one index range at a time
 * among them and the caller. RunParallel installs the job and bumps generation_ under
 * state_mutex_, then claims chunks itself; WorkerLoop sees the bump and joins, and both sides draw
 * ranges from next_index_ in ClaimChunks. RunParallel then closes the job, and WaitForPending
 * holds it until the joined threads have left. SpinFor serves both waits, and its length depends
 * on the count of open ParallelRunScope objects.
 */
#include "recognizer/runtime/parallel_executor.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "recognizer/runtime/fp_mode.h"

namespace tavix::detail::kernels {
namespace {

// Relaxed access is enough: the count only lengthens or shortens a spin, and no other data is
// published through it.
std::atomic<int> open_runs{0};

// Spins while ready() is false: 16 tests with a pause after each failed one, then a yield and a
// clock read; up to policy.spin microseconds, and on up to policy.run_spin while a graph run is
// open and the processor is ours: a yield that kept this thread off it for longer than
// policy.crowded_yield says other threads wait for the core, and the spin would take their time
// (the caller's among them), so the in-run part ends there. True when ready() held before the
// spin ended.
template <class Ready>
bool SpinFor(const SpinPolicy& policy, Ready ready) {
  const int longest = std::max(policy.spin, policy.run_spin);
  if (longest <= 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const auto short_end = start + std::chrono::microseconds(policy.spin);
  const auto long_end = start + std::chrono::microseconds(longest);
  const auto crowded = std::chrono::microseconds(policy.crowded_yield);
  auto last = start;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (ready()) return true;
      _mm_pause();
    }
    std::this_thread::yield();
    const auto now = std::chrono::steady_clock::now();
    const bool off_core = policy.crowded_yield > 0 && now - last > crowded;
    last = now;
    // With spin 0 and no open run, short_end equals start, so the loop ends after one round of 16
    // tests. The last ready() catches a signal that came during the yield and spares the thread a
    // needless block.
    if (now >= long_end || (now >= short_end && (off_core || !ParallelRunOpen()))) return ready();
  }
}

std::thread StartThread(int, std::function<void()> entry) { return std::thread(std::move(entry)); }

}  // namespace

ParallelRunScope::ParallelRunScope() { open_runs.fetch_add(1, std::memory_order_relaxed); }
ParallelRunScope::~ParallelRunScope() { open_runs.fetch_sub(1, std::memory_order_relaxed); }
bool ParallelRunOpen() { return open_runs.load(std::memory_order_relaxed) > 0; }

int RunSpinMicrosFrom(const char* run_spin_us) {
  if (run_spin_us == nullptr) return 5000;
  const long value = ParseLeadingInt(run_spin_us);
  return value < 0 ? 5000 : static_cast<int>(value);
}

SpinPolicy ProcessSpinPolicy() {
  static const SpinPolicy policy = [] {
    const int spin = ParallelSpinMicros();
    const int run_spin = RunSpinMicrosFrom(SwitchText(switches::kParallelRunSpinUs));
    return SpinPolicy{spin, spin <= 0 ? 0 : run_spin, 50};
  }();
  return policy;
}

PersistentParallelExecutor::PersistentParallelExecutor(int workers)
    : PersistentParallelExecutor(workers, StartThread, ProcessSpinPolicy()) {}

PersistentParallelExecutor::PersistentParallelExecutor(int workers, const ThreadStarter& starter)
    : PersistentParallelExecutor(workers, starter, ProcessSpinPolicy()) {}

PersistentParallelExecutor::PersistentParallelExecutor(int workers, SpinPolicy policy)
    : PersistentParallelExecutor(workers, StartThread, policy) {}

// The other constructors end here. The calling thread counts as a worker, so 4 workers mean 3
// threads, numbered 1 to 3, and a count below 2 means none.
PersistentParallelExecutor::PersistentParallelExecutor(int workers, const ThreadStarter& starter,
                                                       SpinPolicy policy)
    : worker_count_(workers < 2 ? 1 : workers), policy_(policy) {
  threads_.reserve(worker_count_ - 1);
  try {
    for (int i = 1; i < worker_count_; ++i) {
      threads_.push_back(starter(i, [this, i] { ThreadEntry(i); }));
    }
  } catch (...) {
    // A joinable thread destroyed ends the process: stop the ones already running first.
    StopAndJoin();
    throw;
  }
}

PersistentParallelExecutor::~PersistentParallelExecutor() { StopAndJoin(); }

void PersistentParallelExecutor::StopAndJoin() {
  {
    std::lock_guard lock(state_mutex_);
    stopping_ = true;
    // Waiting workers test only generation_, so stopping_ alone would end no wait; the bump does,
    // and the flag is read right after.
    generation_.fetch_add(1, std::memory_order_seq_cst);
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

bool PersistentParallelExecutor::TryAcquire() {
  bool expected = false;
  return owned_.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

void PersistentParallelExecutor::Release() { owned_.store(false, std::memory_order_release); }

void PersistentParallelExecutor::ClaimChunks(Job job, int n, int chunk) {
  for (;;) {
    // For n 10 and chunk 4 the claims start at 0, 4 and 8, the last cut to [8, 10); the next, 12,
    // ends the loop.
    const int64_t begin = next_index_.fetch_add(chunk, std::memory_order_relaxed);
    if (begin >= n) return;
    // After a failure the claims go on without calling the body, so the counter still passes n and
    // the participants leave.
    if (failed_.load(std::memory_order_relaxed)) continue;
    const int end = static_cast<int>(std::min<int64_t>(begin + chunk, n));
    try {
      job.call(job.body, static_cast<int>(begin), end);
    } catch (...) {
      std::lock_guard lock(error_mutex_);
      if (!first_error_) first_error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
}

void PersistentParallelExecutor::WaitForPending() {
  if (SpinFor(policy_, [this] { return pending_.load(std::memory_order_acquire) == 0; })) {
    // The last worker decremented under state_mutex_; taking it once orders its writes before
    // ours even when the spin saw the zero first.
    std::lock_guard lock(state_mutex_);
    return;
  }
  std::unique_lock lock(state_mutex_);
  work_done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
}

void PersistentParallelExecutor::RunParallel(int n, int workers, int chunk, Job job) {
  // No thread still draws from the counter here: the previous job was closed and its pending_ had
  // reached 0 before its Run gave up the owner flag.
  next_index_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard lock(state_mutex_);
    job_size_ = n;
    chunk_ = chunk;
    active_workers_ = workers - 1;
    job_open_ = true;
    job_ = job;
    first_error_ = nullptr;
    failed_.store(false, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_seq_cst);
  }
  work_ready_.notify_all();
  ClaimChunks(job, n, chunk);
  {
    std::lock_guard lock(state_mutex_);
    // Must come before the wait: a worker joining after pending_ was read as 0 would call a body
    // that may no longer exist.
    job_open_ = false;
  }
  WaitForPending();
  std::exception_ptr error;
  {
    std::lock_guard lock(state_mutex_);
    job_ = Job{};
  }
  {
    std::lock_guard lock(error_mutex_);
    error = std::exchange(first_error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void PersistentParallelExecutor::ThreadEntry(int index) {
  // The floating-point mode belongs to each thread, so it is set here and not by the thread that
  // runs the constructor.
  EnableFlushToZero();
  CurrentThreadParallelState().in_pool_worker = true;
  WorkerLoop(index);
}

void PersistentParallelExecutor::WorkerLoop(int index) {
  uint64_t seen = 0;
  for (;;) {
    const auto arrived = [&] { return generation_.load(std::memory_order_acquire) != seen; };
    const bool spun = SpinFor(policy_, arrived);
    std::unique_lock lock(state_mutex_);
    // Tested again under the mutex that guards every bump, so a job published since the spin ended
    // cannot slip in between this test and the wait.
    if (!spun && !arrived()) {
      blocked_.fetch_add(1, std::memory_order_acq_rel);
      blocks_.fetch_add(1, std::memory_order_acq_rel);
      work_ready_.wait(lock, arrived);
      blocked_.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (stopping_) return;
    // Takes the newest value, not seen + 1: a worker that slept through several jobs skips the
    // ended ones and joins at most the current one.
    seen = generation_.load(std::memory_order_acquire);
    if (index > active_workers_ || !job_open_) continue;
    pending_.fetch_add(1, std::memory_order_relaxed);
    const Job job = job_;
    const int n = job_size_;
    const int chunk = chunk_;
    lock.unlock();
    ClaimChunks(job, n, chunk);
    lock.lock();
    // Done with the mutex held, so the drop to 0 cannot fall between the caller's test of pending_
    // and its sleep, which would lose the notification.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) work_done_.notify_one();
  }
}

PersistentParallelExecutor& MainExecutor() {
  static PersistentParallelExecutor* const executor =
      new PersistentParallelExecutor(KernelThreadCount());
  return *executor;
}

PersistentParallelExecutor& OverflowExecutor() {
  static PersistentParallelExecutor* const executor =
      new PersistentParallelExecutor(OverflowThreadCount());
  return *executor;
}

void ParallelFor(int n, const std::function<void(int begin, int end)>& fn) {
  MainExecutor().Run(n, fn, true);
}

}  // namespace tavix::detail::kernels
