#include "core/update/watchdog.h"

namespace norvalet::update {

Watchdog::Watchdog(std::chrono::milliseconds period, std::function<void()> on_expire)
    : period_(period),
      on_expire_(std::move(on_expire)),
      due_(std::chrono::steady_clock::now() + period) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (cv_.wait_until(lock, due_) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= due_ && !stopped_) {
        stopped_ = true;
        lock.unlock();
        on_expire_();
        return;
      }
    }
  });
}

Watchdog::~Watchdog() { Stop(); }

void Watchdog::Reset() {
  std::lock_guard lock(mu_);
  due_ = std::chrono::steady_clock::now() + period_;
}

void Watchdog::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace norvalet::update
