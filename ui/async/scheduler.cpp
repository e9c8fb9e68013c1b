/*
 * Runs delayed callbacks on single-shot QTimers whose state is shared with the returned handle, so
 * cancelling empties the state and the timer then fires without effect.
 */
#include "ui/async/scheduler.h"

#include <QDateTime>
#include <QTimer>

namespace norvalet::ui {

void ScheduledTimer::cancel() {
  if (!m_state) return;
  m_state->active = false;
  // Frees what the callback captured now, not when the timer fires.
  m_state->callback = nullptr;
}

void Scheduler::fire(const std::shared_ptr<ScheduledTimer::State>& state) {
  if (!state->active) return;
  state->active = false;
  // Moved to a local so that a cancel() from inside the callback cannot destroy the function while
  // it runs.
  std::function<void()> callback = std::move(state->callback);
  state->callback = nullptr;
  if (callback) callback();
}

Micros QtScheduler::now() const {
  return std::chrono::duration_cast<Micros>(
      std::chrono::steady_clock::now().time_since_epoch());
}

qint64 QtScheduler::wallClockMicros() const {
  return std::chrono::duration_cast<Micros>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ScheduledTimer QtScheduler::schedule(Millis delay, std::function<void()> callback) {
  auto state = std::make_shared<ScheduledTimer::State>();
  state->callback = std::move(callback);
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, state] {
    // Deferred, because the timer is still emitting its signal here.
    timer->deleteLater();
    fire(state);
  });
  timer->start(std::max<Millis>(delay, Millis(0)));
  return ScheduledTimer(state);
}

QtScheduler& QtScheduler::instance() {
  static QtScheduler scheduler;
  return scheduler;
}

}  // namespace norvalet::ui
