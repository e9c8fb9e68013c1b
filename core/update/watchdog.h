// A timer that calls its function once when it has not been reset for its period. The stall
// watchdog of a transfer and the limit on a reply's head are both one. It runs on the given
// clock, so tests move it with a fake clock instead of waiting.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/clock.h"
#include "core/base/context.h"

namespace norvalet::update {

class Watchdog {
 public:
  Watchdog(Clock& clock, std::chrono::milliseconds period, std::function<void()> on_expire);
  // Stops it; on_expire is not called afterwards.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the period again from now.
  void Reset();
  void Stop();

 private:
  Clock& clock_;
  std::chrono::milliseconds period_;
  std::function<void()> on_expire_;
  std::mutex mu_;
  Clock::TimePoint due_;
  bool stopped_ = false;
  // Its cancel ends the thread's sleep when stopped.
  std::pair<Context, CancelFunc> sleep_ = WithCancel(Context::Background());
  std::thread thread_;
};

}  // namespace norvalet::update
