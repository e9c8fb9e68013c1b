// The one long-lived WebSocket connection of a logged-in session. A WsConnection dials, serves and,
// after every failure, waits with exponential back-off and jitter and dials again, until it is
// stopped or the server refuses its token. Everything it sees is reported through one bounded
// event queue (conn_events.h) that never drops a frame: while it is full the reader stops
// reading, so the socket's flow control holds the server back; frames to send wait in an
// outgoing queue that
// belongs to the WsConnection, so a frame queued just before a link breaks goes out after the next
// handshake.
//
// Threads: the loop runs on a thread of its own and is also the reader of each connection; the
// writer of each connection runs on a second thread that ends before the loop dials again. The
// socket's operations all run on one strand of the transport's io_context.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/queue.h"
#include "core/base/random.h"
#include "core/base/sync.h"
#include "core/endpoint/selector.h"
#include "core/transport/asio_fwd.h"
#include "core/transport/conn_events.h"
#include "core/transport/io_thread.h"
#include "core/transport/tls.h"
#include "core/wire/frames.h"

namespace norvalet::transport {

class WsStream;

inline const ErrorKind kErrNotConnected{"transport: 连接尚未建立"};
inline const ErrorKind kErrQueueFull{"transport: 写队列已满"};
// In the chain of a dial error whose handshake the server refused with 401.
inline const ErrorKind kErrAuthRejected{"长连接鉴权被拒绝"};

inline constexpr int kDefaultEventBuffer = 256;
inline constexpr size_t kOutboxCapacity = 64;
// 512 KiB plus 16: a Deliver frame with the largest envelope fits.
inline constexpr size_t kMaxInboundMessage = 524'304;
inline constexpr std::chrono::seconds kHandshakeTimeout{15};
inline constexpr std::chrono::seconds kPingInterval{25};
inline constexpr std::chrono::seconds kWriteTimeout{10};
inline constexpr std::chrono::seconds kCloseWriteTimeout{1};
// How long a stopping connection waits for a server that does not answer its close message
// (or for a write still blocked on a full link) before the socket is closed under it. This
// bounds Stop.
inline constexpr std::chrono::seconds kStopGrace{2};
inline constexpr std::chrono::seconds kMaxBackoff{60};

struct ConnConfig {
  std::string Platform;                     // sent in X-NRVL-Platform: "windows" or "android"
  std::string Build;                        // sent in X-NRVL-Build
  std::string URL;                          // such as "wss://host/v1/ws"
  std::string Token;                        // bearer token, fixed for the life of the WsConnection
  int EventBuffer = 0;                      // capacity of the event queue; 0 or less means 256
  std::function<void()> OnUpgradeRequired;  // optional; called on the loop's thread
};

// What the WsConnection runs on. Everything is optional; the defaults are the production ones.
struct ConnOptions {
  // Back-off waits and the ping ticker. The system clock when null.
  Clock* clock = nullptr;
  // The jitter's source. The secure generator when null.
  Random* random = nullptr;
  // The io_context thread of the socket. DefaultIoThread() when null.
  IoThread* io = nullptr;
  // Trust anchors and TLS settings. NewClientTlsContext() when null.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Deadline of one frame or ping write; tests of a stalled link shorten it.
  std::chrono::nanoseconds write_timeout = kWriteTimeout;
};

// The wait before the next dial after n failures: 2^(n-1) s (1 s for n of 0 or less), at most
// 60 s, times Jitter, truncated to whole nanoseconds.
Clock::Duration BackoffFor(int n, Random& random);
// 0.8 + 0.4 × u / 2^64 for a big-endian 64-bit u drawn from random; 1.0 when it fails.
double Jitter(Random& random);

// The URL text the WsConnection's endpoint selector is made from: the scheme "wss" becomes "https"
// and any other "http", and a path of exactly "/v1/ws" without query or fragment is removed.
// nullopt when the URL does not parse.
std::optional<std::string> SelectorURLFor(std::string_view ws_url);
// The WebSocket URL of a base URL the selector chose among several: scheme "wss", path "/v1/ws".
std::string DialURLFor(std::string_view base_url);

class WsConnection {
 public:
  WsConnection(ConnConfig config, ConnOptions options);
  // Stops the loop and waits for it. Must not run on the loop's thread (from a callback).
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // The first call starts the loop under a child of ctx; later calls do nothing.
  void Start(const Context& ctx);
  // Cancels the loop and waits until it has ended: at most about kStopGrace while connected,
  // at once otherwise. Without a Start it returns at once. From the loop's own thread (a
  // callback) it only cancels.
  void Stop();
  // Ends the current back-off wait; while none runs, one wake-up stays pending (and is dropped
  // by the next successful handshake).
  void Wake();

  // For its single reader; closed after the last event, when the loop has ended.
  ConnEventQueue& Events() { return events_; }
  ConnState State() const;

  // Build the client frame and queue it without waiting: kErrNotConnected unless connected,
  // kErrQueueFull when 64 frames wait already. Success means only that the frame is queued.
  Status Send(ByteView envelope);
  Status SendVoIP(ByteView envelope);
  Status Ack(int64_t env_id);

 private:
  friend struct ConnTestPeer;

  void Run(Context ctx);
  Result<std::shared_ptr<WsStream>> Dial(const Context& ctx);
  bool Serve(const Context& ctx, const std::shared_ptr<WsStream>& stream);
  bool ReadPump(const Context& ctx, WsStream& stream);
  void WritePump(const Context& ctx, WsStream& stream);
  Status Enqueue(Bytes frame);
  // Reports an event: one that must be delivered waits for room in the queue (while ctx
  // lasts), any other is offered without waiting.
  void Emit(const Context& ctx, ConnEvent event);
  void EmitError(std::string text, bool tls = false);
  void SetState(const Context& ctx, ConnState state, int attempt);
  void UpgradeRequired() const;

  const ConnConfig cfg_;
  // Absent when the URL does not parse.
  std::unique_ptr<endpoint::Selector> routes_;
  ConnEventQueue events_;
  BoundedQueue<Bytes> outbox_;
  // Raised on every queued frame so a sleeping writer wakes for it.
  WakeSignal outbox_ready_;

  mutable std::mutex mu_;  // guards state_ and cancel_
  ConnState state_ = ConnState::kIdle;
  CancelFunc cancel_;

  DoneSignal stopped_;
  std::once_flag once_;
  WakeSignal wake_;

  Clock& clock_;
  Random& random_;
  IoThread& io_;
  LazyTlsContext tls_;
  const std::chrono::nanoseconds write_timeout_;

  std::atomic<std::thread::id> loop_thread_id_{};
  std::jthread loop_;
};

// Makes a WsConnection in kIdle; nothing is sent until Start.
std::shared_ptr<WsConnection> NewConn(ConnConfig config, ConnOptions options = {});

}  // namespace norvalet::transport
