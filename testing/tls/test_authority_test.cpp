/*
 * Exercises the test certificate authority at two levels: OpenSSL's verifier is run directly on
 * the PEM text, and real TLS handshakes run over loopback. The direct tests pass a leaf and a CA
 * certificate through ParseCert into VerifyAgainst, whose result is an exact X509 error code, so a
 * test can tell why a certificate was refused. The last test goes through Handshake, which depends
 * on process-wide state: SharedAuthority must have set SSL_CERT_FILE before the client context is
 * built. Tests that touch the disk work under the test temp directory and remove what they wrote.
 */
#include "testing/tls/test_authority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/transport/tls.h"

namespace norvalet::testtls {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// Reads the first certificate in the text and gives the caller ownership; text that does not parse
// gives a null pointer, so callers check before use. The BIO only views pem's bytes, while the
// X509 has its own data and outlives both.
std::unique_ptr<X509, decltype(&X509_free)> ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return {cert, &X509_free};
}

// The X509 verification result of leaf against ca alone (0 when it verifies).
int VerifyAgainst(const std::string& ca_pem, const std::string& leaf_pem) {
  auto ca = ParseCert(ca_pem);
  auto leaf = ParseCert(leaf_pem);
  // -1 is neither 0 nor a verifier error code, so unparsable input can't pass for a verdict.
  if (!ca || !leaf) return -1;
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference, so ca and store may be freed in either order.
  X509_STORE_add_cert(store, ca.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No intermediates are supplied (the null), so the leaf has to chain straight to ca.
  X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr);
  // Also checks that the leaf's extensions permit use as a TLS server, not just its signature and
  // dates.
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  // The error lives in ctx, so it is read before ctx is freed.
  int rc = X509_verify_cert(ctx) == 1 ? 0 : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return rc;
}

TEST(TestAuthority, ServerCertVerifiesAndNamesLoopback) {
  auto ca = TestAuthority::Create();
  ASSERT_TRUE(ca.has_value()) << ca.error().Text();
  const ServerCert& server = (*ca)->Server();
  EXPECT_THAT((*ca)->CaCertPem(), ::testing::StartsWith("-----BEGIN CERTIFICATE-----"));
  EXPECT_THAT(server.key_pem, ::testing::HasSubstr("PRIVATE KEY"));
  EXPECT_EQ(VerifyAgainst((*ca)->CaCertPem(), server.cert_pem), 0);

  auto leaf = ParseCert(server.cert_pem);
  ASSERT_TRUE(leaf);
  // These checks return 1 for a match, 0 for a mismatch and a negative number for an error;
  // comparing with exactly 1 or 0 keeps an error from counting as a mismatch.
  EXPECT_EQ(X509_check_ip_asc(leaf.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf.get(), "::1", 0), 1);
  EXPECT_EQ(X509_check_host(leaf.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf.get(), "10.0.0.1", 0), 0);
  EXPECT_EQ(X509_check_host(leaf.get(), "example.com", 0, 0, nullptr), 0);
}

TEST(TestAuthority, ForeignAndExpiredCertificatesFail) {
  auto ca = TestAuthority::Create();
  auto other = TestAuthority::Create();
  ASSERT_TRUE(ca.has_value() && other.has_value());
  // This code means no trusted issuer was found for the leaf, which differs from finding one whose
  // signature check fails.
  EXPECT_EQ(VerifyAgainst((*ca)->CaCertPem(), (*other)->Server().cert_pem),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);

  // Valid from 48 to 24 hours ago, with the default names kept, so the dates are the one thing
  // wrong.
  CertSpec expired;
  expired.not_before = -std::chrono::hours(48);
  expired.not_after = -std::chrono::hours(24);
  auto old = (*ca)->Issue(expired);
  ASSERT_TRUE(old.has_value()) << old.error().Text();
  EXPECT_EQ(VerifyAgainst((*ca)->CaCertPem(), old->cert_pem), X509_V_ERR_CERT_HAS_EXPIRED);
}

