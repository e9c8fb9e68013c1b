// One HTTP exchange over TLS (or, for loopback development servers only, plain TCP) on the
// transport's io_context: resolve, connect, handshake with SNI and host-name verification, write
// the request, then hand the reply back with its body still on the wire, to be read in chunks.
// The body is read ahead on the io thread (up to 1 MiB), so the caller's writing overlaps the
// network; each read hands on whatever has arrived.
// Every exchange opens its own connection and closes it afterwards (no keep-alive), and a
// redirect is returned as the reply it is. The caller's Context bounds the whole exchange,
// body included: when it ends, the socket is closed and the pending step fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/transport/asio_fwd.h"
#include "core/transport/io_thread.h"
#include "core/transport/tls.h"

namespace norvalet::transport {

// A plain-text exchange whose host resolved to an address that is not loopback.
inline const ErrorKind kErrPlainTextNotLoopback{"https: 明文连接只允许本机回环地址"};

// A request that cannot be written as it is: a header name that is not a token, a value or
// target holding control characters or line breaks (which would add headers of their own).
inline const ErrorKind kErrBadRequestField{"https: 请求行或请求头含无效字符"};

// True when err, or an error it wraps, is a failed TLS handshake or certificate check.
bool IsTlsFailure(const Error& err);

// The io_context thread that the transport's connections share unless given their own.
IoThread& DefaultIoThread();

struct HttpsRequest {
  std::string method = "GET";
  bool tls = true;       // false only for loopback development servers
  std::string hostname;  // DNS name or IP literal (no brackets), for resolving and verification
  uint16_t port = 443;
  std::string host_header;  // the Host header: host and, when not the default, port
  std::string target;       // origin form: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with a Content-Length when present; without it neither body nor length is sent.
  std::optional<ByteView> body;
};

// Ok when the request's method, target and headers can be sent as they are.
Status ValidateRequest(const HttpsRequest& req);

namespace detail {
class HttpsConn;
}

// A reply whose body is read on demand. Destroying it closes the connection.
class HttpsResponse {
 public:
  ~HttpsResponse();
  HttpsResponse(const HttpsResponse&) = delete;
  HttpsResponse& operator=(const HttpsResponse&) = delete;

  int status() const { return status_; }
  // The first field of that name (compared without case), or empty.
  std::string Header(std::string_view name) const;

  // Reads up to out.size() bytes of the body, returning as soon as some have arrived (it waits
  // for the first byte, not for a full buffer); 0 at its end. Bytes that arrived before a
  // failure are returned first; the failure comes with the next call.
  Result<size_t> Read(std::span<uint8_t> out);
  // Reads until the body ends or limit bytes were read, whichever is first.
  Result<Bytes> ReadUpTo(size_t limit);
  Result<Bytes> ReadAll() { return ReadUpTo(SIZE_MAX); }
  // Hands the body to sink chunk by chunk as it arrives, on the calling thread; the sink's
  // error ends it. Every byte that arrived before a failure reaches the sink before the
  // failure is returned.
  Status CopyTo(const std::function<Status(ByteView)>& sink);

 private:
  friend class HttpsClient;
  HttpsResponse(std::shared_ptr<detail::HttpsConn> conn, DoneRegistration reg, int status,
                std::vector<std::pair<std::string, std::string>> headers);

  std::shared_ptr<detail::HttpsConn> conn_;
  DoneRegistration reg_;
  int status_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

class HttpsClient {
 public:
  HttpsClient(IoThread& io, std::shared_ptr<boost::asio::ssl::context> tls);
  // On the shared transport thread, with a TLS context over the default trust anchors. Both
  // are made at the first exchange, so a client made at start-up costs neither a thread nor
  // OpenSSL's initialisation until it is used.
  static std::shared_ptr<HttpsClient> New();

  // Sends the request and reads the reply head. Errors are wrapped as `METHOD "url": cause`;
  // a Context that ends gives its own error (kErrCanceled or kErrDeadlineExceeded) inside.
  Result<std::unique_ptr<HttpsResponse>> Send(const Context& ctx, const HttpsRequest& req) const;

 private:
  HttpsClient() = default;
  IoThread& io() const { return io_ ? *io_ : DefaultIoThread(); }

  IoThread* io_ = nullptr;  // the shared thread when null
  LazyTlsContext tls_;
};

}  // namespace norvalet::transport
