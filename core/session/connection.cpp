// The connection of a logged-in session: one WebSocket connection with its event pump, the
// catch-up work of every connect, re-login after a refused token, and an ordered shutdown.
//
// States (under mu_):
// - stopped: conn_, conn_cancel_ and conn_context_ are all empty.
// - running: all three are set; the WsConnection runs its own loop (idle, connecting,
//   connected, waitingToReconnect, stopped: transport/websocket.h) and one pump task reads it.
// Transitions:
// - Connect: stopped -> running. Publishes the three fields together, starts the connection
//   and the pump (counted in pump_wg_). Running already: nothing.
// - Disconnect: running -> stopped. Takes the three fields together, cancels the connection's
//   context, stops the connection, ends the account-sync run and waits for pump_wg_.
// - Reauthenticate (on kAuthFailed, a task of its own, not counted, since it calls
//   Disconnect): logs in again until it works; a revoked device ends in Disconnect and
//   SessionRevoked; otherwise, while the same connection is still current, Disconnect and a
//   fresh Connect.
// Inside running, Pump turns each connection event into its effect in arrival order: a state
// becomes ConnStateChanged, and connected starts the catch-up (StartCatchUp), none of which the
// pump waits for; frames go to HandleFrames on the pump's own thread. The pump takes whatever
// has queued up (up to kPumpBatch events) at once: the acceptances among the frames between two
// other events are written in one batch, and so are the direct texts among their deliveries,
// each batch one commit shared with the core's other writers at that moment (group commit,
// store/commit_group.cpp); an envelope is acknowledged only after the commit that stored it.
// Invariants:
// - The three fields change together, under mu_; nothing else happens under it.
// - Every task counted in pump_wg_ ends once the connection's context ends, and none calls
//   Disconnect (which waits for them).
// - The pump is the only reader of the connection's event queue.
// What the pump assumes about its queue: the deliver frames of a batch are handled on the
// pump's thread, which looks up each sender's directory entry once for the batch (RefreshPeer,
// whose lock is held across the request, may hold the pump for as long as a fetch takes) and
// shares only the batch's cryptography with a few kept threads, waiting for all of it before it
// applies anything (receive.h, envelope_opener.h). Meanwhile the connection queues what arrives; once its
// queue is full it stops reading (the socket holds the server back) and never drops a frame or
// "connected", so everything the server sent on this link reaches the pump in order. Only
// other state changes and transport errors may make way for later ones. An envelope is still
// acknowledged only once it is applied or refused for good (receive.cpp), so one left
// unfinished by a stop is redelivered after the next connect; a repeat is stored once, by
// message ID, and raises no second event; an envelope ID stays valid across this device's
// connections, so an acknowledgement sent on a newer connection (AckTo takes the current one)
// still counts.
#include "core/session/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/account.h"
#include "core/session/account_sync.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/log_ids.h"
#include "core/session/moments.h"
#include "core/session/prekeys.h"
#include "core/session/profiles.h"
#include "core/session/receive.h"
#include "core/session/send.h"
#include "core/session/staged.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// Events the pump takes at once: enough to share a commit among a burst's frames, few enough
// that their envelopes stay a small part of memory.
constexpr size_t kPumpBatch = 64;

}  // namespace

Result<std::string> WebsocketURL(std::string_view base) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (base.starts_with(kHttps)) {
    return fmt::format("wss://{}/v1/ws", base.substr(kHttps.size()));
  }
  if (base.starts_with(kHttp)) {
    return fmt::format("ws://{}/v1/ws", base.substr(kHttp.size()));
  }
  return Fail(Error(fmt::format("session: 无法从 {} 推出 WebSocket 地址", Quote(base))));
}

ServerConnection::ServerConnection(SessionCore& core, Client& owner, transport::ConnOptions options)
    : core_(core), owner_(owner), conn_options_(std::move(options)) {}

