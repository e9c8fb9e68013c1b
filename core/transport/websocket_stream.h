// One client WebSocket over TLS (or, for loopback development servers only, plain TCP) on the
// transport's io_context, with blocking operations over Beast's asynchronous ones. Every
// operation of a stream runs on one strand. One reader and one writer may block at the same
// time (ReadMessages on one thread, the writes and Close on another); Shutdown may be called
// from anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/transport/asio_fwd.h"
#include "core/transport/io_thread.h"

namespace norvalet::transport {

// A read that ended with the peer's close frame; the frame's code is in WsCloseInfo.
inline const ErrorKind kErrWsClosed{"transport: 长连接已被对端关闭"};
inline const ErrorKind kErrWsWriteTimeout{"transport: 写入长连接超时"};
inline const ErrorKind kErrWsReadFailed{"transport: 读取长连接失败"};
inline const ErrorKind kErrWsWriteFailed{"transport: 写入长连接失败"};
// The server answered the upgrade with something other than 101 Switching Protocols.
inline const ErrorKind kErrWsHandshakeDeclined{"transport: 服务端拒绝了 WebSocket 握手"};
inline const ErrorKind kErrWsHandshake{"transport: WebSocket 握手失败"};
inline const ErrorKind kErrWsBadURL{"transport: 长连接地址必须为带主机的 ws 或 wss 地址"};
// A handshake header whose name or value could end the header early and smuggle in others.
inline const ErrorKind kErrWsBadHeader{"transport: 握手头部含非法字符"};

// Detail of a kErrWsClosed error.
struct WsCloseInfo {
  uint16_t code = 0;
  std::string reason;
};

struct WsDialRequest {
  std::string url;  // "wss://…" or, to a loopback host only, "ws://…"
  std::vector<std::pair<std::string, std::string>> headers;
  size_t read_limit = 0;  // largest incoming message; 0 leaves Beast's default
  // Bounds the closing handshake as well; the dial itself is bounded by the Context.
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(15);
};

// A message as read.
struct WsMessage {
  ByteView data;
  bool binary = false;
};

class WsStream {
 public:
  virtual ~WsStream() = default;

  // Resolves, connects, runs TLS with SNI and host-name verification, then the upgrade with
  // the request's headers; no proxy, no compression, no subprotocol. status is set to the HTTP
  // status of the upgrade reply when one arrived, else 0. When ctx ends, the dial fails with
  // its error inside. Must not be called on the io thread.
  static Result<std::shared_ptr<WsStream>> Dial(const Context& ctx, IoThread& io,
                                                std::shared_ptr<boost::asio::ssl::context> tls,
                                                const WsDialRequest& req, int& status);

  // Reads messages until a read fails and returns that failure; on_message runs on the strand
  // for each message in turn, and its data is valid only during the call. When on_message
  // answers false, reading pauses after that message and the call returns nullopt; the next
  // call goes on with the next message. A close frame from the peer fails with kErrWsClosed
  // carrying WsCloseInfo; a message over the read limit, a broken link or Shutdown fail as well.
  virtual std::optional<Error> ReadMessages(
      const std::function<bool(const WsMessage&)>& on_message) = 0;
  // Writes one binary message. When timeout passes first the socket is closed: a stream whose
  // write was cut off midway cannot be used again.
  virtual Status Write(ByteView message, std::chrono::nanoseconds timeout) = 0;
  // Writes first, then every message next gives until it gives none, each as one binary
  // message under its own timeout, without a hop back to the caller in between. next runs on
  // the strand and must not block. On failure the message being written is lost.
  virtual Status WriteEach(Bytes first, const std::function<std::optional<Bytes>()>& next,
                           std::chrono::nanoseconds timeout) = 0;
  // Sends a close frame with code and an empty reason and waits for the peer's answer, at
  // most timeout, after which the socket is closed.
  virtual Status Close(uint16_t code, std::chrono::nanoseconds timeout) = 0;
  // Closes the socket: every pending and later operation fails. Idempotent, any thread.
  virtual void Shutdown() = 0;
  // Shutdown once d has passed, unless the socket was closed before.
  virtual void ShutdownAfter(std::chrono::nanoseconds d) = 0;
};

}  // namespace norvalet::transport
