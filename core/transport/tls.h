// The client side of TLS. Trust anchors are the system's certificate store through OpenSSL's
// default verify paths, so SSL_CERT_FILE (or SSL_CERT_DIR), as set when a context makes its
// first connection, is how a test or a local run trusts its own test authority. Certificate and
// host-name checks are always on: there is no setting that turns them off.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/error.h"
#include "core/transport/asio_fwd.h"

namespace norvalet::transport {

// Failures of the TLS handshake. Each of them makes IsTlsFailure true.
inline const ErrorKind kErrTlsHandshake{"https: TLS 握手失败"};
inline const ErrorKind kErrCertUnknownAuthority{"https: 证书由未知的证书机构签发"};
inline const ErrorKind kErrCertHostMismatch{"https: 证书与主机名不符"};
inline const ErrorKind kErrCertExpired{"https: 证书已过期或尚未生效"};
inline const ErrorKind kErrCertInvalid{"https: 证书无效"};
inline const ErrorKind kErrNotTls{"https: 对端不是 TLS 服务"};

// The kind of a failed client handshake on ssl, for the TLS flag and the caller's message: an
// unknown authority, a host-name mismatch, an expired or otherwise invalid certificate, or a
// peer that does not speak TLS at all.
Error ClassifyTlsHandshake(const boost::system::error_code& ec, SSL* ssl,
                           const std::string& hostname);

// Sets the name the server's certificate must carry on a client connection before its
// handshake: an IP literal is checked against the certificate's IP addresses and sent without
// SNI, a DNS name is sent as SNI and checked without partial wildcards. False when OpenSSL
// refuses the name.
bool SetUpHostCheck(SSL* ssl, const std::string& hostname, bool ip_literal);

// Loopback, also written as an IPv4-mapped IPv6 address.
bool IsLoopbackAddress(const boost::asio::ip::address& a);

// A TLS 1.2+ client context that verifies the peer against the default verify paths. They are
// read at the context's first certificate check, not here: making a context costs no disk read.
Result<std::shared_ptr<boost::asio::ssl::context>> NewClientTlsContext();

// A client context made at its first use, once. Making one initialises OpenSSL (its
// configuration file, every algorithm it offers), which costs a core milliseconds at start that
// it need not pay until it connects; a failure to make it is kept and given to every later use.
class LazyTlsContext {
 public:
  LazyTlsContext() = default;
  // Uses given as it is; a null one is made at the first Get.
  explicit LazyTlsContext(std::shared_ptr<boost::asio::ssl::context> given)
      : ctx_(std::move(given)) {}

  Result<std::shared_ptr<boost::asio::ssl::context>> Get() const;

 private:
  mutable std::once_flag once_;
  mutable std::shared_ptr<boost::asio::ssl::context> ctx_;
  mutable std::optional<Error> error_;
};

}  // namespace norvalet::transport