// A kept authority comes back the same, with a certificate it signed; an unreadable one is
// made anew, and its files are the owner's alone.
TEST(TestAuthority, KeptInAFolderComesBackTheSame) {
  const std::string folder = ::testing::TempDir() + "/norvalet-kept-authority";
  // A folder left by an earlier run would be loaded, and the first call would then not test
  // creation.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto first = TestAuthority::LoadOrCreate(folder);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  auto again = TestAuthority::LoadOrCreate(folder);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ((*again)->CaCertPem(), (*first)->CaCertPem());
  EXPECT_EQ((*again)->Server().cert_pem, (*first)->Server().cert_pem);
  EXPECT_EQ(VerifyAgainst((*first)->CaCertPem(), (*again)->Server().cert_pem), 0);
  auto issued = (*again)->Issue(CertSpec{});
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(VerifyAgainst((*first)->CaCertPem(), issued->cert_pem), 0) << "the kept key signs";
  for (const char* file : {"/authority-key.pem", "/server-key.pem"}) {
    // Masking with perms::all keeps the nine read, write and execute bits, which must equal 0600.
    EXPECT_EQ(std::filesystem::status(folder + file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }

  // A server certificate that does not belong to the kept authority is issued again from it.
  auto foreign = TestAuthority::Create();
  ASSERT_TRUE(foreign.has_value());
  {
    // Certificate and key are replaced together, so they still match each other and only the
    // issuer is wrong. Each temporary stream closes at the end of its statement, so the files are
    // complete before the next load.
    std::ofstream(folder + "/server-cert.pem") << (*foreign)->Server().cert_pem;
    std::ofstream(folder + "/server-key.pem") << (*foreign)->Server().key_pem;
  }
  auto reissued = TestAuthority::LoadOrCreate(folder);
  ASSERT_TRUE(reissued.has_value());
  EXPECT_EQ((*reissued)->CaCertPem(), (*first)->CaCertPem());
  EXPECT_EQ(VerifyAgainst((*first)->CaCertPem(), (*reissued)->Server().cert_pem), 0);

  std::ofstream(folder + "/authority-key.pem") << "not a key";
  auto remade = TestAuthority::LoadOrCreate(folder);
  ASSERT_TRUE(remade.has_value());
  EXPECT_NE((*remade)->CaCertPem(), (*first)->CaCertPem());
  // The server certificate in the folder came from the old authority, so a remade one must bring a
  // new server certificate too.
  EXPECT_EQ(VerifyAgainst((*remade)->CaCertPem(), (*remade)->Server().cert_pem), 0);
  std::filesystem::remove_all(folder);
}

TEST(TestAuthority, WriteCaFileRoundTrips) {
  auto ca = TestAuthority::Create();
  ASSERT_TRUE(ca.has_value());
  std::string path = ::testing::TempDir() + "/norvalet-ca-roundtrip.pem";
  ASSERT_TRUE((*ca)->WriteCaFile(path).has_value());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), (*ca)->CaCertPem());
  std::remove(path.c_str());
  EXPECT_FALSE((*ca)->WriteCaFile("/nonexistent-dir/ca.pem").has_value());
}

// One TLS handshake on loopback with the product's client context: the client verifies the
// chain through SSL_CERT_FILE and the name it asked for. Returns the client's error.
boost::system::error_code Handshake(const ServerCert& server_cert, const std::string& host) {
  asio::io_context io;
  ssl::context server_ctx(ssl::context::tls_server);
  server_ctx.use_certificate_chain(asio::buffer(server_cert.cert_pem));
  server_ctx.use_private_key(asio::buffer(server_cert.key_pem), ssl::context::pem);
  // Port 0 lets the system choose a free port. The acceptor listens once constructed, so the
  // client can connect even before the thread reaches accept.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Declared after the acceptor and server context it uses, so its destructor joins the thread
  // before they are destroyed.
  std::jthread server([&] {
    ssl::stream<asio::ip::tcp::socket> stream(io, server_ctx);
    boost::system::error_code ec;
    acceptor.accept(stream.next_layer(), ec);
    if (!ec) stream.handshake(ssl::stream_base::server, ec);
  });
  auto client_ctx = transport::NewClientTlsContext();
  if (!client_ctx) return asio::error::fault;
  ssl::stream<asio::ip::tcp::socket> stream(io, **client_ctx);
  // This only sends the name to the server; the callback below is what compares the certificate
  // with host.
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  stream.set_verify_callback(ssl::host_name_verification(host));
  boost::system::error_code ec;
  stream.next_layer().connect(acceptor.local_endpoint(), ec);
  if (!ec) stream.handshake(ssl::stream_base::client, ec);
  // Closing the socket ends a server handshake still waiting on the client, so the join can
  // finish.
  stream.next_layer().close();
  return ec;
}

TEST(SharedAuthority, ClientContextTrustsItThroughSslCertFile) {
  auto shared = SharedAuthority();
  ASSERT_TRUE(shared.has_value()) << shared.error().Text();
  auto again = SharedAuthority();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(shared->get(), again->get());
  const char* env = std::getenv("SSL_CERT_FILE");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(std::string(env), SharedCaFile());

  // An error_code converts to true when it holds an error, so EXPECT_FALSE means the handshake
  // succeeded.
  EXPECT_FALSE(Handshake((*shared)->Server(), "127.0.0.1"));
  EXPECT_FALSE(Handshake((*shared)->Server(), "localhost"));
  // Trusted issuer, wrong name; the stranger's certificate below has the right name and an
  // untrusted issuer, so each check is seen to refuse by itself.
  EXPECT_TRUE(Handshake((*shared)->Server(), "example.com"));

  auto stranger = TestAuthority::Create();
  ASSERT_TRUE(stranger.has_value());
  EXPECT_TRUE(Handshake((*stranger)->Server(), "127.0.0.1"));
}

}  // namespace
}  // namespace norvalet::testtls