void ServerConnection::GoCounted(std::function<void()> fn) {
  pump_wg_.Add(1);
  owner_.Go([this, fn = std::move(fn)]() mutable {
    {
      std::function<void()> run = std::move(fn);
      run();
    }
    pump_wg_.Done();
  });
}

// The work that every transition to connected starts; none of it is waited for.
void ServerConnection::StartCatchUp(const Context& ctx) {
  Client& c = owner_;
  c.profiles().StartProfileAssetSync(ctx);
  c.attachments().ResetThumbnailFailures();
  c.attachments().StartAttachmentTiering(ctx);
  c.Go([&c] { c.attachments().DrainAttachmentViewSync(); });
  c.Go([&c, ctx] {
    if (auto st = c.attachments().RequestAttachmentViewSnapshot(ctx); !st) {
      log::Debug("请求附件查看状态回补失败", {{"err", st.error()}});
    }
  });
  c.account_sync().StartAccountSync(ctx);
  c.moments().Wake();
  // The staged texts go after the outbox flush, not beside it: a staged text gets its outbox
  // entry while it is transmitted, and a flush reading the outbox at that moment would send the
  // same envelope a second time.
  c.Go([&c, ctx] {
    if (auto st = c.sender().FlushOutbox(ctx); !st)
      log::Warn("补发发件箱失败", {{"err", st.error()}});
    c.staged().TransmitPendingStaged(ctx);
  });
}

Status ServerConnection::Connect(const Context& ctx) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  std::unique_lock lock(mu_);
  if (conn_) return Ok();
  ASSIGN_OR_RETURN(std::string url,
                   WebsocketURL(core_.api() ? core_.api()->BaseURL() : std::string()));
  transport::ConnConfig config{
      .Platform = std::string(core_.api()->ClientPlatform()),
      .Build = core_.api()->ClientBuild(),
      .URL = url,
      .Token = core_.api()->CurrentToken(),
      .EventBuffer = 0,
      .OnUpgradeRequired = [this] { owner_.NoteUpgradeRequired(); },
  };
  std::shared_ptr<transport::WsConnection> conn =
      transport::NewConn(std::move(config), conn_options_);
  auto [conn_ctx, cancel] = WithCancel(WithoutCancel(ctx));
  conn_ = conn;
  conn_cancel_ = cancel;
  conn_context_ = conn_ctx;
  lock.unlock();

  conn->Start(conn_ctx);
  GoCounted([this, conn_ctx, conn, cancel] {
    // A connection that re-authentication made while the Client was going away must still
    // end with it, or the destructor would wait for this pump for ever.
    DoneRegistration with_life = owner_.life().OnDone(cancel);
    Pump(conn_ctx, conn);
  });
  log::Info("长连接已启动", {{"url", url}, {"deviceID", ShortId(id->DeviceID)}});
  return Ok();
}

void ServerConnection::Disconnect() {
  std::shared_ptr<transport::WsConnection> conn;
  CancelFunc cancel;
  {
    std::unique_lock lock(mu_);
    conn = std::move(conn_);
    conn_.reset();
    cancel = std::move(conn_cancel_);
    conn_cancel_ = nullptr;
    conn_context_.reset();
  }
  if (cancel) cancel();
  if (conn) conn->Stop();
  owner_.account_sync().StopAccountSync();
  pump_wg_.Wait();
}

void ServerConnection::WakeConnection() {
  if (std::shared_ptr<transport::WsConnection> conn = Current()) conn->Wake();
}

std::shared_ptr<transport::WsConnection> ServerConnection::Current() const {
  std::shared_lock lock(mu_);
  return conn_;
}

std::optional<Context> ServerConnection::CurrentContext() const {
  std::shared_lock lock(mu_);
  return conn_context_;
}

