/*
 * Runs real TLS handshakes over loopback to pin down when a client context fills its trust store
 * and what its certificate checks then decide. Each handshake builds its own server and sockets
 * but borrows the client context, so a test can reuse one context and compare its store's object
 * count between handshakes.
 */
#include "core/transport/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/tls/test_authority.h"

namespace norvalet::transport {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// Both getters return borrowed pointers, so nothing is freed here. Call it while no handshake runs
// on ctx, since the count is read without a lock.
int TrustedCertificates(ssl::context& ctx) {
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.native_handle())));
}

// One handshake on loopback between a server with cert and a client on client_ctx, checking
// the name host. Returns the client's error.
boost::system::error_code Handshake(const testtls::ServerCert& cert, ssl::context& client_ctx,
                                    const std::string& host = "127.0.0.1") {
  asio::io_context io;
  ssl::context server_ctx(ssl::context::tls_server);
  server_ctx.use_certificate_chain(asio::buffer(cert.cert_pem));
  server_ctx.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);
  // Port 0 takes any free port, so parallel calls don't collide. The acceptor listens once
  // constructed, so the client may connect before the thread reaches accept.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::jthread server([&] {
    ssl::stream<asio::ip::tcp::socket> stream(io, server_ctx);
    boost::system::error_code ec;
    acceptor.accept(stream.next_layer(), ec);
    if (!ec) stream.handshake(ssl::stream_base::server, ec);
  });
  ssl::stream<asio::ip::tcp::socket> stream(io, client_ctx);
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  // Runs inside the chain verification, so a wrong name fails the handshake even when the issuer
  // is trusted.
  stream.set_verify_callback(ssl::host_name_verification(host));
  boost::system::error_code ec;
  stream.next_layer().connect(acceptor.local_endpoint(), ec);
  if (!ec) stream.handshake(ssl::stream_base::client, ec);
  // After a failed check the server may still be reading; closing the socket ends that, so the
  // thread's join on return can finish.
  stream.next_layer().close();
  return ec;
}

// Making a context reads no certificate store; its first check does, once, and what it read
// serves every later check, also a failing one.
TEST(ClientTlsContextTest, TrustStoreIsLoadedAtTheFirstCheckOnly) {
  auto authority = testtls::SharedAuthority();
  ASSERT_TRUE(authority.has_value()) << authority.error().Text();
  auto ctx = NewClientTlsContext();
  ASSERT_TRUE(ctx.has_value()) << ctx.error().Text();
  EXPECT_EQ(TrustedCertificates(**ctx), 0);

  // An error_code is true on failure, so EXPECT_FALSE expects success.
  EXPECT_FALSE(Handshake((*authority)->Server(), **ctx));
  const int loaded = TrustedCertificates(**ctx);
  EXPECT_GT(loaded, 0);

  struct Case {
    std::string host;
    bool ok;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"localhost", true},
                        Case{"example.com", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(!Handshake((*authority)->Server(), **ctx, c.host), c.ok);
    EXPECT_EQ(TrustedCertificates(**ctx), loaded);
  }
  // Same call and default host as the first handshake; only the authority differs, one the loaded
  // store doesn't hold.
  auto stranger = testtls::TestAuthority::Create();
  ASSERT_TRUE(stranger.has_value());
  EXPECT_TRUE(Handshake((*stranger)->Server(), **ctx));
}

// First checks that race on one fresh context all see the whole store.
TEST(ClientTlsContextTest, ConcurrentFirstChecksAllSucceed) {
  auto authority = testtls::SharedAuthority();
  ASSERT_TRUE(authority.has_value()) << authority.error().Text();
  for (int round = 0; round < 3; ++round) {
    // A context loads its store once, so each round needs a fresh one to race again.
    auto ctx = NewClientTlsContext();
    ASSERT_TRUE(ctx.has_value());
    constexpr int kThreads = 8;
    std::vector<boost::system::error_code> results(kThreads);
    {
      // The inner scope joins every client before results is read; each thread writes only its own
      // element.
      std::vector<std::jthread> clients;
      for (int i = 0; i < kThreads; ++i) {
        clients.emplace_back([&, i] { results[i] = Handshake((*authority)->Server(), **ctx); });
      }
    }
    for (int i = 0; i < kThreads; ++i) EXPECT_FALSE(results[i]) << results[i].message();
  }
}

}  // namespace
}  // namespace norvalet::transport
