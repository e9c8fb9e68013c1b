// The WebSocket relay: one session per connection, a mailbox per device, envelope IDs,
// acceptance notices to the sender and redelivery on every new connection until acknowledged.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

#include "core/base/codec.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"
#include "testing/server/delivery_plan.h"
#include "testing/server/server_impl.h"

namespace norvalet::testserver {
namespace {

namespace websocket = beast::websocket;

// A client Deliver frame carries at most the largest envelope; leave room for a peer that
// sends a little more so the server answers it with an Error frame instead of closing.
constexpr size_t kReadLimit = 1 << 20;

// These codes travel inside Error frames. They are not WebSocket close codes, and the connection
// stays open after either of them.
constexpr uint16_t kCodeBadFrame = 400;
constexpr uint16_t kCodeWrongSender = 403;

Bytes TypeOnly(uint8_t type) { return Bytes{type}; }

}  // namespace

// Layout: the type at byte 0, the envelope ID big-endian in bytes 1 to 8, the envelope from byte
// 9. An env_id of 258 ends in the bytes 01 02.
Bytes DeliverFrame(int64_t env_id, ByteView envelope) {
  Bytes out(9);
  out[0] = wire::kFrameDeliver;
  PutU64BE(out.data() + 1, static_cast<uint64_t>(env_id));
  Append(out, envelope);
  return out;
}

// 1 type byte, 16 bytes of message ID and 8 bytes of envelope ID make the 25, so the envelope ID
// starts at 17.
Bytes AcceptedFrame(const ID16& message_id, int64_t env_id) {
  Bytes out(25);
  out[0] = wire::kFrameAccepted;
  std::copy(message_id.begin(), message_id.end(), out.begin() + 1);
  PutU64BE(out.data() + 17, static_cast<uint64_t>(env_id));
  return out;
}

// The text follows the two code bytes without a length or terminator; it runs to the end of the
// frame.
Bytes ErrorFrame(uint16_t code, std::string_view message) {
  Bytes out(3);
  out[0] = wire::kFrameError;
  PutU16BE(out.data() + 1, code);
  Append(out, AsBytes(message));
  return out;
}

Bytes BacklogFrame(int64_t pending) {
  Bytes out(9);
  out[0] = wire::kFrameBacklog;
  PutU64BE(out.data() + 1, static_cast<uint64_t>(pending));
  return out;
}

Bytes PongFrame() { return TypeOnly(wire::kFramePong); }
Bytes MomentsChangedFrame() { return TypeOnly(wire::kFrameMomentsChanged); }

// One connection, driven by two coroutines: Reader handles incoming frames, and Writer alone
// writes, because a Beast stream allows only one write at a time. Everything to be sent goes
// through out_. The fields have no lock, so the methods must be called on the server thread.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(TestServer::Impl& server, TlsStream stream, Principal who)
      : server_(server),
        ws_(std::move(stream)),
        who_(who),
        signal_(ws_.get_executor(), asio::steady_timer::time_point::max()) {}

  websocket::stream<TlsStream>& ws() { return ws_; }
  const Principal& who() const { return who_; }

  void Push(Bytes frame) {
    // Frames for a closing or dead session are dropped silently. A Deliver frame lost this way is
    // still in the device's mailbox and goes out again on the next connection.
    if (done_ || close_queued_) return;
    out_.push_back(Outgoing{std::move(frame), std::nullopt});
    signal_.cancel();
  }

  void QueueClose(uint16_t code) {
    if (done_ || close_queued_) return;
    close_queued_ = true;
    // The close waits its turn in the queue, so frames pushed earlier are written before it, while
    // Push refuses later ones.
    out_.push_back(Outgoing{{}, code});
    signal_.cancel();
  }

  // Ends the connection at once, without a close frame.
  void Kill() {
    // Set before the wake-ups, since both loops test it when they resume. Closing the socket fails
    // a read or write in progress, and the cancel releases a Writer waiting for work.
    done_ = true;
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    signal_.cancel();
  }

