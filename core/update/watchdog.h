// A timer that calls its function once when it has not been reset for its period. The stall
// watchdog of a transfer and the limit on a reply's head are both one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace norvalet::update {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds period, std::function<void()> on_expire);
  // Stops it; on_expire is not called afterwards.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the period again from now.
  void Reset();
  void Stop();

 private:
  std::chrono::milliseconds period_;
  std::function<void()> on_expire_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point due_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace norvalet::update
