// Waiting in tests without sleeping: spin the Qt loop until a condition holds, within a generous
// real-time limit.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

#include "ui/async/microtask_queue.h"

namespace norvalet::ui::testing {

// Processes queued calls, posted events and microtasks until none is left.
inline void settle() {
  for (int round = 0; round < 100; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    if (MicrotaskQueue::instance().empty()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (MicrotaskQueue::instance().empty()) return;
    }
  }
}

// True once condition holds; false when limitMs of real time passed first.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
  QDeadlineTimer deadline(limitMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::sendPostedEvents();
  }
  return true;
}

}  // namespace norvalet::ui::testing
