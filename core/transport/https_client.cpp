// One exchange (https_client.h). Its body is read ahead of the caller, so the network and the
// caller's writing overlap: the io thread fills chunks one read at a time and queues each as
// soon as its read returns, with however many bytes that was; the caller takes them in order.
//
// States of the reading side: idle (no read pending), pumping (one read pending or posted),
// ended (the body is complete) and failed (a read failed; its error is kept). Invariants: at
// most one read is pending; while ready_ holds kMaxReadyChunks the pump pauses and the next
// take resumes it; the caller waits only while the pump runs; every byte queued before the end
// or a failure is handed over before the end or the failure is reported.

#include "core/transport/https_client.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/base/text.h"
#include "core/transport/step_waiter.h"
#include "core/transport/tls.h"

namespace norvalet::transport {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

bool IsTlsFailure(const Error& err) {
  return err.Is(kErrTlsHandshake) || err.Is(kErrCertUnknownAuthority) ||
         err.Is(kErrCertHostMismatch) || err.Is(kErrCertExpired) || err.Is(kErrCertInvalid) ||
         err.Is(kErrNotTls);
}

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// Field values may hold visible characters, blanks and tabs; never CR, LF or other controls.
bool IsFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

bool IsTarget(std::string_view s) {
  return !s.empty() && s.front() == '/' && std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
}

}  // namespace

Status ValidateRequest(const HttpsRequest& req) {
  if (!IsToken(req.method)) return Fail(Annotate(Error(kErrBadRequestField), "method"));
  if (!IsTarget(req.target)) return Fail(Annotate(Error(kErrBadRequestField), "target"));
  if (!IsFieldValue(req.host_header) || !IsFieldValue(req.hostname)) {
    return Fail(Annotate(Error(kErrBadRequestField), "Host"));
  }
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name) || !IsFieldValue(value)) {
      return Fail(Annotate(Error(kErrBadRequestField), IsToken(name) ? name : Quote(name)));
    }
  }
  return Ok();
}

namespace {

// The default io thread is never destroyed, so it may still be finishing a handler while the
// process runs its exit handlers: the last reference to a closed stream, for one, frees the
// stream's TLS context there. OpenSSL frees its own global state in an exit handler of its own,
// after which such a free crashes. So before any other use of OpenSSL in the process (a library
// constructor runs before the program's static objects and main) OpenSSL is told to keep its state
// until the process is gone, which the system then reclaims.
[[gnu::constructor(101)]] void KeepOpenSslThroughExit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

IoThread& DefaultIoThread() {
  static IoThread* const thread = new IoThread();  // never destroyed: sockets may outlive main
  return *thread;
}

namespace detail {

constexpr size_t kBodyChunk = 32 * 1024;
constexpr size_t kMaxReadyChunks = 32;  // at most 1 MiB ahead of the caller

struct BodyChunk {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// The state of one exchange. The connection, the parser and the chunk being filled live on the
// io thread; the caller reaches them through Await (one blocking step) and through the queue of
// filled chunks under body_mu_.
class HttpsConn : public std::enable_shared_from_this<HttpsConn> {
 public:
  HttpsConn(asio::io_context& io, ssl::context& tls, Context ctx, std::string label)
      : io_(io), resolver_(io), stream_(io, tls), ctx_(std::move(ctx)), label_(std::move(label)) {}

  // Safe from any thread; the context's end closes the socket so the pending step fails.
  void AbortAsync() {
    asio::post(io_, [self = shared_from_this()] {
      self->aborted_ = true;
      self->CloseNow();
    });
  }
  void CloseAsync() {
    asio::post(io_, [self = shared_from_this()] { self->CloseNow(); });
  }

  // Runs start on the io thread and blocks until it calls its completion.
  template <class Start>
  error_code Await(Start start) {
    auto self = shared_from_this();
    return AwaitStep(
        io_, step_, self, [self] { return self->aborted_; }, std::move(start));
  }

  // The error of a failed step: the context's own when it ended, else the step's.
  Error StepError(std::string_view what, const error_code& ec) const {
    if (auto err = ctx_.Err()) return Wrap(label_, *err);
    return Wrap(label_, Error(fmt::format("https: {}: {}", what, ec.message())));
  }
  Error Wrapped(const Error& e) const { return Wrap(label_, e); }
  std::optional<Error> ContextError() const {
    if (auto err = ctx_.Err()) return Wrap(label_, *err);
    return std::nullopt;
  }

