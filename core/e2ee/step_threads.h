// Threads kept for the steps of chunk pipelines, so that sealing or opening a file starts none.
//
// Design note. A kept thread is idle (on the idle list, parked on its own Parker) or working (it
// has a job and the run it belongs to). Run takes one idle thread per job, or starts one when
// none is idle, hands each its job and lets it go, runs its own part on the calling thread, and
// parks until the run's count of unfinished jobs reaches zero; the thread that finishes the last
// job lets the caller go. A thread that finishes puts itself back on the idle list before it
// counts its job done, so the caller's next run finds it there; beyond kKeptIdle idle threads a
// finishing one ends instead, so a burst of runs side by side leaves only a few behind.
// Invariants, under mu_: a thread on the idle list has no job; a job is run by exactly one
// thread; Run returns only after every job of its run has returned. The kept threads are never
// joined: they park for the life of the process, costing a stack each and no CPU.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/error.h"

namespace norvalet::e2ee {

class StepThreads {
 public:
  // The pool every pipeline in the process shares.
  static StepThreads& Shared();

  // Runs each job on a thread of its own, side by side, and `here` on the calling thread
  // meanwhile; returns once all of them have returned. Fails before anything runs when a thread
  // is needed and none can be started.
  Status Run(std::span<const std::function<void()>> jobs, const std::function<void()>& here);

  // Threads this pool has ever started; for tests.
  size_t Started() const;

  // Idle threads kept for the next run: enough for two files sealed side by side.
  static constexpr size_t kKeptIdle = 6;

 private:
  struct Kept;
  struct RunState;
  StepThreads() = default;
  void Loop(Kept* self);

  mutable std::mutex mu_;
  std::vector<Kept*> idle_;
  size_t started_ = 0;
};

}  // namespace norvalet::e2ee