void ServerConnection::Pump(const Context& conn_ctx,
                            std::shared_ptr<transport::WsConnection> conn) {
  auto [ctx, cancel] = WithCancel(conn_ctx);
  GoCounted([this, ctx] { owner_.moments().MomentsUpdateLoop(ctx); });
  GoCounted([this, ctx] { owner_.account_sync().AccountSyncHeartbeat(ctx); });
  GoCounted([this, ctx] { owner_.prekeys().PrekeyRotationLoop(ctx); });

  // The queue closes once the connection's loop has ended; until then every event is read.
  // What has arrived meanwhile is taken along, so frames that came together share a commit.
  std::vector<const wire::Inbound*> frames;
  // Whether the last failure was the server's TLS handshake or certificate: the next wait says so.
  bool tls_failed = false;
  while (std::optional<transport::ConnEvent> first = conn->Events().Pop(Context::Background())) {
    std::vector<transport::ConnEvent> events;
    events.push_back(std::move(*first));
    while (events.size() < kPumpBatch) {
      std::optional<transport::ConnEvent> more = conn->Events().TryPop();
      if (!more) break;
      events.push_back(std::move(*more));
    }
    frames.clear();
    for (transport::ConnEvent& event : events) {
      if (event.Kind == transport::ConnEventKind::kInbound) {
        if (event.Inbound) frames.push_back(&*event.Inbound);
        continue;
      }
      // Every other event waits until the frames before it are handled.
      HandleFrames(ctx, frames);
      frames.clear();
      switch (event.Kind) {
        case transport::ConnEventKind::kState:
          core_.PostEvent(ConnStateChanged{
              .state = event.State,
              .attempt = event.Attempt,
              .tls_failed =
                  event.State == transport::ConnState::kWaitingToReconnect && tls_failed});
          if (event.State == transport::ConnState::kConnected) {
            tls_failed = false;
            StartCatchUp(ctx);
          }
          break;
        case transport::ConnEventKind::kError:
          log::Debug("传输层错误", {{"err", event.Err}});
          tls_failed = event.TLS;
          break;
        case transport::ConnEventKind::kAuthFailed:
          owner_.Go([this, conn] { Reauthenticate(conn); });
          break;
        case transport::ConnEventKind::kInbound:
          break;
      }
    }
    HandleFrames(ctx, frames);
  }
  cancel();
  owner_.account_sync().WaitAccountSync();
}

void ServerConnection::HandleInbound(const Context& ctx, const wire::Inbound& frame) {
  const wire::Inbound* one = &frame;
  HandleFrames(ctx, std::span(&one, 1));
}

void ServerConnection::HandleFrames(const Context& ctx,
                                    std::span<const wire::Inbound* const> frames) {
  std::vector<const wire::Inbound*> accepted;
  std::vector<Receiver::Delivery> delivered;
  // The acceptances first: each only says that a text of this device is stored on the server,
  // which nothing else in the batch depends on, and moving them ahead never lets a later frame
  // overtake one.
  auto flush = [&] {
    if (!accepted.empty()) HandleAccepted(ctx, accepted);
    if (!delivered.empty()) owner_.receiver().ReceiveEnvelopes(ctx, delivered);
    accepted.clear();
    delivered.clear();
  };
  for (const wire::Inbound* frame : frames) {
    switch (frame->Type) {
      case wire::kFrameDeliver:
        delivered.push_back(Receiver::Delivery{frame->EnvID, frame->Envelope});
        continue;
      case wire::kFrameAccepted:
        accepted.push_back(frame);
        continue;
      default:
        break;
    }
    flush();
    switch (frame->Type) {
      case wire::kFrameMissingDevices:
        owner_.sender().late_deliveries().OnMissingDevices(frame->MessageID, frame->Missing);
        break;
      case wire::kFrameError:
        core_.PostEvent(ErrorNotice{fmt::format("服务端错误 {}: {}", frame->Code, frame->Message)});
        break;
      case wire::kFrameBacklog:
        log::Info("服务端提示有积压", {{"pending", frame->Pending}});
        break;
      case wire::kFrameMomentsChanged:
        owner_.moments().Wake();
        break;
      default:
        break;
    }
  }
  flush();
}