  asio::awaitable<void> Writer() {
    // Writer runs detached and may outlive ServeWebSocket, so it holds its own reference to the
    // session.
    auto self = shared_from_this();
    while (!done_) {
      while (!out_.empty() && !done_) {
        // Moved out of the queue first: the write needs its buffer to stay put while Push may
        // append to out_.
        Outgoing next = std::move(out_.front());
        out_.pop_front();
        if (next.close_code) {
          co_await ws_.async_close(websocket::close_reason(*next.close_code), kTuple);
          co_return;
        }
        auto [ec, n] = co_await ws_.async_write(asio::buffer(next.frame), kTuple);
        if (ec) {
          Kill();
          co_return;
        }
      }
      if (done_) break;
      // The timer never fires by itself; only a cancel ends the wait. Nothing suspends between
      // finding the queue empty and starting to wait, so a Push on the server thread cannot be
      // missed.
      signal_.expires_at(asio::steady_timer::time_point::max());
      co_await signal_.async_wait(kTuple);
    }
  }

  asio::awaitable<void> Reader() {
    beast::flat_buffer buffer;
    // While ws_stalled_ is set no new read starts and the client's frames stay unread. The flag is
    // tested again after each wake-up.
    while (!done_) {
      while (server_.ws_stalled_ && !done_) co_await server_.ws_unstall_.async_wait(kTuple);
      if (done_) break;
      auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
      if (ec) break;
      // Text messages are skipped without an answer or a log entry. Binary ones are logged before
      // Handle sees them, so malformed frames appear in the log as well.
      if (ws_.got_binary()) {
        auto data = buffer.data();
        Bytes frame(static_cast<const uint8_t*>(data.data()),
                    static_cast<const uint8_t*>(data.data()) + data.size());
        server_.LogFrame(who_, frame);
        Handle(frame);
      }
      // async_read appends to the buffer, so without this the next frame would start with the
      // bytes of this one.
      buffer.consume(buffer.size());
    }
    // Also wakes Writer, which would otherwise wait on with no one left to stop it.
    Kill();
  }

 private:
  struct Outgoing {
    Bytes frame;
    // When set, the entry is a close request and frame is unused.
    std::optional<uint16_t> close_code;
  };

  void Handle(ByteView frame) {
    if (frame.empty()) {
      Push(ErrorFrame(kCodeBadFrame, "空帧"));
      return;
    }
    switch (frame[0]) {
      // Both send types take the same path. The type byte is cut off here, so recipients get the
      // envelope in a Deliver frame either way.
      case wire::kFrameSend:
      case wire::kFrameSendVoIP:
        HandleSend(frame.subspan(1));
        return;
      case wire::kFrameAck:
        if (frame.size() != 9) {
          Push(ErrorFrame(kCodeBadFrame, "Ack 帧长度错误"));
          return;
        }
        HandleAck(static_cast<int64_t>(GetU64BE(frame.data() + 1)));
        return;
      case wire::kFramePing:
        if (frame.size() != 1) {
          Push(ErrorFrame(kCodeBadFrame, "Ping 帧不应有载荷"));
          return;
        }
        Push(PongFrame());
        return;
      default:
        Push(ErrorFrame(kCodeBadFrame, fmt_unknown(frame[0])));
    }
  }

  static std::string fmt_unknown(uint8_t type) {
    return "未知帧类型 0x" + HexEncode(ByteView(&type, 1));
  }

