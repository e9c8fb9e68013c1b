// Time is injected. Production code reads the system clock; tests use FakeClock and advance it,
// so no test ever sleeps to let a timer run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/context.h"
#include "core/base/sync.h"

namespace norvalet {

enum class SleepResult { kElapsed, kWoken, kCanceled };

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits d on this clock; ends early when ctx ends or, when given, wake is notified (the
  // pending wake-up is taken).
  virtual SleepResult Sleep(const Context& ctx, Duration d, WakeSignal* wake = nullptr) = 0;

  int64_t NowUnixMillis() const;
};

int64_t UnixMillis(Clock::TimePoint t);
Clock::TimePoint FromUnixMillis(int64_t ms);

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override;
  SleepResult Sleep(const Context& ctx, Duration d, WakeSignal* wake = nullptr) override;
};

Clock& DefaultClock();

// A clock that moves only when told. Sleepers wake when Advance passes their end time.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = FromUnixMillis(1'800'000'000'000));
  TimePoint Now() const override;
  SleepResult Sleep(const Context& ctx, Duration d, WakeSignal* wake = nullptr) override;

  void Advance(Duration d);
  void Set(TimePoint t);
  // Number of goroutine-style sleepers blocked right now.
  size_t Sleepers() const;
  // Blocks (in real time, up to timeout) until at least n sleepers are blocked; lets a test
  // advance time only once the code under test is really waiting.
  bool AwaitSleepers(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The durations every Sleep was called with, in order; tests read back-off tables from it.
  std::vector<Duration> SleepLog() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  TimePoint now_;
  size_t sleepers_ = 0;
  uint64_t generation_ = 0;
  std::vector<Duration> log_;
};

}  // namespace norvalet
