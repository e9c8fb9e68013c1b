// Work queued behind the current synchronous work, before any timer or input (see async.h).
#pragma once

#include <QObject>
#include <deque>
#include <functional>

namespace norvalet::ui {

class MicrotaskQueue : public QObject {
 public:
  // The queue of the main thread, made on first use.
  static MicrotaskQueue& instance();

  void post(std::function<void()> task);
  bool empty() const { return m_tasks.empty(); }
  // Runs every queued task now (tests and shutdown paths that cannot spin the loop).
  void drain();

 protected:
  bool event(QEvent* event) override;

 private:
  MicrotaskQueue() = default;

  std::deque<std::function<void()>> m_tasks;
  bool m_posted = false;
};

// Shorthand for MicrotaskQueue::instance().post.
void queueMicrotask(std::function<void()> task);

}  // namespace norvalet::ui
