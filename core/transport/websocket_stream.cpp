/*
 * Turns Beast's asynchronous WebSocket operations into calls that block until they finish or fail.
 * Dial checks the request, picks a TLS or a plain instantiation of one stream template, and
 * Connect then resolves, connects, shakes hands and upgrades as separately awaited steps. Reads
 * wait on one waiter, writes and closes on another, so a blocked reader does not hold up a writer.
 * Write deadlines, Shutdown and the end of the dial's context all lead to CloseNow on the strand,
 * which closes the socket and so makes pending operations complete with an error.
 */
#include "core/transport/websocket_stream.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <type_traits>

#include "core/base/text.h"
#include "core/endpoint/url.h"
#include "core/transport/https_client.h"
#include "core/transport/step_waiter.h"

namespace norvalet::transport {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// Header names are tokens; values may hold anything but the bytes that end a header line.
bool ValidHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Refuses space and control bytes, DEL and everything above it, and the colon that would end
    // the name early: "X Build" fails on its 0x20.
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Compares the category and not the value, so every error of Beast's WebSocket category matches,
// while socket, resolver and TLS errors do not.
bool IsWebSocketError(const error_code& ec) {
  return ec.category() == websocket::make_error_code(websocket::error::closed).category();
}

// Next is the layer below the WebSocket framing: a TCP socket, or a TLS stream over one. An
// instance must be owned by a shared_ptr, because Await, Shutdown and the timers call
// shared_from_this to keep it alive while handlers are outstanding.
template <class Next>
class WsStreamImpl final : public WsStream,
                           public std::enable_shared_from_this<WsStreamImpl<Next>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Next, tcp::socket>;
  using Strand = asio::strand<asio::io_context::executor_type>;

  // Members are initialised in the order of their declaration, so strand_ and tls_ must stay
  // declared before ws_, whose initialiser uses both. Every I/O object gets the strand as its
  // executor, which serialises their handlers.
  WsStreamImpl(asio::io_context& io, std::shared_ptr<ssl::context> tls)
      : strand_(asio::make_strand(io)),
        tls_(std::move(tls)),
        resolver_(strand_),
        ws_(MakeStream(strand_, tls_.get())),
        write_timer_(strand_),
        grace_timer_(strand_) {}

  Status Connect(const Context& ctx, const endpoint::URL& url, const WsDialRequest& req,
                 int& status);

  std::optional<Error> ReadMessages(
      const std::function<bool(const WsMessage&)>& on_message) override {
    bool paused = false;
    const error_code ec =
        Await(read_wait_, [&](auto done) { ReadNext(on_message, paused, std::move(done)); });
    // ReadNext completes with a clear code only for a pause, and then the connection is still
    // usable.
    if (!ec && paused) return std::nullopt;
    if (ec == websocket::error::closed) {
      // Copies the reason out of last_close_, so the error's detail does not depend on the stream.
      // Code 4006 without a reason gives the detail "代码 4006"; a reason is quoted after it.
      WsCloseInfo info{last_close_.code,
                       std::string(last_close_.reason.data(), last_close_.reason.size())};
      std::string detail = fmt::format("代码 {}", info.code);
      if (!info.reason.empty()) detail += " " + Quote(info.reason);
      return Annotate(Error(kErrWsClosed), detail).WithDetail(std::move(info));
    }
    return Annotate(Error(kErrWsReadFailed), ec.message());
  }

  Status Write(ByteView message, std::chrono::nanoseconds timeout) override {
    bool timed_out = false;
    const error_code ec = Await(write_wait_, [&](auto done) {
      ArmWriteTimer(timeout, timed_out);
      ws_.async_write(asio::buffer(message.data(), message.size()),
                      [this, done](error_code e, size_t) {
                        // Must come before done: done releases the caller, whose stack holds
                        // timed_out, and a timer handler already queued would otherwise write to
                        // it.
                        DisarmWriteTimer();
                        done(e);
                      });
    });
    // Tested before ec, because the timeout closes the socket and the write then fails with an
    // error of its own that would hide the cause.
    if (timed_out) return Fail(Error(kErrWsWriteTimeout));
    if (ec) return Fail(Annotate(Error(kErrWsWriteFailed), ec.message()));
    return Ok();
  }

