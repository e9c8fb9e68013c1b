// When account-sync rounds run: on every connect, every five minutes while connected, and on a
// wake-up from another device of the account.
//
// The round task is a small state machine under run_.mu:
//   idle (running false) --start--> running --start--> running with one pending
//   end of a round: pending -> another round (in the first request's context); else idle
// Invariants: only the task clears running, and it closes done under run_.mu in the same step,
// so a waiter that read done sees the end of exactly that task. A cancelled task runs no
// pending round; a start while it finishes is dropped, a start after it ended begins anew. The
// mutex is never held across a round or a wait.
#include "core/session/account_sync.h"

#include <chrono>
#include <memory>
#include <utility>

#include "core/base/log.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/transport/websocket.h"

namespace norvalet::session {

namespace {

constexpr std::chrono::minutes kAccountSyncHeartbeat{5};

Status RoundStatus(const Result<int64_t>& r) {
  if (!r) return Fail(r.error());
  return Ok();
}

}  // namespace

AccountSync::AccountSync(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

void AccountSync::SetAccountSyncRoundForTest(std::function<Status(const Context&)> round) {
  std::lock_guard lock(run_.mu);
  round_for_test_ = std::move(round);
}

void AccountSync::StartAccountSync(const Context& ctx) {
  std::unique_lock lock(run_.mu);
  if (run_.running) {
    run_.pending = true;
    return;
  }
  auto [run_ctx, cancel] = WithCancel(ctx);
  run_.cancel = cancel;
  run_.running = true;
  run_.done = std::make_shared<DoneSignal>();
  std::shared_ptr<DoneSignal> done = run_.done;
  std::function<Status(const Context&)> round = round_for_test_;
  lock.unlock();

  owner_.Go(
      [this, run_ctx = run_ctx, cancel = cancel, done = std::move(done), round = std::move(round)] {
        // The caller's context need not descend from owner_.life(); the destructor waits for this
        // task, so the end of the Client must end the round as well.
        DoneRegistration on_life_end = owner_.life().OnDone(cancel);
        for (;;) {
          Status st = round ? round(run_ctx) : RoundStatus(SyncAccountData(run_ctx));
          if (!st && !run_ctx.Done()) {
            log::Debug("账号同步未完成，保留账本待重试", {{"err", st.error()}});
          }
          std::unique_lock run_lock(run_.mu);
          if (run_.pending && !run_ctx.Done()) {
            run_.pending = false;
            continue;
          }
          run_.running = false;
          run_.pending = false;
          done->Close();
          break;
        }
        cancel();
      });
}

void AccountSync::AccountSyncHeartbeat(const Context& ctx) {
  // A ticker: ticks keep to the start time's grid, and a tick missed while a start request ran
  // long is dropped rather than delivered late.
  Clock::TimePoint next_tick = core_.clock().Now() + kAccountSyncHeartbeat;
  while (!ctx.Done()) {
    const Clock::TimePoint now = core_.clock().Now();
    if (now < next_tick) {
      if (core_.clock().Sleep(ctx, next_tick - now) == SleepResult::kCanceled) return;
      continue;
    }
    while (next_tick <= now) next_tick += kAccountSyncHeartbeat;
    std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
    if (conn && conn->State() == transport::ConnState::kConnected) StartAccountSync(ctx);
  }
}

void AccountSync::WaitAccountSync() {
  std::shared_ptr<DoneSignal> done;
  {
    std::lock_guard lock(run_.mu);
    done = run_.done;
  }
  if (done) done->Wait(Context::Background());
}

void AccountSync::StopAccountSync() {
  CancelFunc cancel;
  {
    std::lock_guard lock(run_.mu);
    cancel = run_.cancel;
  }
  if (cancel) cancel();
  WaitAccountSync();
}

}  // namespace norvalet::session
