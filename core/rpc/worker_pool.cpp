#include "core/rpc/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/base/log.h"

namespace norvalet::rpc {

WorkerPool::WorkerPool(WorkerLimits limits, Clock* clock)
    : limits_(limits), clock_(clock ? clock : &DefaultClock()) {}

WorkerPool::~WorkerPool() {
  Handed to_stop;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Let go with an empty slot: each looks at the queue once more and ends.
    to_stop.swap(parked_);
  }
  LetGo(to_stop);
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
    ended_cv_.wait(lock, [&] { return !finished_.empty() || threads_ == 0; });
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
  Handed handed;
  HandOff(handed);
  if (!Grow(lock) && threads_ == 0) {
    // With no thread alive nothing has taken them: they go back to the caller unrun.
    for (size_t i = 0; i < tasks.size(); ++i) tasks[i] = std::move(queue_[first + i]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(first), queue_.end());
    queued_.store(queue_.size(), std::memory_order_relaxed);
    return Fail(Error("rpc: 无法启动工作线程"));
  }
  tasks.clear();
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
  LetGo(handed);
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

void WorkerPool::StartOn(Worker& w) {
  --idle_;
  w.busy = true;
  w.is_long = false;
  w.started_at = clock_->Now();
}

void WorkerPool::HandOff(Handed& handed) {
  while (!queue_.empty() && !parked_.empty() && handed.size() < kFanOut) {
    Worker* w = parked_.back();
    parked_.pop_back();
    w->slot = std::move(queue_.front());
    queue_.pop_front();
    StartOn(*w);
    handed.push_back(w);
  }
  queued_.store(queue_.size(), std::memory_order_relaxed);
}

void WorkerPool::LetGo(const Handed& handed) {
  for (Worker* w : handed) w->parker.Unpark();
}

void WorkerPool::RunWorker(WorkerIt self) {
  Worker& me = *self;
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      me.slot = std::move(queue_.front());
      queue_.pop_front();
      StartOn(me);
      Handed handed;
      HandOff(handed);
      lock.unlock();
      LetGo(handed);
    } else if (stopping_) {
      break;
    } else {
      parked_.push_back(&me);
      lock.unlock();
      me.parker.Park();
      if (!me.slot) {
        // Let go to stop.
        lock.lock();
        continue;
      }
      // The rest of a burst: more waiting means more parked workers to pass it to, now rather
      // than after this task.
      if (queued_.load(std::memory_order_relaxed) > 0) {
        Handed handed;
        lock.lock();
        HandOff(handed);
        lock.unlock();
        LetGo(handed);
      }
    }
    me.slot();
    // What the task captured goes before the pool learns it is done with it.
    me.slot = nullptr;
    lock.lock();
    me.busy = false;
    if (me.is_long) --long_;
    ++idle_;
    if (threads_ - long_ > limits_.workers && !TasksWait()) break;
  }
  --idle_;
  --threads_;
  finished_.splice(finished_.end(), workers_, self);
  // The destructor waits for threads to end.
  if (stopping_) ended_cv_.notify_all();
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
        // New threads take what waits themselves.
        (void)Grow(lock);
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
