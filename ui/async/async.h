// Asynchronous work of the user interface: C++20 coroutines (QCoro::Task) on the Qt event loop,
// with what QCoro lacks.
//
// Design note.
// - One thread: everything here runs on the Qt main thread; nothing locks.
// - `MicrotaskQueue`: work queued behind the current synchronous work. A queued task runs on the
//   next turn of the event loop, before any timer and any input of that turn; tasks queued while
//   the queue drains run in the same drain, in order. Awaiters of a `SharedFuture` are resumed
//   through it, so a completion never runs a waiter inside the code that completed it.
// - `Scheduler`: every timer and delay goes through one; `QtScheduler` over QTimer in the program,
//   the fake clock of testing/ui in tests (time moves only when the test advances it, so no test
//   sleeps). A `ScheduledTimer` handle cancels; dropping the handle does not.
// - `SharedFuture<T>`: one result (a value or an exception) that any number of callers await;
//   the single-flight loads keep one while it runs and hand it to later callers. States: pending,
//   then done for good (value or error). Awaiting a done future answers at once; `onDone`
//   callbacks run on the microtask queue after completion, in the order they were added.
// - `SingleFlight<T>`: the single-flight step stated once. It keeps the running step's future
//   for later callers and lets go of it at the step's end unless a later run replaced it.
// - Guards: `Liveness` (an owner that is gone) and `Generation` (an epoch that moved on). A step
//   that resumes after an await takes a guard before it and re-checks it after, and drops its
//   result silently when the guard no longer holds.
#pragma once

#include "ui/async/guards.h"
#include "ui/async/microtask_queue.h"
#include "ui/async/scheduler.h"
#include "ui/async/shared_future.h"
#include "ui/async/single_flight.h"
