#include "core/e2ee/step_threads.h"

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/parker.h"

namespace norvalet::e2ee {

struct StepThreads::RunState {
  std::atomic<size_t> unfinished{0};
  // Let go once, by the thread that finishes the last job; the caller waits for that and not for
  // the count, so no thread touches the state after the caller has returned.
  Parker caller;
};

struct StepThreads::Kept {
  Parker parker;
  // Set, with run, by the caller that took this thread off the idle list, before it lets go.
  const std::function<void()>* job = nullptr;
  RunState* run = nullptr;
};

StepThreads& StepThreads::Shared() {
  // Never destroyed: its threads park for the life of the process, and nothing at exit has to
  // wait for them.
  static StepThreads* const shared = new StepThreads();
  return *shared;
}

size_t StepThreads::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}

Status StepThreads::Run(std::span<const std::function<void()>> jobs,
                        const std::function<void()>& here) {
  std::vector<Kept*> taken;
  taken.reserve(jobs.size());
  {
    std::lock_guard lock(mu_);
    while (taken.size() < jobs.size() && !idle_.empty()) {
      taken.push_back(idle_.back());
      idle_.pop_back();
    }
  }
  while (taken.size() < jobs.size()) {
    auto fresh = std::make_unique<Kept>();
    try {
      std::thread([this, k = fresh.get()] { Loop(k); }).detach();
    } catch (const std::system_error& e) {
      // Nothing has been handed out yet: the threads taken go back as they were.
      std::lock_guard lock(mu_);
      idle_.insert(idle_.end(), taken.begin(), taken.end());
      return Fail(Error(std::string("e2ee: 无法启动线程: ") + e.what()));
    }
    // The thread parks first thing and owns its state from here on.
    taken.push_back(fresh.release());
    std::lock_guard lock(mu_);
    ++started_;
  }
  RunState run;
  run.unfinished.store(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    taken[i]->job = &jobs[i];
    taken[i]->run = &run;
    taken[i]->parker.Unpark();
  }
  here();
  if (!jobs.empty()) run.caller.Park();
  return Ok();
}

void StepThreads::Loop(Kept* self) {
  std::unique_ptr<Kept> owned(self);
  for (;;) {
    self->parker.Park();
    (*self->job)();
    RunState* run = std::exchange(self->run, nullptr);
    self->job = nullptr;
    bool keep = false;
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kKeptIdle) {
        idle_.push_back(self);
        keep = true;
      }
    }
    // Last touch of the run: once the count is zero the caller may return and its state go.
    if (run->unfinished.fetch_sub(1) == 1) run->caller.Unpark();
    if (!keep) return;
  }
}

}  // namespace norvalet::e2ee