  Status Exchange(const HttpsRequest& req);
  // On the caller's thread, one caller at a time.
  Result<size_t> ReadBody(std::span<uint8_t> out);
  Status CopyBody(const std::function<Status(ByteView)>& sink);

  int status() const { return parser_->get().result_int(); }
  std::vector<std::pair<std::string, std::string>> Headers() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : parser_->get()) {
      out.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    return out;
  }

 private:
  void CloseNow() {
    resolver_.cancel();
    error_code ignored;
    stream_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
  }

  // Calls f with the stream the exchange speaks over: TLS, or the bare socket.
  template <class F>
  void WithStream(F&& f) {
    if (tls_) {
      f(stream_);
    } else {
      f(stream_.next_layer());
    }
  }

  // Caller's side of the queue. TakeChunk gives the next filled chunk, waiting for one only when
  // wait is set; none at the end, after a failure (BodyFailure then says why) or, without wait,
  // when none is ready yet.
  std::optional<BodyChunk> TakeChunk(bool wait);
  void GiveBack(BodyChunk c);
  std::optional<Error> BodyFailure();
  // Under body_mu_: starts the pump unless it runs or the body is over.
  void ResumeLocked();

  // Io thread: one read into filling_, then OnBodyRead.
  void PumpBody();
  void OnBodyRead(error_code ec, size_t n, bool done);

  asio::io_context& io_;
  tcp::resolver resolver_;
  ssl::stream<tcp::socket> stream_;
  Context ctx_;
  std::string label_;
  const std::shared_ptr<StepWaiter> step_ = std::make_shared<StepWaiter>();
  bool tls_ = true;
  bool aborted_ = false;
  std::vector<tcp::endpoint> endpoints_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> parser_;

  // Io thread. A body with a length and no chunked coding is read from the stream straight into
  // the chunks (direct_left_ bytes still to come); any other body goes through the parser.
  bool direct_ = false;
  uint64_t direct_left_ = 0;
  BodyChunk filling_;

  std::mutex body_mu_;
  std::condition_variable body_cv_;
  std::deque<BodyChunk> ready_;
  std::vector<BodyChunk> spare_;
  bool pumping_ = false;
  bool ended_ = false;
  std::optional<error_code> failed_;

