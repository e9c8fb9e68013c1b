#include "core/transport/https_client.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>

#include "core/base/text.h"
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

IoThread& DefaultIoThread() {
  static IoThread* const thread = new IoThread();  // never destroyed: sockets may outlive main
  return *thread;
}

namespace detail {
namespace {

// One blocking step: the caller waits here while the io thread runs the operation.
class Waiter {
 public:
  void Complete(error_code ec) {
    std::lock_guard lock(mu_);
    ec_ = ec;
    done_ = true;
    cv_.notify_one();
  }
  error_code Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return ec_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  error_code ec_;
};

}  // namespace

// The state of one exchange. It lives on the io thread: every member is touched only there,
// except through Await, which hands a step to the io thread and waits for its end.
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
    auto w = std::make_shared<Waiter>();
    asio::post(io_, [self = shared_from_this(), w, start = std::move(start)]() mutable {
      if (self->aborted_) {
        w->Complete(asio::error::operation_aborted);
        return;
      }
      start([w](error_code ec) { w->Complete(ec); });
    });
    return w->Wait();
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
  Result<size_t> ReadBody(std::span<uint8_t> out);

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

  asio::io_context& io_;
  tcp::resolver resolver_;
  ssl::stream<tcp::socket> stream_;
  Context ctx_;
  std::string label_;
  bool tls_ = true;
  bool aborted_ = false;
  std::vector<tcp::endpoint> endpoints_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> parser_;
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
    bool setup_ok = true;
    // An IP literal is checked against the certificate's IP addresses and sent without SNI.
    if (!ip_literal && SSL_set_tlsext_host_name(ssl, req.hostname.c_str()) != 1) setup_ok = false;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (ip_literal) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, req.hostname.c_str()) != 1) setup_ok = false;
    } else if (X509_VERIFY_PARAM_set1_host(param, req.hostname.c_str(), 0) != 1) {
      setup_ok = false;
    }
    if (!setup_ok) {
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
  return Ok();
}

Result<size_t> HttpsConn::ReadBody(std::span<uint8_t> out) {
  if (out.empty()) return 0;
  while (!parser_->is_done()) {
    error_code ec = Await([&](auto done) {
      auto& body = parser_->get().body();
      body.data = out.data();
      body.size = out.size();
      WithStream([&](auto& s) {
        http::async_read(s, buffer_, *parser_, [done](error_code e, size_t) { done(e); });
      });
    });
    if (ec == http::error::need_buffer) ec = {};
    const size_t n = out.size() - parser_->get().body().size;
    if (ec) return Fail(StepError("读取响应正文失败", ec));
    if (n > 0) return n;
  }
  return 0;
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
  constexpr size_t kChunk = 64 * 1024;
  chunk_.resize(kChunk);
  for (;;) {
    ASSIGN_OR_RETURN(size_t n, conn_->ReadBody(chunk_));
    if (n == 0) return Ok();
    RETURN_IF_ERROR(sink(ByteView(chunk_.data(), n)));
  }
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
