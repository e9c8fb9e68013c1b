#include "core/transport/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <mutex>

#include "core/base/text.h"

namespace norvalet::transport {

Error ClassifyTlsHandshake(const boost::system::error_code& ec, SSL* ssl,
                           const std::string& hostname) {
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    const int reason =
        ERR_GET_REASON(static_cast<unsigned long>(static_cast<uint32_t>(ec.value())));
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      const long v = SSL_get_verify_result(ssl);
      const std::string why = X509_verify_cert_error_string(v);
      switch (v) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
          return Annotate(Error(kErrCertUnknownAuthority), why);
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return Annotate(Error(kErrCertHostMismatch), Quote(hostname));
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          return Annotate(Error(kErrCertExpired), why);
        default:
          return Annotate(Error(kErrCertInvalid), why);
      }
    }
    // What a TLS client reads when the peer answers in plain text (an HTTP server, say).
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_UNKNOWN_PROTOCOL ||
        reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_HTTP_REQUEST ||
        reason == SSL_R_HTTPS_PROXY_REQUEST) {
      return Annotate(Error(kErrNotTls), ec.message());
    }
  }
  return Annotate(Error(kErrTlsHandshake), ec.message());
}

bool SetUpHostCheck(SSL* ssl, const std::string& hostname, bool ip_literal) {
  if (!ip_literal && SSL_set_tlsext_host_name(ssl, hostname.c_str()) != 1) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (ip_literal) return X509_VERIFY_PARAM_set1_ip_asc(param, hostname.c_str()) == 1;
  return X509_VERIFY_PARAM_set1_host(param, hostname.c_str(), 0) == 1;
}

bool IsLoopbackAddress(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).is_loopback();
  }
  return a.is_loopback();
}

namespace {

// Reading the system's root certificates takes tens of milliseconds, and a context is made at
// start-up long before any connection; so the store is filled by the first certificate check
// that needs it, once per context, and every check waits for it.
struct LazyTrustContext {
  explicit LazyTrustContext(boost::asio::ssl::context::method m) : tls(m) {}
  boost::asio::ssl::context tls;
  std::once_flag once;
  bool loaded = false;
};

int VerifyWithLazyTrust(X509_STORE_CTX* store_ctx, void* arg) {
  auto* lazy = static_cast<LazyTrustContext*>(arg);
  // The check's store is the context's own, and it looks certificates up only while it
  // verifies, so filling it here is what the check sees.
  std::call_once(lazy->once, [lazy] {
    lazy->loaded = SSL_CTX_set_default_verify_paths(lazy->tls.native_handle()) == 1;
  });
  if (!lazy->loaded) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    return 0;
  }
  return X509_verify_cert(store_ctx);
}

}  // namespace

Result<std::shared_ptr<boost::asio::ssl::context>> NewClientTlsContext() {
  namespace ssl = boost::asio::ssl;
  auto lazy = std::make_shared<LazyTrustContext>(ssl::context::tls_client);
  ssl::context& ctx = lazy->tls;
  boost::system::error_code ec;
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                  ec);
  if (!ec) ctx.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return Fail(Error("transport: TLS 初始化失败: " + ec.message()));
  SSL_CTX_set_cert_verify_callback(ctx.native_handle(), VerifyWithLazyTrust, lazy.get());
  // The context keeps its trust state alive: callers hold the context, never the wrapper.
  return std::shared_ptr<ssl::context>(lazy, &lazy->tls);
}

Result<std::shared_ptr<boost::asio::ssl::context>> LazyTlsContext::Get() const {
  std::call_once(once_, [this] {
    if (ctx_) return;
    auto made = NewClientTlsContext();
    if (made) {
      ctx_ = std::move(*made);
    } else {
      error_ = made.error();
    }
  });
  if (error_) return Fail(*error_);
  return ctx_;
}

}  // namespace norvalet::transport
