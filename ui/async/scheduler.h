// Timers and delays of the user interface (see async.h).
#pragma once

#include <QObject>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace norvalet::ui {

using Millis = std::chrono::milliseconds;
using Micros = std::chrono::microseconds;

// The handle of one scheduled callback.
class ScheduledTimer {
 public:
  struct State {
    bool active = true;
    std::function<void()> callback;
  };

  ScheduledTimer() = default;
  explicit ScheduledTimer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  // The callback will not run; cancelling twice or after it ran does nothing.
  void cancel();
  bool isActive() const { return m_state && m_state->active; }

 private:
  std::shared_ptr<State> m_state;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // A monotonic time; only differences mean anything.
  virtual Micros now() const = 0;
  // The wall clock, microseconds since the Unix epoch.
  virtual qint64 wallClockMicros() const = 0;
  // Runs callback once after delay (a later turn of the loop even for a zero delay).
  virtual ScheduledTimer schedule(Millis delay, std::function<void()> callback) = 0;

  // Awaitable: resumes the coroutine after delay.
  auto sleep(Millis delay) {
    struct Awaiter {
      Scheduler* scheduler;
      Millis delay;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) {
        scheduler->schedule(delay, [handle] { handle.resume(); });
      }
      void await_resume() const noexcept {}
    };
    return Awaiter{this, delay};
  }

 protected:
  // Runs the callback of a timer that fired, unless it was cancelled.
  static void fire(const std::shared_ptr<ScheduledTimer::State>& state);
};

// The program's scheduler: precise QTimers on the main thread.
class QtScheduler final : public Scheduler {
 public:
  Micros now() const override;
  qint64 wallClockMicros() const override;
  ScheduledTimer schedule(Millis delay, std::function<void()> callback) override;

  // The scheduler of the process.
  static QtScheduler& instance();
};

}  // namespace norvalet::ui