  // Caller's thread: the chunk that ReadBody has handed on in part.
  std::optional<BodyChunk> held_;
  size_t held_off_ = 0;
};

Status HttpsConn::Exchange(const HttpsRequest& req) {
  tls_ = req.tls;
  const bool ip_literal = [&] {
    error_code ec;
    asio::ip::make_address(req.hostname, ec);
    return !ec;
  }();

  error_code ec = Await([&](auto done) {
    auto flags = ip_literal ? tcp::resolver::numeric_host : tcp::resolver::flags();
    resolver_.async_resolve(req.hostname, std::to_string(req.port), flags,
                            [this, done](error_code e, tcp::resolver::results_type results) {
                              endpoints_.clear();
                              for (const auto& r : results) endpoints_.push_back(r.endpoint());
                              done(e);
                            });
  });
  if (ec) return Fail(StepError(fmt::format("无法解析主机 {}", Quote(req.hostname)), ec));
  if (!req.tls) {
    std::erase_if(endpoints_,
                  [](const tcp::endpoint& e) { return !IsLoopbackAddress(e.address()); });
    if (endpoints_.empty()) {
      return Fail(Wrapped(Annotate(Error(kErrPlainTextNotLoopback), Quote(req.hostname))));
    }
  }

  ec = Await([&](auto done) {
    asio::async_connect(stream_.next_layer(), endpoints_,
                        [this, done](error_code e, const tcp::endpoint&) {
                          if (!e) {
                            error_code ignored;
                            stream_.next_layer().set_option(tcp::no_delay(true), ignored);
                          }
                          done(e);
                        });
  });
  if (ec) return Fail(StepError("连接失败", ec));

  if (req.tls) {
    SSL* ssl = stream_.native_handle();
    if (!SetUpHostCheck(ssl, req.hostname, ip_literal)) {
      return Fail(Wrapped(Annotate(Error(kErrTlsHandshake), "无法设置主机名校验")));
    }
    ec = Await([&](auto done) {
      stream_.async_handshake(ssl::stream_base::client, [done](error_code e) { done(e); });
    });
    if (ec) {
      if (auto err = ContextError()) return Fail(*err);
      return Fail(Wrapped(ClassifyTlsHandshake(ec, ssl, req.hostname)));
    }
  }

  http::request<http::buffer_body> msg;
  msg.method_string(req.method);
  msg.target(req.target);
  msg.version(11);
  msg.set(http::field::host, req.host_header);
  for (const auto& [name, value] : req.headers) msg.set(name, value);
  msg.keep_alive(false);
  if (req.body) {
    msg.body().data = const_cast<uint8_t*>(req.body->data());
    msg.body().size = req.body->size();
    msg.content_length(req.body->size());
  } else {
    msg.body().data = nullptr;
    msg.body().size = 0;
  }
  msg.body().more = false;

  ec = Await([&](auto done) {
    WithStream(
        [&](auto& s) { http::async_write(s, msg, [done](error_code e, size_t) { done(e); }); });
  });
  if (ec) return Fail(StepError("发送请求失败", ec));

  parser_.emplace();
  parser_->body_limit(boost::none);  // bodies are streamed to their sink, never held whole
  ec = Await([&](auto done) {
    WithStream([&](auto& s) {
      http::async_read_header(s, buffer_, *parser_, [done](error_code e, size_t) { done(e); });
    });
  });
  if (ec) return Fail(StepError("读取响应失败", ec));
  if (parser_->is_done()) {
    ended_ = true;
  } else if (!parser_->chunked() && parser_->content_length()) {
    direct_ = true;
    direct_left_ = *parser_->content_length();
    ended_ = direct_left_ == 0;
  }
  return Ok();
}

void HttpsConn::PumpBody() {
  if (aborted_) {
    OnBodyRead(asio::error::operation_aborted, 0, false);
    return;
  }
  {
    std::lock_guard lock(body_mu_);
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // Left uninitialised: a read fills what is handed on.
  if (!filling_.data) filling_.data.reset(new uint8_t[kBodyChunk]);
  uint8_t* const into = filling_.data.get();
  auto self = shared_from_this();

  if (!direct_) {
    auto& body = parser_->get().body();
    body.data = into;
    body.size = kBodyChunk;
    WithStream([&](auto& s) {
      http::async_read_some(s, buffer_, *parser_, [self](error_code e, size_t) {
        if (e == http::error::need_buffer) e = {};
        const size_t n = kBodyChunk - self->parser_->get().body().size;
        self->OnBodyRead(e, n, self->parser_->is_done());
      });
    });
    return;
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kBodyChunk, direct_left_));
  // Bytes that came with the head are in buffer_: they go first, without a read.
  if (buffer_.size() > 0) {
    const size_t n = std::min(want, buffer_.size());
    std::memcpy(into, buffer_.data().data(), n);
    buffer_.consume(n);
    direct_left_ -= n;
    // Posted rather than called, so a long head remainder never nests reads on the stack.
    asio::post(io_, [self, n] { self->OnBodyRead({}, n, self->direct_left_ == 0); });
    return;
  }
  WithStream([&](auto& s) {
    s.async_read_some(asio::buffer(into, want), [self](error_code e, size_t n) {
      self->direct_left_ -= n;
      self->OnBodyRead(e, n, !e && self->direct_left_ == 0);
    });
  });
}

void HttpsConn::OnBodyRead(error_code ec, size_t n, bool done) {
  std::unique_lock lock(body_mu_);
  if (n > 0) {
    filling_.size = n;
    ready_.push_back(std::move(filling_));
  } else if (filling_.data) {
    spare_.push_back(std::move(filling_));
  }
  filling_ = BodyChunk{};
  if (ec) {
    failed_ = ec;
  } else if (done) {
    ended_ = true;
  }
  const bool more = !ec && !done && ready_.size() < kMaxReadyChunks;
  if (!more) pumping_ = false;
  lock.unlock();
  body_cv_.notify_one();
  if (more) PumpBody();
}

void HttpsConn::ResumeLocked() {
  if (pumping_ || ended_ || failed_ || ready_.size() >= kMaxReadyChunks) return;
  pumping_ = true;
  asio::post(io_, [self = shared_from_this()] { self->PumpBody(); });
}

std::optional<BodyChunk> HttpsConn::TakeChunk(bool wait) {
  std::unique_lock lock(body_mu_);
  for (;;) {
    if (!ready_.empty()) {
      BodyChunk c = std::move(ready_.front());
      ready_.pop_front();
      ResumeLocked();
      return c;
    }
    if (ended_ || failed_) return std::nullopt;
    ResumeLocked();
    if (!wait) return std::nullopt;
    body_cv_.wait(lock);
  }
}

void HttpsConn::GiveBack(BodyChunk c) {
  std::lock_guard lock(body_mu_);
  if (spare_.size() < kMaxReadyChunks) spare_.push_back(std::move(c));
}

std::optional<Error> HttpsConn::BodyFailure() {
  std::lock_guard lock(body_mu_);
  if (!failed_) return std::nullopt;
  return StepError("读取响应正文失败", *failed_);
}

Result<size_t> HttpsConn::ReadBody(std::span<uint8_t> out) {
  if (out.empty()) return 0;
  size_t done = 0;
  while (done < out.size()) {
    if (!held_) {
      // Waits only for the first bytes: what is ready after them is handed on at once.
      held_ = TakeChunk(done == 0);
      held_off_ = 0;
      if (!held_) break;
    }
    const size_t n = std::min(out.size() - done, held_->size - held_off_);
    std::memcpy(out.data() + done, held_->data.get() + held_off_, n);
    done += n;
    held_off_ += n;
    if (held_off_ == held_->size) {
      GiveBack(std::move(*held_));
      held_.reset();
    }
  }
  if (done > 0) return done;
  if (auto err = BodyFailure()) return Fail(*err);
  return 0;
}

Status HttpsConn::CopyBody(const std::function<Status(ByteView)>& sink) {
  for (;;) {
    size_t off = 0;
    std::optional<BodyChunk> c;
    if (held_) {
      c = std::move(held_);
      off = held_off_;
      held_.reset();
    } else {
      c = TakeChunk(true);
    }
    if (!c) {
      if (auto err = BodyFailure()) return Fail(*err);
      return Ok();
    }
    Status st = sink(ByteView(c->data.get() + off, c->size - off));
    GiveBack(std::move(*c));
    RETURN_IF_ERROR(st);
  }
}

}  // namespace detail

HttpsResponse::HttpsResponse(std::shared_ptr<detail::HttpsConn> conn, DoneRegistration reg,
                             int status, std::vector<std::pair<std::string, std::string>> headers)
    : conn_(std::move(conn)), reg_(std::move(reg)), status_(status), headers_(std::move(headers)) {}

HttpsResponse::~HttpsResponse() { conn_->CloseAsync(); }

std::string HttpsResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

Result<size_t> HttpsResponse::Read(std::span<uint8_t> out) { return conn_->ReadBody(out); }

Result<Bytes> HttpsResponse::ReadUpTo(size_t limit) {
  Bytes out;
  constexpr size_t kStep = 16 * 1024;
  while (out.size() < limit) {
    const size_t want = std::min(kStep, limit - out.size());
    const size_t at = out.size();
    out.resize(at + want);
    auto n = conn_->ReadBody(std::span<uint8_t>(out.data() + at, want));
    if (!n) return Fail(n.error());
    out.resize(at + *n);
    if (*n == 0) break;
  }
  return out;
}

Status HttpsResponse::CopyTo(const std::function<Status(ByteView)>& sink) {
  return conn_->CopyBody(sink);
}

HttpsClient::HttpsClient(IoThread& io, std::shared_ptr<ssl::context> tls)
    : io_(&io), tls_(std::move(tls)) {}

std::shared_ptr<HttpsClient> HttpsClient::New() {
  return std::shared_ptr<HttpsClient>(new HttpsClient());
}

Result<std::unique_ptr<HttpsResponse>> HttpsClient::Send(const Context& ctx,
                                                         const HttpsRequest& req) const {
  const std::string label = fmt::format(
      "{} {}", req.method,
      Quote(fmt::format("{}://{}{}", req.tls ? "https" : "http", req.host_header, req.target)));
  IoThread& io = this->io();
  if (io.InThread()) {
    return Fail(Wrap(label, Error("https: 不能在网络线程上发起阻塞请求")));
  }
  if (auto err = ctx.Err()) return Fail(Wrap(label, *err));
  if (auto st = ValidateRequest(req); !st) return Fail(Wrap(label, st.error()));

  auto tls = tls_.Get();
  if (!tls) return Fail(Wrap(label, tls.error()));
  auto conn = std::make_shared<detail::HttpsConn>(io.context(), **tls, ctx, label);
  DoneRegistration reg = ctx.OnDone([weak = std::weak_ptr(conn)] {
    if (auto c = weak.lock()) c->AbortAsync();
  });
  if (auto st = conn->Exchange(req); !st) {
    conn->CloseAsync();
    return Fail(st.error());
  }
  const int status = conn->status();
  auto headers = conn->Headers();
  return std::unique_ptr<HttpsResponse>(
      new HttpsResponse(std::move(conn), std::move(reg), status, std::move(headers)));
}

}  // namespace norvalet::transport
