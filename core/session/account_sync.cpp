// Account sync as far as messaging drives it: the background round with its one-running,
// one-pending rule, the heartbeat, and the wake-up exchanged with the account's other devices.
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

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

void AccountSync::HandleSyncBump(const Context& ctx, const ID16& sender) {
  IdentityPtr id = core_.Identity();
  if (!id || sender != id->UserID) return;
  StartAccountSync(ctx);
}

void AccountSync::RingSyncBump(const Context& ctx) {
  if (!owner_.connection().Current()) return;
  IdentityPtr id = core_.Identity();
  if (!id) return;
  Result<VerifiedPeer> own = owner_.directory().RefreshPeer(ctx, id->UserID);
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
  req.payload.t = std::string(payload::kKindSyncBump);
  req.conv_id = e2ee::ConversationID(id->UserID, id->UserID);
  req.peer_user_id = id->UserID;
  req.devices = std::move(others);
  req.msg_class = wire::kClassTransient;
  if (Result<ID16> sent = owner_.sender().Deliver(ctx, std::move(req)); !sent) {
    log::Debug("同步门铃发送失败，等待周期补拉", {{"err", sent.error()}});
  }
}

Result<int64_t> AccountSync::SyncAccountData(const Context& ctx) {
  (void)ctx;
  return int64_t{0};
}

Result<store::AccountSettings> AccountSync::AccountSettings(const Context& ctx) {
  (void)ctx;
  return Fail(Error(ErrorKind{"账号设置尚未实现"}));
}

Status AccountSync::UpdateAccountSettings(const Context& ctx, const store::AccountSettings& change) {
  (void)ctx;
  (void)change;
  return Fail(Error(ErrorKind{"账号设置尚未实现"}));
}

}  // namespace norvalet::session