  Status WriteEach(Bytes first, const std::function<std::optional<Bytes>()>& next,
                   std::chrono::nanoseconds timeout) override {
    bool timed_out = false;
    const error_code ec = Await(write_wait_, [&](auto done) {
      // async_write does not copy the bytes, so the message has to stay in a member until the
      // write's handler has run.
      pending_ = std::move(first);
      WriteNext(next, timeout, timed_out, std::move(done));
    });
    pending_.clear();
    if (timed_out) return Fail(Error(kErrWsWriteTimeout));
    if (ec) return Fail(Annotate(Error(kErrWsWriteFailed), ec.message()));
    return Ok();
  }

  Status Close(uint16_t code, std::chrono::nanoseconds timeout) override {
    bool timed_out = false;
    const error_code ec = Await(write_wait_, [&](auto done) {
      ArmWriteTimer(timeout, timed_out);
      // Set before the close starts, so that ReadNext can tell a read ended by the closing
      // handshake from one that was aborted for another reason.
      close_started_ = true;
      ws_.async_close(websocket::close_reason(code), [this, done](error_code e) {
        DisarmWriteTimer();
        done(e);
      });
    });
    if (timed_out) return Fail(Error(kErrWsWriteTimeout));
    if (ec) return Fail(Annotate(Error(kErrWsWriteFailed), ec.message()));
    return Ok();
  }

  void Shutdown() override {
    // Posting makes this callable from any thread, and self keeps the stream alive until the
    // handler has run.
    asio::post(strand_, [self = this->shared_from_this()] { self->CloseNow(); });
  }

  void ShutdownAfter(std::chrono::nanoseconds d) override {
    asio::post(strand_, [self = this->shared_from_this(), d] {
      if (self->closed_) return;
      // Setting a new expiry cancels a wait still pending, so a second call replaces the first: 5
      // s and then 1 s closes the socket 1 s after the second call.
      self->grace_timer_.expires_after(d);
      self->grace_timer_.async_wait([self](error_code e) {
        if (!e) self->CloseNow();
      });
    });
  }

 private:
  // tls is dereferenced in the TLS branch alone, which is why the plain stream can be built with a
  // null context.
  static websocket::stream<Next> MakeStream(Strand& strand, ssl::context* tls) {
    if constexpr (kTls) {
      return websocket::stream<Next>(strand, *tls);
    } else {
      return websocket::stream<Next>(strand);
    }
  }

  // Runs start on the strand and blocks until it calls its completion. A stream that was
  // shut down fails every later step at once.
  template <class Start>
  error_code Await(const std::shared_ptr<StepWaiter>& w, Start&& start) {
    auto self = this->shared_from_this();
    return AwaitStep(
        strand_, w, self, [self] { return self->closed_; }, std::forward<Start>(start));
  }

  // On the strand: one read after the other, each handed to on_message, until one fails or
  // on_message asks for a pause.
  template <class Done>
  void ReadNext(const std::function<bool(const WsMessage&)>& on_message, bool& paused, Done done) {
    // async_read appends to the buffer, so without this the next message would be delivered with
    // the previous one in front of it.
    buffer_.clear();
    ws_.async_read(
        buffer_, [this, &on_message, &paused, done = std::move(done)](error_code e, size_t) {
          // After our own close frame, Beast's close operation takes over reading and ends a
          // pending read as aborted once it has the peer's answer: that is the peer's close.
          if (e == asio::error::operation_aborted && close_started_ &&
              ws_.reason().code != websocket::close_code::none) {
            // With no close frame from the peer the code stays none, and the abort is reported as
            // an ordinary read failure.
            e = websocket::error::closed;
          }
          if (e) {
            if (e == websocket::error::closed) last_close_ = ws_.reason();
            done(e);
            return;
          }
          const auto data = buffer_.cdata();
          if (!on_message(WsMessage{ByteView(static_cast<const uint8_t*>(data.data()), data.size()),
                                    ws_.got_binary()})) {
            // Set before done, since paused is a local of the blocked ReadMessages, which may
            // return as soon as done is called.
            paused = true;
            done(error_code{});
            return;
          }
          // This starts a new asynchronous read and returns, so a long run of messages does not
          // deepen the stack.
          ReadNext(on_message, paused, std::move(done));
        });
  }

