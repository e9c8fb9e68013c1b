#include "core/e2ee/step_threads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  // Set, with run, by the caller that took this thread off the idle list, before it lets go;
  // none when Stop lets it go.
  const std::function<void()>* job = nullptr;
  RunState* run = nullptr;
  std::jthread thread;
};

namespace {

// Stops the shared pool when the process ends. Constructed on the first use of the pool, which
// is after the crypto library has set up its own exit handlers (every run follows a cipher or a
// hash being made), so the threads are joined before that library cleans up after itself.
// A child forked from this process that exits normally has none of these threads: only the
// process that started them stops them.
struct SharedOwner {
  StepThreads* pool = new StepThreads();
  pid_t pid = ::getpid();
  ~SharedOwner() {
    if (::getpid() == pid) pool->Stop();
  }
};

}  // namespace

StepThreads& StepThreads::Shared() {
  static SharedOwner owner;
  return *owner.pool;
}

StepThreads::StepThreads() = default;

StepThreads::~StepThreads() { Stop(); }

size_t StepThreads::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}

size_t StepThreads::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void StepThreads::JoinDone() {
  std::vector<std::unique_ptr<Kept>> ended;
  {
    std::lock_guard lock(mu_);
    for (Kept* k : done_) {
      auto it =
          std::find_if(kept_.begin(), kept_.end(), [k](const auto& p) { return p.get() == k; });
      ended.push_back(std::move(*it));
      kept_.erase(it);
    }
    done_.clear();
  }
  // Each has left its loop or is about to: the joins are immediate.
  ended.clear();
}

Status StepThreads::Run(std::span<const std::function<void()>> jobs,
                        const std::function<void()>& here) {
  JoinDone();
  std::vector<Kept*> taken;
  taken.reserve(jobs.size());
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Fail(kErrStepThreadsStopped);
    while (taken.size() < jobs.size() && !idle_.empty()) {
      taken.push_back(idle_.back());
      idle_.pop_back();
    }
  }
  while (taken.size() < jobs.size()) {
    // Started and owned under the lock, so that Stop sees every thread with its handle.
    std::lock_guard lock(mu_);
    if (stopping_) {
      // The threads taken are no longer idle, so Stop let them go: with no job, they end.
      for (Kept* k : taken) k->parker.Unpark();
      return Fail(kErrStepThreadsStopped);
    }
    auto fresh = std::make_unique<Kept>();
    try {
      fresh->thread = std::jthread([this, k = fresh.get()] { Loop(k); });
    } catch (const std::system_error& e) {
      // Nothing has been handed out yet: the threads taken go back as they were.
      idle_.insert(idle_.end(), taken.begin(), taken.end());
      return Fail(Error(std::string("e2ee: 无法启动线程: ") + e.what()));
    }
    // The thread parks first thing; it is handed its job below.
    taken.push_back(fresh.get());
    kept_.push_back(std::move(fresh));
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
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  for (;;) {
    self->parker.Park();
    const std::function<void()>* job = std::exchange(self->job, nullptr);
    if (job == nullptr) break;  // let go by Stop
    (*job)();
    RunState* run = std::exchange(self->run, nullptr);
    bool keep = false;
    {
      std::lock_guard lock(mu_);
      if (!stopping_ && idle_.size() < kKeptIdle) {
        idle_.push_back(self);
        keep = true;
      } else if (!stopping_) {
        done_.push_back(self);
      }
    }
    // Last touch of the run: once the count is zero the caller may return and its state go.
    if (run->unfinished.fetch_sub(1) == 1) run->caller.Unpark();
    if (!keep) break;
  }
  std::lock_guard lock(mu_);
  --running_;
}

void StepThreads::Stop() {
  std::vector<Kept*> idle;
  std::vector<std::unique_ptr<Kept>> joined;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    idle = std::move(idle_);
    idle_.clear();
    // The idle and the done are joined here; a working thread stays owned, and is let go below.
    for (auto it = kept_.begin(); it != kept_.end();) {
      Kept* k = it->get();
      const bool waiting = std::find(idle.begin(), idle.end(), k) != idle.end() ||
                           std::find(done_.begin(), done_.end(), k) != done_.end();
      if (waiting) {
        joined.push_back(std::move(*it));
        it = kept_.erase(it);
      } else {
        (*it)->thread.detach();
        ++it;
      }
    }
    done_.clear();
  }
  for (Kept* k : idle) k->parker.Unpark();
  joined.clear();
}

}  // namespace norvalet::e2ee
