// The background tasks of one owner, each on a std::jthread the group keeps until it is joined.
//
// States of one task: running -> finished (its function has returned and been destroyed) ->
// joined. Go starts a task and joins the ones already finished; Wait joins every task, also
// those that running tasks start while it waits. Invariants: a task's function, and everything
// it captured, is destroyed before the task counts as finished, so nothing a capture owns
// outlives Wait; no thread is ever detached.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace norvalet::session {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Waits for every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a thread of its own. fn must return once its owner tells it to (the owner's
  // context); a task may start further tasks.
  void Go(std::function<void()> fn);
  // Joins every task, those started meanwhile included. Never called from a task of this group.
  void Wait();

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };

  std::mutex mu_;  // guards tasks_
  std::list<Task> tasks_;
};

}  // namespace norvalet::session
