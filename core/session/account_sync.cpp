// Account sync as far as messaging drives it: the background round with its one-running,
// one-pending rule, the heartbeat, and the wake-up exchanged with the account's other devices.
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/session/client.h"

namespace norvalet::session {

namespace {

constexpr std::chrono::minutes kAccountSyncHeartbeat{5};

}  // namespace

void Client::SetAccountSyncRoundForTest(std::function<Status(const Context&)> round) {
  std::lock_guard lock(account_sync_.mu);
  account_sync_round_for_test_ = std::move(round);
}

void Client::StartAccountSync(const Context& ctx) {
  std::unique_lock lock(account_sync_.mu);
  if (account_sync_.running) {
    account_sync_.pending = true;
    return;
  }
  auto [run_ctx, cancel] = WithCancel(ctx);
  account_sync_.cancel = cancel;
  account_sync_.running = true;
  account_sync_.done = std::make_shared<DoneSignal>();
  std::shared_ptr<DoneSignal> done = account_sync_.done;
  std::function<Status(const Context&)> round = account_sync_round_for_test_;
  lock.unlock();

  Go([this, run_ctx = run_ctx, cancel = cancel, done = std::move(done), round = std::move(round)] {
    // The caller's context need not descend from life(); the destructor waits for this task,
    // so the end of the Client must end the round as well.
    DoneRegistration on_life_end = life().OnDone(cancel);
    for (;;) {
      Status st = round ? round(run_ctx) : SyncAccountData(run_ctx);
      if (!st && !run_ctx.Done()) {
        log::Debug("账号同步未完成，保留账本待重试", {{"err", st.error()}});
      }
      std::unique_lock run_lock(account_sync_.mu);
      if (account_sync_.pending && !run_ctx.Done()) {
        account_sync_.pending = false;
        continue;
      }
      account_sync_.running = false;
      account_sync_.pending = false;
      done->Close();
      break;
    }
    cancel();
  });
}

void Client::AccountSyncHeartbeat(const Context& ctx) {
  // A ticker: ticks keep to the start time's grid, and a tick missed while a start request ran
  // long is dropped rather than delivered late.
  Clock::TimePoint next_tick = clock().Now() + kAccountSyncHeartbeat;
  while (!ctx.Done()) {
    const Clock::TimePoint now = clock().Now();
    if (now < next_tick) {
      if (clock().Sleep(ctx, next_tick - now) == SleepResult::kCanceled) return;
      continue;
    }
    while (next_tick <= now) next_tick += kAccountSyncHeartbeat;
    std::shared_ptr<transport::WsConnection> conn = Connection();
    if (conn && conn->State() == transport::ConnState::kConnected) StartAccountSync(ctx);
  }
}

void Client::WaitAccountSync() {
  std::shared_ptr<DoneSignal> done;
  {
    std::lock_guard lock(account_sync_.mu);
    done = account_sync_.done;
  }
  if (done) done->Wait(Context::Background());
}

void Client::StopAccountSync() {
  CancelFunc cancel;
  {
    std::lock_guard lock(account_sync_.mu);
    cancel = account_sync_.cancel;
  }
  if (cancel) cancel();
  WaitAccountSync();
}

void Client::HandleSyncBump(const Context& ctx, const ID16& sender) {
  IdentityPtr id = Identity();
  if (!id || sender != id->UserID) return;
  StartAccountSync(ctx);
}

void Client::RingSyncBump(const Context& ctx) {
  if (!Connection()) return;
  IdentityPtr id = Identity();
  if (!id) return;
  Result<VerifiedPeer> own = directory_.RefreshPeer(ctx, id->UserID);
  if (!own) {
    log::Debug("读取门铃目标失败", {{"err", own.error()}});
    return;
  }
  std::vector<VerifiedDevice> others;
  for (const VerifiedDevice& d : own->Devices) {
    if (d.DeviceID != id->DeviceID) others.push_back(d);
  }
  if (others.empty()) return;

  DeliverRequest req;
  req.Payload.t = std::string(payload::kKindSyncBump);
  req.ConvID = e2ee::ConversationID(id->UserID, id->UserID);
  req.PeerUserID = id->UserID;
  req.Devices = std::move(others);
  req.Class = wire::kClassTransient;
  if (Result<ID16> sent = Deliver(ctx, std::move(req)); !sent) {
    log::Debug("同步门铃发送失败，等待周期补拉", {{"err", sent.error()}});
  }
}

Status Client::SyncAccountData(const Context& ctx) {
  (void)ctx;
  return Ok();
}

}  // namespace norvalet::session
