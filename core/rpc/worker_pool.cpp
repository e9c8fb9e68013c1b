#include "core/rpc/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/base/log.h"

namespace norvalet::rpc {
namespace {

// Tells the processor this is a wait loop: it lets the other hyperthread run and costs less
// power than spinning flat out.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

WorkerPool::WorkerPool(WorkerLimits limits, Clock* clock)
    : limits_(limits), clock_(clock ? clock : &DefaultClock()) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  if (stop_watch_) stop_watch_();
  if (watch_.joinable()) watch_.join();
  // Workers run what is queued before they see stopping_; no new thread starts from here on,
  // and a worker that ends moves itself to finished_, so both lists are joined once quiet.
  std::list<Worker> all;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      all.splice(all.end(), finished_);
      if (threads_ == 0) break;
    }
    for (Worker& w : all) w.thread.join();
    all.clear();
    std::unique_lock lock(mu_);
    work_cv_.wait(lock, [&] { return !finished_.empty() || threads_ == 0; });
  }
  for (Worker& w : all) w.thread.join();
}

Status WorkerPool::Submit(Task task) {
  std::vector<Task> one;
  one.push_back(std::move(task));
  return Submit(one);
}

Status WorkerPool::Submit(std::vector<Task>& tasks) {
  if (tasks.empty()) return Ok();
  std::unique_lock lock(mu_);
  const size_t first = queue_.size();
  for (Task& t : tasks) queue_.push_back(std::move(t));
  queued_.store(queue_.size(), std::memory_order_relaxed);
  ReapFinished(lock);
  if (!Grow(lock) && threads_ == 0) {
    // With no thread alive nothing has taken them: they go back to the caller unrun.
    for (size_t i = 0; i < tasks.size(); ++i) tasks[i] = std::move(queue_[first + i]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(first), queue_.end());
    queued_.store(queue_.size(), std::memory_order_relaxed);
    return Fail(Error("rpc: 无法启动工作线程"));
  }
  tasks.clear();
  const bool wake = WakeOne();
  bool wake_watch = false;
  if (TasksWait()) {
    // Not all can start now; the watch thread grows the pool once a busy worker turns long.
    if (!watch_.joinable() && !stopping_ && threads_ < limits_.max_threads) {
      auto [ctx, cancel] = WithCancel(Context::Background());
      try {
        watch_ = std::jthread([this, ctx = ctx] { Watch(ctx); });
        stop_watch_ = std::move(cancel);
      } catch (const std::system_error& e) {
        log::Error("无法启动工作线程看守", {{"err", e.what()}});
      }
    }
    // A watch that sleeps until a worker turns long already has all it needs: more waiting
    // tasks change nothing about when that is. Only an unarmed one is woken, so a burst of
    // pipelined requests costs no wake-up per request.
    wake_watch = !watch_armed_;
    watch_armed_ = true;
  }
  lock.unlock();
  if (wake) work_cv_.notify_one();
  if (wake_watch) wake_.Notify();
  return Ok();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t WorkerPool::Idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

bool WorkerPool::Grow(std::unique_lock<std::mutex>&) {
  while (TasksWait() && !stopping_ && threads_ - long_ < limits_.workers &&
         threads_ < limits_.max_threads) {
    // A new thread counts as idle until it takes its first task, so one waiting task never
    // starts two threads.
    auto self = workers_.emplace(workers_.end());
    try {
      self->thread = std::jthread([this, self] { RunWorker(self); });
    } catch (const std::system_error& e) {
      workers_.erase(self);
      log::Error("无法启动工作线程", {{"err", e.what()}});
      return false;
    }
    ++threads_;
    ++idle_;
  }
  return true;
}

bool WorkerPool::WakeOne() {
  if (queue_.empty() || sleeping_ == 0 || waking_ > 0 || spinning_ > 0) return false;
  ++waking_;
  return true;
}

void WorkerPool::Spin(std::unique_lock<std::mutex>& lock) {
  ++spinning_;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  for (unsigned i = 1; queued_.load(std::memory_order_relaxed) == 0; ++i) {
    CpuRelax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
  --spinning_;
}

void WorkerPool::RunWorker(WorkerIt self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty() && !stopping_ && spinning_ < kMaxSpinning) Spin(lock);
    while (queue_.empty() && !stopping_) {
      ++sleeping_;
      work_cv_.wait(lock);
      --sleeping_;
      // Whoever woke, the one on its way has arrived: the next task may wake another.
      if (waking_ > 0) --waking_;
    }
    if (queue_.empty()) break;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    --idle_;
    self->busy = true;
    self->is_long = false;
    self->started_at = clock_->Now();
    // More waiting: the next sleeper starts on it now, not when this task is over.
    const bool wake = WakeOne();
    lock.unlock();
    if (wake) work_cv_.notify_one();
    task();
    // What the task captured goes before the pool learns it is done with it.
    task = nullptr;
    lock.lock();
    self->busy = false;
    if (self->is_long) --long_;
    ++idle_;
    if (threads_ - long_ > limits_.workers && !TasksWait()) break;
  }
  --idle_;
  --threads_;
  finished_.splice(finished_.end(), workers_, self);
  // The destructor waits on the same condition for threads to end.
  if (stopping_) work_cv_.notify_all();
}

Clock::TimePoint WorkerPool::MarkLong(Clock::TimePoint now) {
  Clock::TimePoint next = Clock::TimePoint::max();
  for (Worker& w : workers_) {
    if (!w.busy || w.is_long) continue;
    const Clock::TimePoint due = w.started_at + limits_.long_after;
    if (due <= now) {
      w.is_long = true;
      ++long_;
    } else {
      next = std::min(next, due);
    }
  }
  return next;
}

void WorkerPool::Watch(const Context& ctx) {
  while (!ctx.Done()) {
    Clock::Duration wait = Clock::Duration::max();
    {
      std::unique_lock lock(mu_);
      if (stopping_) return;
      ReapFinished(lock);
      if (TasksWait()) {
        const Clock::TimePoint now = clock_->Now();
        const Clock::TimePoint next = MarkLong(now);
        (void)Grow(lock);
        if (idle_ > 0) work_cv_.notify_all();
        if (TasksWait() && next != Clock::TimePoint::max()) wait = next - now;
      }
      watch_armed_ = wait != Clock::Duration::max();
    }
    if (wait == Clock::Duration::max()) {
      if (!wake_.Wait(ctx)) return;
    } else if (clock_->Sleep(ctx, wait, &wake_) == SleepResult::kCanceled) {
      return;
    }
  }
}

void WorkerPool::ReapFinished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::list<Worker> done;
  done.swap(finished_);
  // A finished thread has nothing left to run but its return; joining it outside the lock
  // keeps it from waiting for us.
  lock.unlock();
  for (Worker& w : done) w.thread.join();
  lock.lock();
}

}  // namespace norvalet::rpc