  // Checks the envelope, files it in the mailboxes under the lock, then answers the sender and
  // writes to connected devices. Filing comes first so that an Ack finds its entry and an offline
  // device gets the envelope when it connects.
  void HandleSend(ByteView bytes) {
    auto env = wire::ParseEnvelope(bytes);
    if (!env) {
      Push(ErrorFrame(kCodeBadFrame, env.error().Text()));
      return;
    }
    auto header = wire::ParseHeader(env->Hdr);
    if (!header) {
      Push(ErrorFrame(kCodeBadFrame, header.error().Text()));
      return;
    }
    // Both IDs must match the principal of this connection; otherwise a client could send in the
    // name of another user or device.
    if (header->SenderUserID != who_.user || header->SenderDeviceID != who_.device) {
      Push(ErrorFrame(kCodeWrongSender, "信封发送者与连接身份不符"));
      return;
    }
    Bytes envelope(bytes.begin(), bytes.end());
    std::vector<ID16> wrapped;
    wrapped.reserve(env->Wraps.size());
    for (const wire::Wrap& wrap : env->Wraps) wrapped.push_back(wrap.DeviceID);
    DeliveryPlan plan;
    int64_t env_id;
    {
      State& st = server_.state_;
      // Held only for this block, because DeliverNew below takes the same mutex itself.
      std::lock_guard lock(st.mu);
      SentMessage& sent = st.RememberSent(who_.user, header->MessageID);
      env_id = sent.env_id;
      plan = PlanDelivery(st, who_, wrapped, sent.filed);
      for (const ID16& target : plan.file_to) {
        st.mailboxes[target].push_back(MailboxEntry{env_id, envelope, 0});
        // Recorded with the message so that a later plan for the same SentMessage is told which
        // devices have it on file.
        sent.filed.insert(target);
      }
    }
    // The report comes first, so the sender still knows the message when its acceptance follows.
    if (!plan.missing.empty() && server_.report_missing_devices_.load()) {
      Push(wire::MissingDevicesFrame(header->MessageID, env_id, plan.missing));
    }
    // Sent even when no device is filed for, so the sender gets an answer for each valid envelope.
    Push(AcceptedFrame(header->MessageID, env_id));
    for (const ID16& target : plan.file_to) server_.DeliverNew(target, env_id, envelope);
  }

  // Removes the envelope from the mailbox of this connection's own device only. An unknown or
  // repeated ID changes nothing and gets no reply.
  void HandleAck(int64_t env_id) {
    State& st = server_.state_;
    std::lock_guard lock(st.mu);
    auto it = st.mailboxes.find(who_.device);
    if (it == st.mailboxes.end()) return;
    std::erase_if(it->second, [env_id](const MailboxEntry& e) { return e.env_id == env_id; });
  }

  TestServer::Impl& server_;
  websocket::stream<TlsStream> ws_;
  Principal who_;
  // Serves as a wake-up signal for Writer: it is set to the far end of time and cancelled whenever
  // there is something to do.
  asio::steady_timer signal_;
  std::deque<Outgoing> out_;
  bool done_ = false;
  bool close_queued_ = false;
};

asio::awaitable<void> TestServer::Impl::ServeWebSocket(TlsStream stream, HttpRequest request,
                                                       Principal who) {
  auto session = std::make_shared<WsSession>(*this, std::move(stream), who);
  auto& ws = session->ws();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(15);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "norvalet-testserver"); }));
  ws.read_message_max(kReadLimit);
  ws.binary(true);
  uint64_t conn_id = next_conn_id_++;
  // Registered before the handshake, so a connection that is not in sessions_ yet can be ended
  // too. The closure owns a reference to the session; Forget drops it on each way out of this
  // function.
  closers_[conn_id] = [session] { session->Kill(); };
  struct Forget {
    std::map<uint64_t, std::function<void()>>& closers;
    uint64_t id;
    ~Forget() { closers.erase(id); }
  } forget{closers_, conn_id};
  auto [ec] = co_await ws.async_accept(request, kTuple);
  // The server may have begun to stop while the handshake was suspended.
  if (ec || stopping_) co_return;
  // Queues the backlog before Writer starts, and Writer starts only after the handshake, since no
  // frame may be written earlier.
  AddSession(session);
  asio::co_spawn(io_, session->Writer(), asio::detached);
  co_await session->Reader();
  RemoveSession(session);
}