  // On the strand: writes pending_, then whatever next gives, each under its own deadline.
  template <class Done>
  void WriteNext(const std::function<std::optional<Bytes>()>& next,
                 std::chrono::nanoseconds timeout, bool& timed_out, Done done) {
    // The deadline starts anew for each message: three messages with a 200 ms timeout may take
    // nearly 600 ms in all.
    ArmWriteTimer(timeout, timed_out);
    ws_.async_write(
        asio::buffer(pending_.data(), pending_.size()),
        [this, &next, timeout, &timed_out, done = std::move(done)](error_code e, size_t) {
          DisarmWriteTimer();
          // The socket may have been closed after the write succeeded but before this handler ran.
          // Stopping here avoids taking a message from next that could no longer be sent.
          if (e || closed_) {
            done(e ? e : asio::error::operation_aborted);
            return;
          }
          auto more = next();
          if (!more) {
            done(e);
            return;
          }
          pending_ = std::move(*more);
          WriteNext(next, timeout, timed_out, std::move(done));
        });
  }

  // On the strand. A timer that fires after its write completed finds a newer generation
  // and leaves the socket alone.
  void ArmWriteTimer(std::chrono::nanoseconds timeout, bool& timed_out) {
    // cancel cannot recall a handler that is already queued, so the generation decides. Arming
    // sets it to 1, disarming to 2, and a late handler that captured 1 sees 2 and returns.
    const uint64_t gen = ++write_gen_;
    write_timer_.expires_after(timeout);
    write_timer_.async_wait([this, self = this->shared_from_this(), gen, &timed_out](error_code e) {
      if (e || gen != write_gen_) return;
      // The writer is still blocked on this write, so timed_out is still alive.
      timed_out = true;
      CloseNow();
    });
  }
  void DisarmWriteTimer() {
    ++write_gen_;
    write_timer_.cancel();
  }

  void CloseNow() {
    if (closed_) return;
    // Set first, so that steps started from now on fail. The lowest layer is then closed directly,
    // with no close frame and no TLS shutdown; errors are ignored because the socket may never
    // have been connected.
    closed_ = true;
    resolver_.cancel();
    write_timer_.cancel();
    grace_timer_.cancel();
    auto& sock = beast::get_lowest_layer(ws_);
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
  }

  Strand strand_;
  std::shared_ptr<ssl::context> tls_;
  tcp::resolver resolver_;
  websocket::stream<Next> ws_;
  asio::steady_timer write_timer_;
  asio::steady_timer grace_timer_;
  beast::flat_buffer buffer_;
  Bytes pending_;  // the message WriteEach is writing
  const std::shared_ptr<StepWaiter> read_wait_ = std::make_shared<StepWaiter>();
  const std::shared_ptr<StepWaiter> write_wait_ = std::make_shared<StepWaiter>();

  // Touched only on the strand.
  bool closed_ = false;
  uint64_t write_gen_ = 0;
  bool close_started_ = false;
  websocket::close_reason last_close_;
};

