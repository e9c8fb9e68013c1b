/*
 * Reads time and sleeps either on the system clock or on a clock moved by hand. Both sleeps refuse
 * an ended context, then take a pending wake-up, then return at once for a duration of zero or
 * less; past that they register callbacks and wait. The callbacks just notify, and the wait
 * predicate decides under the mutex what ended the sleep.
 */
#include "core/base/clock.h"

namespace norvalet {
namespace {

// Compares d with the room left instead of adding first, so a sleep of Duration::max() ends at
// TimePoint::max() rather than overflowing.
template <class TimePoint, class Duration>
TimePoint SaturatingAdd(TimePoint t, Duration d) {
  if (d > TimePoint::max() - t) return TimePoint::max();
  return t + d;
}

}  // namespace

int64_t Clock::NowUnixMillis() const { return UnixMillis(Now()); }

// floor matters before 1970: -1 ns becomes -1 ms, where duration_cast would give 0.
int64_t UnixMillis(Clock::TimePoint t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Clock::TimePoint FromUnixMillis(int64_t ms) {
  return Clock::TimePoint(
      std::chrono::duration_cast<Clock::Duration>(std::chrono::milliseconds(ms)));
}

Clock::TimePoint SystemClock::Now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

SleepResult SystemClock::Sleep(const Context& ctx, Duration d, WakeSignal* wake) {
  if (ctx.Done()) return SleepResult::kCanceled;
  if (wake && wake->TryTake()) return SleepResult::kWoken;
  if (d <= Duration::zero()) return SleepResult::kElapsed;

  // Measured on the steady clock, so a change of the wall clock neither shortens nor
  // stretches the sleep.
  const auto until =
      SaturatingAdd(std::chrono::steady_clock::now(),
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  std::mutex mu;
  std::condition_variable cv;
  auto notify = [&] {
    // Holding mu keeps a notification from falling between a false predicate and the start of the
    // wait.
    std::lock_guard lock(mu);
    cv.notify_all();
  };
  // Declared after mu and cv, so destroyed before them; unregistering waits for a callback still
  // running on another thread.
  DoneRegistration reg = ctx.OnDone(notify);
  const uint64_t subscription = wake ? wake->Subscribe(notify) : 0;
  bool woken = false;
  {
    std::unique_lock lock(mu);
    cv.wait_until(lock, until, [&] {
      if (ctx.Done()) return true;
      // TryTake uses up the signal, so woken has to remember it. Testing ctx first leaves the
      // signal pending on cancellation.
      woken = wake && wake->TryTake();
      return woken;
    });
  }
  if (wake) wake->Unsubscribe(subscription);
  if (woken) return SleepResult::kWoken;
  return ctx.Done() ? SleepResult::kCanceled : SleepResult::kElapsed;
}

Clock& DefaultClock() {
  static SystemClock* clock = new SystemClock;
  return *clock;
}

FakeClock::FakeClock(TimePoint start) : now_(start) {}

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

SleepResult FakeClock::Sleep(const Context& ctx, Duration d, WakeSignal* wake) {
  {
    std::lock_guard lock(mu_);
    log_.push_back(d);
  }
  if (ctx.Done()) return SleepResult::kCanceled;
  if (wake && wake->TryTake()) return SleepResult::kWoken;
  if (d <= Duration::zero()) return SleepResult::kElapsed;

  // Registered before mu_ is taken: both may call back at once, and the callbacks take mu_.
  auto notify = [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  };
  DoneRegistration reg = ctx.OnDone(notify);
  const uint64_t subscription = wake ? wake->Subscribe(notify) : 0;
  bool woken = false;
  bool elapsed = false;
  {
    std::unique_lock lock(mu_);
    const TimePoint end = SaturatingAdd(now_, d);
    auto ended = [&] {
      if (ctx.Done()) return true;
      if (now_ >= end) {
        elapsed = true;
        return true;
      }
      woken = wake && wake->TryTake();
      return woken;
    };
    // A sleep that is already over is not counted. The count rises under the lock that wait
    // releases, so whoever sees it in AwaitSleepers knows the sleeper is waiting.
    if (!ended()) {
      ++sleepers_;
      cv_.notify_all();
      cv_.wait(lock, ended);
      --sleepers_;
    }
  }
  if (wake) wake->Unsubscribe(subscription);
  if (woken) return SleepResult::kWoken;
  if (elapsed) return SleepResult::kElapsed;
  return SleepResult::kCanceled;
}

void FakeClock::Advance(Duration d) {
  {
    std::lock_guard lock(mu_);
    now_ = SaturatingAdd(now_, d);
    ++generation_;
  }
  cv_.notify_all();
}

void FakeClock::Set(TimePoint t) {
  {
    std::lock_guard lock(mu_);
    // May move time backwards; blocked sleepers keep the end they computed at the start.
    now_ = t;
    ++generation_;
  }
  cv_.notify_all();
}

size_t FakeClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool FakeClock::AwaitSleepers(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

std::vector<Clock::Duration> FakeClock::SleepLog() const {
  std::lock_guard lock(mu_);
  return log_;
}

}  // namespace norvalet