// Queues what the device has not acknowledged, then registers the session. With envelopes 7 and 9
// in the mailbox the client gets Backlog(2), Deliver 7, Deliver 9; an empty mailbox sends no
// Backlog frame. Nothing here suspends, so a new envelope cannot get in ahead of the old ones on
// the server thread.
void TestServer::Impl::AddSession(const std::shared_ptr<WsSession>& session) {
  const ID16& device = session->who().device;
  std::vector<MailboxEntry> pending;
  {
    std::lock_guard lock(state_.mu);
    auto it = state_.mailboxes.find(device);
    if (it != state_.mailboxes.end()) {
      for (MailboxEntry& e : it->second) {
        e.deliveries += 1;
        pending.push_back(e);
      }
    }
  }
  if (!pending.empty()) session->Push(BacklogFrame(static_cast<int64_t>(pending.size())));
  for (const MailboxEntry& e : pending) session->Push(DeliverFrame(e.env_id, e.envelope));
  sessions_.emplace(device, session);
  // live_ repeats the keys of sessions_ under a mutex of its own, so Online and threads waiting on
  // live_cv_ need not touch sessions_, which has no lock.
  std::lock_guard lock(live_mu_);
  live_.insert(device);
  live_cv_.notify_all();
}

void TestServer::Impl::RemoveSession(const std::shared_ptr<WsSession>& session) {
  const ID16& device = session->who().device;
  auto range = sessions_.equal_range(device);
  for (auto it = range.first; it != range.second; ++it) {
    // A device may hold several connections, so the match is on the session itself. Erasing live_
    // by iterator takes out one entry, and the device stays online while another connection
    // remains.
    if (it->second == session) {
      sessions_.erase(it);
      std::lock_guard lock(live_mu_);
      if (auto live = live_.find(device); live != live_.end()) live_.erase(live);
      live_cv_.notify_all();
      break;
    }
  }
}

namespace {

// Applies fn to the sessions of one device, or to all of them for nullopt, and returns how many
// matched. The list is copied first, so fn may end a session without disturbing the iteration.
template <class Fn>
size_t ForSessions(std::multimap<ID16, std::shared_ptr<WsSession>>& sessions,
                   const std::optional<ID16>& device, Fn fn) {
  std::vector<std::shared_ptr<WsSession>> hit;
  if (device) {
    auto range = sessions.equal_range(*device);
    for (auto it = range.first; it != range.second; ++it) hit.push_back(it->second);
  } else {
    for (auto& [d, s] : sessions) hit.push_back(s);
  }
  for (auto& s : hit) fn(*s);
  return hit.size();
}

}  // namespace

// The count includes sessions whose Push dropped the frame because they were already closing.
size_t TestServer::Impl::PushFrame(const std::optional<ID16>& device, const Bytes& frame) {
  return ForSessions(sessions_, device, [&](WsSession& s) { s.Push(frame); });
}

size_t TestServer::Impl::CloseSessions(const std::optional<ID16>& device, uint16_t code) {
  return ForSessions(sessions_, device, [&](WsSession& s) { s.QueueClose(code); });
}

size_t TestServer::Impl::DropSessions(const std::optional<ID16>& device) {
  return ForSessions(sessions_, device, [](WsSession& s) { s.Kill(); });
}

// Pushes to the connections open now and counts one delivery for each: two connections add 2. With
// none, the entry stays untouched until AddSession sends it.
void TestServer::Impl::DeliverNew(const ID16& device, int64_t env_id, const Bytes& envelope) {
  size_t n = PushFrame(device, DeliverFrame(env_id, envelope));
  if (n == 0) return;
  std::lock_guard lock(state_.mu);
  auto it = state_.mailboxes.find(device);
  // The mutex was free between filing and this point, so the mailbox may be gone by now.
  if (it == state_.mailboxes.end()) return;
  for (MailboxEntry& e : it->second) {
    if (e.env_id == env_id) e.deliveries += static_cast<int>(n);
  }
}

void TestServer::Impl::LogFrame(const Principal& who, ByteView bytes) {
  std::lock_guard lock(log_mu_);
  frames_.push_back(LoggedFrame{who.user, who.device, Bytes(bytes.begin(), bytes.end())});
  log_cv_.notify_all();
}

bool TestServer::Impl::Online(const ID16& device) const {
  std::lock_guard lock(live_mu_);
  return live_.contains(device);
}

}  // namespace norvalet::testserver
