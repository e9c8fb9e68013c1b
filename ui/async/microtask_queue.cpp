#include "ui/async/microtask_queue.h"

#include <QCoreApplication>
#include <QEvent>

namespace norvalet::ui {

namespace {

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

MicrotaskQueue& MicrotaskQueue::instance() {
  static MicrotaskQueue* queue = new MicrotaskQueue();
  return *queue;
}

void MicrotaskQueue::post(std::function<void()> task) {
  m_tasks.push_back(std::move(task));
  if (!m_posted) {
    m_posted = true;
    // Posted events are delivered before the dispatcher looks at timers and input; the high
    // priority puts the drain ahead of queued calls posted earlier.
    QCoreApplication::postEvent(this, new QEvent(kDrainEvent), Qt::HighEventPriority);
  }
}

void MicrotaskQueue::drain() {
  while (!m_tasks.empty()) {
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    task();
  }
}

bool MicrotaskQueue::event(QEvent* event) {
  if (event->type() != kDrainEvent) return QObject::event(event);
  m_posted = false;
  drain();
  return true;
}

void queueMicrotask(std::function<void()> task) {
  MicrotaskQueue::instance().post(std::move(task));
}

}  // namespace norvalet::ui
