// The connection loop of WsConnection: its states, the steps between them and what each thread
// may assume.
//
// States (ConnState, reported on every change as a kState event; only kWaitingToReconnect is
// reported again when it repeats, with the next attempt's number):
//   kIdle                constructed, Start not called yet.
//   kConnecting          Run: choosing an endpoint (the selector's probe) and dialing (Dial).
//   kConnected           Run, after a successful handshake: Serve reads on the loop's thread and
//                        writes on a second one; Enqueue accepts frames only here.
//   kWaitingToReconnect  Run, after a failed dial or a lost link: sleeping the back-off
//                        (BackoffFor of the failure count) unless Wake ends it early.
//   kStopped             Run, once the context ended or the server refused the token; final.
//
// Transitions:
//   kIdle -> kConnecting                 Start (once; later calls do nothing).
//   kConnecting -> kConnected            Dial succeeded.
//   kConnecting -> kWaitingToReconnect   Dial failed (an error event; the count grows).
//   kConnecting -> kStopped              Dial refused with 401 (a kAuthFailed event), or Stop.
//   kConnected -> kConnecting            Serve ended with a normal close (the count resets).
//   kConnected -> kWaitingToReconnect    Serve ended otherwise: read failure, failed ping or
//                                        write (WritePump shuts the socket so the reader ends).
//   kWaitingToReconnect -> kConnecting   the back-off passed, or Wake (the count resets).
//   any -> kStopped                      Stop cancels the loop's context; Stop waits for it
//                                        unless called from the loop's own thread.
//
// Invariants:
//   - One loop thread per WsConnection; per link, one reader (the loop) and one writer, and the
//     writer is joined before the loop dials again.
//   - The outgoing queue outlives links: frames queued while connected and not yet written go
//     out after the next handshake. It refuses the newest frame when full.
//   - No frame from the server and no "connected" is ever dropped: while the event queue is
//     full the reader holds the next frame and reads nothing more (the loop waits for room
//     before it serves a new link), so the socket's flow control holds the server back. Other
//     state changes and errors never wait and may make way for later ones (conn_events.h).
//   - Only a normal close or a wake-up resets the failure count, so a server that accepts and
//     then breaks every link still sees the waits grow.
//   - A stop is bounded: the socket is closed under a close handshake or a write that does not
//     finish within kStopGrace.
//   - The event queue is closed exactly once, after kStopped was reported.
#include "core/transport/websocket.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/ssl/context.hpp>

#include "core/base/codec.h"
#include "core/endpoint/url.h"
#include "core/transport/health_probe.h"
#include "core/transport/https_client.h"
#include "core/transport/tls.h"
#include "core/transport/websocket_stream.h"