template <class Next>
Status WsStreamImpl<Next>::Connect(const Context& ctx, const endpoint::URL& url,
                                   const WsDialRequest& req, int& status) {
  // The error of a failed step: the context's own when it ended (deadline or cancel).
  auto step_error = [&ctx](const Error& e) -> Error {
    // When the context ends, Shutdown aborts the current step, whose own error would only say that
    // it was aborted.
    if (auto err = ctx.Err()) return *err;
    return e;
  };

  const std::string& hostname = url.hostname;
  const bool ip_literal = [&] {
    error_code ec;
    asio::ip::make_address(hostname, ec);
    return !ec;
  }();

  const auto w = std::make_shared<StepWaiter>();
  std::vector<tcp::endpoint> endpoints;
  error_code ec = Await(w, [&](auto done) {
    auto flags = ip_literal ? tcp::resolver::numeric_host : tcp::resolver::flags();
    resolver_.async_resolve(hostname, std::to_string(url.EffectivePort()), flags,
                            [&endpoints, done](error_code e, tcp::resolver::results_type r) {
                              // The resolver may return several addresses; an error leaves the
                              // list empty, as the results are then empty too.
                              for (const auto& entry : r) endpoints.push_back(entry.endpoint());
                              done(e);
                            });
  });
  if (ec) {
    return Fail(step_error(
        Error(fmt::format("transport: 无法解析主机 {}: {}", Quote(hostname), ec.message()))));
  }
  if constexpr (!kTls) {
    // The URL check looked at the name; this looks at where the name really leads.
    std::erase_if(endpoints,
                  [](const tcp::endpoint& e) { return !IsLoopbackAddress(e.address()); });
    if (endpoints.empty()) {
      return Fail(Annotate(Error(endpoint::kErrPlainTextRemote), Quote(hostname)));
    }
  }

  ec = Await(w, [&](auto done) {
    asio::async_connect(beast::get_lowest_layer(ws_), endpoints,
                        [this, done](error_code e, const tcp::endpoint&) {
                          if (!e) {
                            error_code ignored;
                            // Turns off Nagle's algorithm so small frames are not held back; the
                            // connection works without it, so a failure is ignored.
                            beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true), ignored);
                          }
                          done(e);
                        });
  });
  if (ec) return Fail(step_error(Error(fmt::format("transport: 连接失败: {}", ec.message()))));

  if constexpr (kTls) {
    // The host check has to be in place before the handshake, because the certificate is verified
    // during it.
    SSL* ssl = ws_.next_layer().native_handle();
    if (!SetUpHostCheck(ssl, hostname, ip_literal)) {
      return Fail(Annotate(Error(kErrTlsHandshake), "无法设置主机名校验"));
    }
    ec = Await(w, [&](auto done) {
      ws_.next_layer().async_handshake(ssl::stream_base::client, [done](error_code e) { done(e); });
    });
    if (ec) return Fail(step_error(ClassifyTlsHandshake(ec, ssl, hostname)));
  }

  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = req.handshake_timeout;
  // Beast neither pings nor drops a silent link with these settings, so noticing a dead one is
  // left to the caller's own writes and deadlines.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  ws_.set_option(
      websocket::stream_base::decorator([headers = req.headers](websocket::request_type& r) {
        // set replaces a field of the same name, so of two request headers with equal names the
        // later one wins.
        for (const auto& [name, value] : headers) r.set(name, value);
      }));
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.has_query) target += "?" + url.query;

  websocket::response_type res;
  ec = Await(w, [&](auto done) {
    ws_.async_handshake(res, url.host, target, [done](error_code e) { done(e); });
  });
  if (ec) {
    // Beast reports these only once the whole reply was read.
    if (IsWebSocketError(ec)) status = static_cast<int>(res.result_int());
    // A 503 in answer to the upgrade lands here with status already set to 503; a link that broke
    // earlier leaves status at 0.
    if (ec == websocket::error::upgrade_declined) {
      return Fail(step_error(Error(kErrWsHandshakeDeclined)));
    }
    return Fail(step_error(Annotate(Error(kErrWsHandshake), ec.message())));
  }
  if (req.read_limit > 0) ws_.read_message_max(req.read_limit);
  ws_.binary(true);
  return Ok();
}

}  // namespace

Result<std::shared_ptr<WsStream>> WsStream::Dial(const Context& ctx, IoThread& io,
                                                 std::shared_ptr<ssl::context> tls,
                                                 const WsDialRequest& req, int& status) {
  status = 0;
  const std::string label = fmt::format("WebSocket {}", Quote(req.url));
  auto wrapped = [&label](const Error& e) { return Wrap(label, e); };

  // Blocking the io thread would stop the very handlers that complete the step, so the wait would
  // never end.
  if (io.InThread()) {
    return Fail(wrapped(Error("transport: 不能在网络线程上发起阻塞连接")));
  }
  auto url = endpoint::ParseURL(req.url);
  if (!url) return Fail(wrapped(url.error()));
  if ((url->scheme != "wss" && url->scheme != "ws") || url->hostname.empty()) {
    return Fail(wrapped(Error(kErrWsBadURL)));
  }
  if (auto st = endpoint::RequireSecureOrLoopback(*url); !st) return Fail(wrapped(st.error()));
  for (const auto& [name, value] : req.headers) {
    if (!ValidHeader(name, value)) return Fail(wrapped(Annotate(Error(kErrWsBadHeader), name)));
  }
  if (auto err = ctx.Err()) return Fail(wrapped(*err));

  auto dial = [&](auto stream) -> Result<std::shared_ptr<WsStream>> {
    // The weak pointer keeps the registration from prolonging the stream's life. Shutdown makes
    // the step that Connect is blocked in fail.
    DoneRegistration reg = ctx.OnDone([weak = std::weak_ptr(stream)] {
      if (auto s = weak.lock()) s->Shutdown();
    });
    if (auto st = stream->Connect(ctx, *url, req, status); !st) {
      stream->Shutdown();
      return Fail(wrapped(st.error()));
    }
    return std::shared_ptr<WsStream>(std::move(stream));
  };
  if (url->scheme == "wss") {
    if (!tls) return Fail(wrapped(Error("transport: 缺少 TLS 配置")));
    return dial(std::make_shared<WsStreamImpl<ssl::stream<tcp::socket>>>(io.context(), tls));
  }
  return dial(std::make_shared<WsStreamImpl<tcp::socket>>(io.context(), nullptr));
}

}  // namespace norvalet::transport
