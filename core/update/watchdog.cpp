/*
 * Runs one thread that sleeps until the due time, looks again in case it moved, and calls the
 * function once unless stopped first.
 */
#include "core/update/watchdog.h"

namespace norvalet::update {

Watchdog::Watchdog(Clock& clock, std::chrono::milliseconds period, std::function<void()> on_expire)
    : clock_(clock), period_(period), on_expire_(std::move(on_expire)), due_(clock.Now() + period) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      const Clock::TimePoint now = clock_.Now();
      if (now >= due_) {
        stopped_ = true;
        lock.unlock();
        on_expire_();
        return;
      }
      // A Reset while asleep moves due_ later; the next turn sleeps the difference.
      const Clock::Duration left = due_ - now;
      // Sleeping without the lock lets Reset and Stop get in.
      lock.unlock();
      clock_.Sleep(sleep_.first, left);
      lock.lock();
    }
  });
}

Watchdog::~Watchdog() { Stop(); }

void Watchdog::Reset() {
  std::lock_guard lock(mu_);
  due_ = clock_.Now() + period_;
}

void Watchdog::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  sleep_.second();
  // When on_expire_ itself calls Stop, this is the timer's own thread, which cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace norvalet::update