namespace norvalet::transport {
namespace {

constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseGoingAway = 1001;
// The server's close code for a client build it no longer accepts.
constexpr uint16_t kCloseUpgradeRequired = 4006;

constexpr std::string_view kWsPath = "/v1/ws";

// Cancels on every way out, so a finished dial releases its deadline at once.
struct CancelOnExit {
  CancelFunc cancel;
  ~CancelOnExit() { cancel(); }
};

}  // namespace

double Jitter(Random& random) {
  std::array<uint8_t, 8> b{};
  if (!random.Fill(b)) return 1.0;
  const uint64_t u = GetU64BE(b.data());
  return 0.8 + 0.4 * (static_cast<double>(u) / 0x1p64);
}

Clock::Duration BackoffFor(int n, Random& random) {
  const int e = std::min(n <= 0 ? 0 : n - 1, 16);
  const auto base =
      std::min<std::chrono::nanoseconds>(std::chrono::seconds(int64_t{1} << e), kMaxBackoff);
  const double jittered = static_cast<double>(base.count()) * Jitter(random);
  return Clock::Duration(static_cast<int64_t>(jittered));
}

std::optional<std::string> SelectorURLFor(std::string_view ws_url) {
  auto url = endpoint::ParseURL(ws_url);
  if (!url) return std::nullopt;
  // Rewritten on the text itself, so everything but the scheme and that one path stays as
  // the caller wrote it.
  std::string out = url->scheme == "wss" ? "https" : "http";
  const size_t colon = ws_url.find(':');
  if (url->scheme.empty() || colon == std::string_view::npos) {
    out += "://";
    out += ws_url;
  } else {
    out += ws_url.substr(colon);
  }
  if (url->path == kWsPath && !url->has_query && !url->has_fragment && out.ends_with(kWsPath)) {
    out.resize(out.size() - kWsPath.size());
  }
  return out;
}

std::string DialURLFor(std::string_view base_url) {
  auto url = endpoint::ParseURL(base_url);
  if (!url) return std::string(base_url);
  return fmt::format("wss://{}{}", url->host, kWsPath);
}

WsConnection::WsConnection(ConnConfig config, ConnOptions options)
    : cfg_(std::move(config)),
      events_(cfg_.EventBuffer > 0 ? static_cast<size_t>(cfg_.EventBuffer)
                                   : static_cast<size_t>(kDefaultEventBuffer)),
      outbox_(kOutboxCapacity, DropPolicy::kDropNewest),
      clock_(options.clock ? *options.clock : DefaultClock()),
      random_(options.random ? *options.random : DefaultRandom()),
      io_(options.io ? *options.io : DefaultIoThread()),
      tls_(std::move(options.tls)),
      write_timeout_(options.write_timeout) {
  if (auto text = SelectorURLFor(cfg_.URL)) {
    routes_ = std::make_unique<endpoint::Selector>(
        *text, endpoint::SelectorOptions{.clock = &clock_, .probe = HttpsHealthProbe()});
  }
}

WsConnection::~WsConnection() { Stop(); }

std::shared_ptr<WsConnection> NewConn(ConnConfig config, ConnOptions options) {
  return std::make_shared<WsConnection>(std::move(config), std::move(options));
}

void WsConnection::Start(const Context& ctx) {
  std::call_once(once_, [&] {
    auto [loop_ctx, cancel] = WithCancel(ctx);
    {
      std::lock_guard lock(mu_);
      cancel_ = cancel;
    }
    loop_ = std::jthread([this, loop_ctx = std::move(loop_ctx)] { Run(loop_ctx); });
  });
}

void WsConnection::Stop() {
  CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  if (!cancel) return;
  cancel();
  if (std::this_thread::get_id() == loop_thread_id_.load()) return;
  stopped_.Wait(Context::Background());
}

void WsConnection::Wake() { wake_.Notify(); }

ConnState WsConnection::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

Status WsConnection::Send(ByteView envelope) { return Enqueue(wire::SendFrame(envelope)); }
Status WsConnection::SendVoIP(ByteView envelope) { return Enqueue(wire::SendVoIPFrame(envelope)); }
Status WsConnection::Ack(int64_t env_id) { return Enqueue(wire::AckFrame(env_id)); }

Status WsConnection::Enqueue(Bytes frame) {
  if (State() != ConnState::kConnected) return Fail(kErrNotConnected);
  if (!outbox_.Offer(std::move(frame))) return Fail(kErrQueueFull);
  outbox_ready_.Notify();
  return Ok();
}

void WsConnection::Emit(const Context& ctx, ConnEvent event) {
  // A stop ends the wait; what it leaves undelivered has no reader that still needs it.
  if (MustDeliver(event)) {
    (void)events_.Push(std::move(event), ctx);
  } else {
    events_.Offer(std::move(event));
  }
}

void WsConnection::EmitError(std::string text, bool tls) {
  events_.Offer(ConnEvent{.Kind = ConnEventKind::kError, .Err = std::move(text), .TLS = tls});
}

void WsConnection::SetState(const Context& ctx, ConnState state, int attempt) {
  {
    std::lock_guard lock(mu_);
    if (state == state_ && state != ConnState::kWaitingToReconnect) return;
    state_ = state;
  }
  Emit(ctx, ConnEvent{.Kind = ConnEventKind::kState, .State = state, .Attempt = attempt});
}

void WsConnection::UpgradeRequired() const {
  if (cfg_.OnUpgradeRequired) cfg_.OnUpgradeRequired();
}

void WsConnection::Run(Context ctx) {
  loop_thread_id_.store(std::this_thread::get_id());
  int n = 0;
  while (!ctx.Done()) {
    SetState(ctx, ConnState::kConnecting, 0);
    auto stream = Dial(ctx);
    if (!stream) {
      if (stream.error().Is(kErrAuthRejected)) {
        Emit(ctx, ConnEvent{.Kind = ConnEventKind::kAuthFailed, .Err = stream.error().Text()});
        break;
      }
      EmitError(stream.error().Text(), IsTlsFailure(stream.error()));
      ++n;
    } else {
      // A wake-up is for a connection that is down; one left from before this handshake is
      // stale.
      wake_.TryTake();
      SetState(ctx, ConnState::kConnected, 0);
      const bool normal_close = Serve(ctx, *stream);
      (*stream)->Shutdown();
      if (ctx.Done()) break;
      if (normal_close) {
        n = 0;
        continue;
      }
      // Only a normal close or a wake-up resets the count: a server that accepts and then
      // breaks every connection still sees the waits grow.
      ++n;
    }
    SetState(ctx, ConnState::kWaitingToReconnect, n);
    const SleepResult slept = clock_.Sleep(ctx, BackoffFor(n, random_), &wake_);
    if (slept == SleepResult::kCanceled) break;
    if (slept == SleepResult::kWoken) n = 0;
  }
  SetState(ctx, ConnState::kStopped, 0);
  events_.Close();
  stopped_.Close();
}

Result<std::shared_ptr<WsStream>> WsConnection::Dial(const Context& ctx) {
  WsDialRequest req;
  req.headers = {
      {"X-NRVL-Platform", cfg_.Platform},
      {"X-NRVL-Build", cfg_.Build},
      {"Authorization", "Bearer " + cfg_.Token},
  };
  req.read_limit = kMaxInboundMessage;
  req.handshake_timeout = kHandshakeTimeout;
  req.url = cfg_.URL;

  std::string base;
  if (routes_) {
    ASSIGN_OR_RETURN(base, routes_->Select(ctx));
    if (routes_->candidates().size() > 1) req.url = DialURLFor(base);
  }
  auto tls = tls_.Get();
  if (!tls) return Fail(Wrap("建立长连接失败", tls.error()));

  auto [dial_ctx, cancel] = WithTimeout(ctx, kHandshakeTimeout);
  CancelOnExit on_exit{cancel};
  int status = 0;
  auto stream = WsStream::Dial(dial_ctx, io_, *tls, req, status);
  if (stream) return stream;

  const Error& err = stream.error();
  if (routes_ && !ctx.Done() && (status == 0 || status >= 500)) routes_->Failed(base);
  if (status == 401) {
    return Fail(Error::Make(fmt::format("{}（HTTP 401）: {}", kErrAuthRejected.text, err.Text()),
                            &kErrAuthRejected, {err}));
  }
  if (status == 426) UpgradeRequired();
  if (status != 0) return Fail(Wrap(fmt::format("建立长连接失败（HTTP {}）", status), err));
  return Fail(Wrap("建立长连接失败", err));
}

bool WsConnection::Serve(const Context& ctx, const std::shared_ptr<WsStream>& stream) {
  // A stop must not wait without bound for a server that never answers the close message,
  // nor for a write stuck on a full link: the socket is closed under both after the grace.
  DoneRegistration grace = ctx.OnDone([stream] { stream->ShutdownAfter(kStopGrace); });

  auto [writer_ctx, cancel_writer] = WithCancel(ctx);
  std::jthread writer([this, writer_ctx, stream] { WritePump(writer_ctx, *stream); });
  const bool normal_close = ReadPump(ctx, *stream);
  cancel_writer();
  writer.join();
  return normal_close;
}

bool WsConnection::ReadPump(const Context& ctx, WsStream& stream) {
  // Messages are parsed and queued on the socket's strand as they arrive. A frame that finds
  // the queue full is held here and reading pauses; this thread waits for room, queues the
  // frame and reads on. Meanwhile the unread data waits in the socket, whose flow control holds
  // the server back.
  std::optional<ConnEvent> held;
  auto on_message = [this, &held](const WsMessage& msg) -> bool {
    if (!msg.binary) return true;
    auto inbound = wire::ParseInbound(msg.data);
    if (!inbound) {
      EmitError(inbound.error().Text());
      return true;
    }
    if (inbound->Type == wire::kFramePong) return true;
    ConnEvent event{.Kind = ConnEventKind::kInbound, .Inbound = std::move(*inbound)};
    if (events_.TryPush(event)) return true;
    held = std::move(event);
    return false;
  };
  for (;;) {
    std::optional<Error> failure = stream.ReadMessages(on_message);
    if (!failure) {
      // A stop while waiting: the loop closes the socket and ends.
      if (!held || !events_.Push(std::move(*held), ctx)) return false;
      held.reset();
      continue;
    }
    const Error& err = *failure;
    if (const WsCloseInfo* close = err.Detail<WsCloseInfo>()) {
      if (close->code == kCloseNormal || close->code == kCloseGoingAway) return true;
      if (close->code == kCloseUpgradeRequired) UpgradeRequired();
    }
    EmitError(err.Text());
    return false;
  }
}

void WsConnection::WritePump(const Context& ctx, WsStream& stream) {
  // A writer that gives up leaves the reader blocked on a link that may be half open, where
  // no read ever fails; closing the socket ends the reader too, so the loop redials.
  auto fail = [&](std::string text) {
    EmitError(std::move(text));
    stream.Shutdown();
  };
  Clock::TimePoint next_tick = clock_.Now() + kPingInterval;
  for (;;) {
    if (ctx.Done()) {
      (void)stream.Close(kCloseNormal, kCloseWriteTimeout);
      return;
    }
    const Clock::TimePoint now = clock_.Now();
    if (now >= next_tick) {
      // A ticker that fell behind drops the ticks it missed.
      next_tick += kPingInterval * ((now - next_tick) / kPingInterval + 1);
      if (auto st = stream.Write(wire::PingFrame(), write_timeout_); !st) {
        fail("心跳发送失败: " + st.error().Text());
        return;
      }
      continue;
    }
    if (auto frame = outbox_.TryPop()) {
      // Frames that are already waiting go out in one run on the strand; a due ping or the
      // end of the context ends the run, and frames not yet taken stay queued.
      auto more = [&]() -> std::optional<Bytes> {
        if (ctx.Done() || clock_.Now() >= next_tick) return std::nullopt;
        return outbox_.TryPop();
      };
      if (auto st = stream.WriteEach(std::move(*frame), more, write_timeout_); !st) {
        fail(st.error().Text());
        return;
      }
      continue;
    }
    clock_.Sleep(ctx, next_tick - now, &outbox_ready_);
  }
}

}  // namespace norvalet::transport
