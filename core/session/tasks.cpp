/*
 * Keeps one list node per started thread and moves nodes out of the shared list under the mutex,
 * so that joining happens after the mutex is released and a task calling Go meanwhile cannot
 * deadlock with it.
 */
#include "core/session/tasks.h"

#include <atomic>
#include <utility>

namespace norvalet::session {

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Go(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::list<Task> done;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->finished->load(std::memory_order_acquire)) done.splice(done.end(), tasks_, it);
      it = next;
    }
    tasks_.push_back(Task{
        finished,
        std::jthread([finished, fn = std::move(fn)]() mutable {
          {
            std::function<void()> run = std::move(fn);
            run();
          }
          finished->store(true, std::memory_order_release);
        }),
    });
  }
  // Their functions have returned; joining them here only reaps the threads.
  done.clear();
}

void TaskGroup::Wait() {
  // A task being joined may add new ones to the emptied list, so only a swap that yields nothing
  // ends the loop.
  for (;;) {
    std::list<Task> running;
    {
      std::lock_guard lock(mu_);
      running.swap(tasks_);
    }
    if (running.empty()) return;
    running.clear();  // each jthread joins as it is destroyed
  }
}

}  // namespace norvalet::session
