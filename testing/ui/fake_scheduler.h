// The fake clock: a Scheduler whose time moves only when a test advances it.
#pragma once

#include <map>
#include <utility>

#include "ui/async/scheduler.h"

namespace norvalet::ui::testing {

class FakeScheduler final : public Scheduler {
 public:
  // The wall clock starts at a fixed moment (2026-01-05 09:00:00 UTC).
  explicit FakeScheduler(qint64 wallStartMicros = 1767603600000000);

  Micros now() const override { return m_now; }
  qint64 wallClockMicros() const override { return m_wallStart + m_now.count(); }
  ScheduledTimer schedule(Millis delay, std::function<void()> callback) override;

  // Moves time on by delta, running every timer that falls due on the way in due order (equal
  // times in the order they were scheduled), also timers that those callbacks schedule.
  void advance(Millis delta);
  // Runs the timers due now without moving time.
  void runDue() { advance(Millis(0)); }

  // Timers scheduled and neither fired nor cancelled.
  int pendingCount() const;
  // The delays of those timers from now, soonest first.
  std::vector<Millis> pendingDelays() const;

 private:
  Micros m_now{0};
  qint64 m_wallStart;
  quint64 m_sequence = 0;
  std::map<std::pair<Micros, quint64>, std::shared_ptr<ScheduledTimer::State>> m_timers;
};

}  // namespace norvalet::ui::testing
