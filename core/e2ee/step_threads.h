// Threads kept for the steps of chunk pipelines, so that sealing or opening a file starts none,
// and for the cryptography of a batch of received envelopes (session/envelope_opener.h).
//
// Design note. A kept thread is idle (on the idle list, parked on its own Parker), working (it
// has a job and the run it belongs to) or done (it ended and waits to be joined). Run takes one
// idle thread per job, or starts one when none is idle, hands each its job and lets it go, runs
// its own part on the calling thread, and parks until the run's count of unfinished jobs reaches
// zero; the thread that finishes the last job lets the caller go. A thread that finishes puts
// itself back on the idle list before it counts its job done, so the caller's next run finds it
// there; beyond kKeptIdle idle threads a finishing one ends instead, and the next Run joins it.
// Invariants, under mu_: a thread on the idle list has no job; a job is run by exactly one
// thread; Run returns only after every job of its run has returned; every thread is a
// std::jthread owned by the pool.
//
// Stop, at the end of the process: idle threads are let go without a job, end, and are joined
// (they are parked, so at once); no run starts after it. A thread still in a job then (a file
// being sealed on another thread while the process exits) ends after that job; it is let go
// rather than joined, because its job waits on the thread that runs the file, which the exit
// does not wait for. The shared pool is never destroyed, so such a thread, and a caller that
// comes too late, still find it whole; its owner (a static object) calls Stop at exit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/error.h"

namespace norvalet::e2ee {

inline const ErrorKind kErrStepThreadsStopped{"e2ee: 进程正在退出，不再启动文件步骤"};

class StepThreads {
 public:
  // The pool every pipeline in the process shares; stopped at exit.
  static StepThreads& Shared();

  // A pool of its own (for tests): destroyed only after every run of it has returned.
  StepThreads();
  ~StepThreads();
  StepThreads(const StepThreads&) = delete;
  StepThreads& operator=(const StepThreads&) = delete;

  // Runs each job on a thread of its own, side by side, and `here` on the calling thread
  // meanwhile; returns once all of them have returned. Fails before anything runs when a thread
  // is needed and none can be started, and with kErrStepThreadsStopped after Stop.
  Status Run(std::span<const std::function<void()>> jobs, const std::function<void()>& here);

  // Ends and joins the idle threads; see the note above. Later calls do nothing.
  void Stop();

  // Threads this pool has ever started, and those not yet ended; for tests.
  size_t Started() const;
  size_t Running() const;

  // Idle threads kept for the next run: enough for two files sealed side by side (three steps
  // each) while a batch of envelopes is opened (three helpers).
  static constexpr size_t kKeptIdle = 9;

 private:
  struct Kept;
  struct RunState;
  void Loop(Kept* self);
  // Joins and frees the threads that ended by themselves.
  void JoinDone();

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Kept>> kept_;  // every thread not yet joined
  std::vector<Kept*> idle_;
  std::vector<Kept*> done_;
  bool stopping_ = false;
  size_t started_ = 0;
  size_t running_ = 0;
};

}  // namespace norvalet::e2ee
