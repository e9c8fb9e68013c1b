// Awaiting a shared future for a bounded time on a Scheduler.
#pragma once

#include "ui/async/scheduler.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui {

// True when future finished (either way) within limit; false when the limit passed first. The
// future itself goes on.
template <typename T>
QCoro::Task<bool> completesWithin(Scheduler& scheduler, SharedFuture<T> future, Millis limit) {
  if (future.isDone()) co_return true;
  SharedPromise<bool> race;
  future.onDone([race]() mutable { race.complete(true); });
  ScheduledTimer timer = scheduler.schedule(limit, [race]() mutable { race.complete(false); });
  const bool done = co_await race.future();
  timer.cancel();
  co_return done;
}

}  // namespace norvalet::ui