void ServerConnection::HandleAccepted(const Context& ctx,
                                      std::span<const wire::Inbound* const> frames) {
  IdentityPtr id = core_.Identity();
  // An acceptance names its message by ID alone. Only an outgoing row of this device may take
  // it, so that no frame rewrites the state or envelope ID of a received message.
  std::vector<bool> foreign(frames.size(), false);
  // One commit for the three writes of every acceptance that came together: one arrives for
  // every text sent, and under a burst the pump's commits bound the rate at which it works
  // through them. The rows are looked up inside the batch, on its connection: read from the
  // reader pool they would queue one by one behind the reads of the texts being sent, which
  // hold up this pump, and the deliveries behind it, far longer than the writes.
  const Status batch = core_.store().WriteBatch(ctx, [&] {
    for (size_t i = 0; i < frames.size(); ++i) {
      const ID16& msg_id = frames[i]->MessageID;
      if (auto row = core_.store().messages().Message(ctx, msg_id); !row) {
        log::Warn("标记已发送失败", {{"err", row.error()}});
      } else if (row->has_value()) {
        const store::Message& m = **row;
        foreign[i] = !id || !m.outgoing || m.sender_device_id != id->DeviceID;
        if (foreign[i]) log::Warn("忽略不属于本机发出消息的确认", {{"msgID", ShortId(msg_id)}});
      }
      if (!foreign[i]) {
        if (auto st = core_.store().messages().MarkMessageSent(ctx, msg_id, frames[i]->EnvID);
            !st) {
          log::Warn("标记已发送失败", {{"err", st.error()}});
        }
      }
      if (auto st = core_.store().outbox().RemoveOutbox(ctx, msg_id); !st) {
        log::Warn("移出发件箱失败", {{"err", st.error()}});
      }
      if (auto st = core_.store().outbox().RemoveControlOutbox(ctx, msg_id); !st) {
        log::Warn("移出控制队列失败", {{"err", st.error()}});
      }
    }
  });
  if (!batch) log::Warn("标记已发送失败", {{"err", batch.error()}});
  for (size_t i = 0; i < frames.size(); ++i) {
    if (foreign[i]) continue;
    const ID16& msg_id = frames[i]->MessageID;
    core_.NotifyChanged("message");
    core_.PostEvent(MessageAccepted{.msg_id = msg_id, .env_id = frames[i]->EnvID});
    // Its queue entry is gone, so a late envelope may take its place.
    owner_.sender().late_deliveries().OnAccepted(ctx, msg_id);
  }
}

void ServerConnection::Reauthenticate(std::shared_ptr<transport::WsConnection> conn) {
  Context ctx = Context::Background();
  {
    std::unique_lock lock(mu_);
    if (conn_ != conn || !conn_context_) return;
    ctx = *conn_context_;
  }
  for (int attempt = 1;; ++attempt) {
    Status st = owner_.account().Login(ctx);
    if (st) break;
    if (transport::IsDeviceRevoked(st.error())) {
      log::Warn("本机已在其它设备上被撤销，停止长连接");
      Disconnect();
      core_.PostEvent(SessionRevoked{});
      return;
    }
    log::Debug("长连接鉴权失效后重新登录失败，稍后重试",
               {{"attempt", attempt}, {"err", st.error()}});
    const std::chrono::seconds wait(2 * std::min(attempt, 15));
    if (core_.clock().Sleep(ctx, wait) == SleepResult::kCanceled) return;
  }
  {
    std::shared_lock lock(mu_);
    if (conn_ != conn) return;
  }
  // The new connection must not end with the old one's context, which Disconnect ends.
  Context fresh = WithoutCancel(ctx);
  Disconnect();
  if (owner_.life().Done()) return;
  if (auto st = Connect(fresh); !st) {
    log::Warn("重新登录后重建长连接失败", {{"err", st.error()}});
  }
}

}  // namespace norvalet::session
