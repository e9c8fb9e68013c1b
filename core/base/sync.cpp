#include "core/base/sync.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace norvalet {

void WakeSignal::Notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
  // Subscribers run under their own lock, never under mu_: a sleeping clock takes its own lock
  // and then this signal's, so holding mu_ here could deadlock against it. Unsubscribe takes
  // the same lock and so cannot return while a subscriber is still running.
  std::lock_guard lock(subscribers_mu_);
  for (auto& [id, fn] : subscribers_) fn();
}

bool WakeSignal::TryTake() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, false);
}

bool WakeSignal::Wait(const Context& ctx) {
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_ || ctx.Done(); });
  if (ctx.Done()) return false;
  pending_ = false;
  return true;
}

uint64_t WakeSignal::Subscribe(std::function<void()> fn) {
  std::lock_guard lock(subscribers_mu_);
  const uint64_t id = next_id_++;
  subscribers_.emplace(id, std::move(fn));
  return id;
}

void WakeSignal::Unsubscribe(uint64_t id) {
  std::lock_guard lock(subscribers_mu_);
  subscribers_.erase(id);
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ < 0) {
    // As with a double unlock, carrying on would let Wait return while work still runs.
    std::fputs("norvalet: negative WaitGroup counter\n", stderr);
    std::abort();
  }
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

bool WaitGroup::WaitFor(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return count_ == 0; });
}

int WaitGroup::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

void DoneSignal::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool DoneSignal::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool DoneSignal::Wait(const Context& ctx) const {
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || ctx.Done(); });
  return closed_;
}

bool DoneSignal::WaitFor(std::chrono::steady_clock::duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return closed_; });
}

}  // namespace norvalet
