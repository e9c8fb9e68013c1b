// The exchange layer against a small server of its own, which can present any certificate, speak
// plain text, stall or answer with hand-written bytes: the cases the messaging test server has
// no reason to offer.
#include "core/transport/https_client.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/base/sync.h"
#include "core/endpoint/url.h"
#include "core/transport/request.h"
#include "core/transport/scripted_server_test_util.h"
#include "testing/tls/test_authority.h"

namespace norvalet::transport {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;

// The shared test authority must be in place before the first client TLS context is made.
std::shared_ptr<const testtls::TestAuthority> Authority() {
  // A failure is recorded here without ending the test, because a function that returns a value
  // cannot use ASSERT. Callers that need a certificate therefore check for null themselves. The
  // error text is evaluated only when the expectation fails, so a good result is never asked for
  // its error.
  auto ca = testtls::SharedAuthority();
  EXPECT_TRUE(ca.has_value()) << ca.error().Text();
  return ca.has_value() ? *ca : nullptr;
}

// Authority() is called for its effect alone and its result dropped; going through this helper
// keeps the order right even in tests that issue no certificate.
std::shared_ptr<HttpsClient> NewClient() {
  Authority();
  return HttpsClient::New();
}

// Header names are kept as the client wrote them and looked up with case, unlike
// HttpsResponse::Header. A name sent twice keeps its last value.
struct Seen {
  std::string method, target;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Serves one connection at a time on 127.0.0.1. With a certificate it speaks TLS; `reply`
// gives the raw bytes written back after the request was read; `raw` (when set) is written as
// soon as the connection opens, without reading anything (a peer that is not TLS); `stall`
// holds the reply until the server is destroyed.
class MiniServer {
 public:
  struct Options {
    std::optional<testtls::ServerCert> cert;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // An empty string still counts as set: nothing is written, the peer's first bytes are read and
    // the connection is closed, which gives a close in mid-handshake.
    std::optional<std::string> raw;
    bool stall = false;
    bool hold_open = false;  // keep the connection open after the reply until destroyed
  };

  // Port 0 lets the system choose a free port, read back once bound. The socket listens before the
  // constructor returns, so a client may connect at once even if the thread has not reached accept
  // yet.
  explicit MiniServer(Options o) : opts_(std::move(o)), acceptor_(io_) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    if (opts_.cert) {
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(opts_.cert->cert_pem));
      tls_->use_private_key(asio::buffer(opts_.cert->key_pem), ssl::context::pem);
    }
    // Started last: Run reads tls_ and the acceptor without a lock, which holds only because the
    // constructor no longer changes them from here on.
    thread_ = std::thread([this] { Run(); });
  }

  // The order matters. stop_ is set first so that whatever wakes the thread finds it; closing
  // release_ frees a reply that is stalled or held open; the connection to its own port wakes a
  // blocked accept. Only then can join return, and the members the thread uses outlive it.
  ~MiniServer() {
    stop_ = true;
    release_.Close();
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
  }

  uint16_t port() const { return port_; }
  // Set once a request was read completely.
  DoneSignal& got_request() { return got_request_; }
  // Returns a copy, since the server thread may write seen_ again for a later connection.
  Seen seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int connections() const { return connections_; }

 private:
  void Run() {
    while (!stop_) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      // The second look at stop_ comes after accept, so the destructor's own connection ends the
      // loop without being counted or served.
      if (ec || stop_) return;
      // Counted before the handshake, so a connection whose TLS fails counts too.
      ++connections_;
      if (opts_.raw) {
        asio::write(sock, asio::buffer(*opts_.raw), ec);
        std::array<char, 512> sink{};
        // Waits for the peer's first bytes, or its close, before the socket goes out of scope.
        // With an empty raw, the client has thus begun its handshake when the connection ends.
        sock.read_some(asio::buffer(sink), ec);
        continue;
      }
      if (tls_) {
        // The stream only refers to sock, which stays the owner and closes the connection at the
        // end of the loop's turn. No TLS shutdown is sent before that.
        ssl::stream<tcp::socket&> s(sock, *tls_);
        s.handshake(ssl::stream_base::server, ec);
        // A failed handshake is an expected outcome here (the client may reject the certificate),
        // so the loop just goes on to the next connection.
        if (!ec) Serve(s);
      } else {
        Serve(sock);
      }
    }
  }

  // Shared by the TLS stream and the bare socket. A request that cannot be read whole returns
  // early, leaving seen_ and got_request_ untouched.
  template <class Stream>
  void Serve(Stream& s) {
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(s, buf, req, ec);
    if (ec) return;
    {
      // The lock covers only the copying: it is gone before the waits below, so seen() does not
      // block while a reply is stalled.
      std::lock_guard lock(mu_);
      seen_.method = std::string(req.method_string());
      seen_.target = std::string(req.target());
      for (const auto& f : req)
        seen_.headers[std::string(f.name_string())] = std::string(f.value());
      seen_.body = req.body();
    }
    // Closed after seen_ is filled, so whoever waits on it finds the request recorded.
    got_request_.Close();
    // Blocks the server's only thread, so no other connection is accepted until the destructor
    // closes release_. The reply is then still written, with its error ignored because the client
    // may be gone.
    if (opts_.stall) release_.Wait(Context::Background());
    asio::write(s, asio::buffer(opts_.reply), ec);
    // Returning would destroy the socket in Run and so end the body early; waiting here keeps a
    // short reply looking like a stalled one.
    if (opts_.hold_open) release_.Wait(Context::Background());
  }

  Options opts_;
  // Must stay declared before acceptor_, which is constructed from it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<ssl::context> tls_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  DoneSignal release_;
  DoneSignal got_request_;
  std::mutex mu_;
  Seen seen_;
};

// A bodiless GET that passes ValidateRequest, for tests to alter. The Host header carries the port
// in every case: host "localhost" and port 8443 give "localhost:8443".
HttpsRequest To(const std::string& host, uint16_t port, bool tls = true) {
  HttpsRequest r;
  r.tls = tls;
  r.hostname = host;
  r.port = port;
  r.host_header = host + ":" + std::to_string(port);
  r.target = "/v1/thing?x=1";
  return r;
}

// The transport's io thread is never destroyed and may free a stream's TLS context while the
// process runs its exit handlers, so OpenSSL must not tear its state down among them: in a child
// that exits, the handlers OpenSSL's own teardown would run never run.
TEST(HttpsClientDeathTest, OpenSslKeepsItsStateThroughExit) {
  // Making and freeing a context first forces OpenSSL to initialise. The handler then turns a
  // teardown into a visible result: if it ran during exit, the child would end with code 3 instead
  // of the expected 0.
  EXPECT_EXIT(
      {
        SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
        OPENSSL_atexit([] { std::_Exit(3); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpsClient, SendsOneRequestAndStreamsTheBody) {
  auto ca = Authority();
  ASSERT_TRUE(ca);
  // A TLS record holds at most 16,384 bytes, so this body needs at least 13 of them, and the sink
  // below is expected to be called more than once.
  const std::string big(200'000, 'z');
  MiniServer server({.cert = ca->Server(),
                     .reply = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nX-Thing: a\r\n"
                              "Content-Length: " +
                              std::to_string(big.size()) + "\r\n\r\n" + big});
  auto client = NewClient();
  ASSERT_TRUE(client);

  struct Case {
    std::string name;
    std::optional<std::string> body;
  };
  // The bodiless case has to run first. MiniServer adds to seen_.headers without clearing it, so a
  // Content-Length from the POST would still be there when the GET checks that none was sent.
  for (const Case& c :
       {Case{"no body", std::nullopt}, Case{"with body", std::string("{\"a\":1}")}}) {
    SCOPED_TRACE(c.name);
    HttpsRequest req = To("127.0.0.1", server.port());
    req.method = c.body ? "POST" : "GET";
    req.headers = {{"X-NRVL-Build", "77"}};
    // The request only views these bytes; c.body outlives the exchange.
    if (c.body) req.body = AsBytes(*c.body);
    auto resp = client->Send(Context::Background(), req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    // A redirect is a reply like any other: it is never followed.
    EXPECT_EQ((*resp)->status(), 302);
    // Asked for in lower case while the reply spells it "Location", which checks the caseless
    // lookup.
    EXPECT_EQ((*resp)->Header("location"), "/elsewhere");
    EXPECT_EQ((*resp)->Header("x-thing"), "a");

    size_t total = 0, chunks = 0;
    ASSERT_TRUE((*resp)->CopyTo([&](ByteView v) {
      total += v.size();
      ++chunks;
      return Ok();
    }));
    EXPECT_EQ(total, big.size());
    EXPECT_GT(chunks, 1u);

    Seen seen = server.seen();
    EXPECT_EQ(seen.method, req.method);
    EXPECT_EQ(seen.target, "/v1/thing?x=1");
    EXPECT_EQ(seen.headers["Host"], req.host_header);
    EXPECT_EQ(seen.headers["Connection"], "close");
    EXPECT_EQ(seen.headers["X-NRVL-Build"], "77");
    if (c.body) {
      EXPECT_EQ(seen.headers["Content-Length"], std::to_string(c.body->size()));
      EXPECT_EQ(seen.body, *c.body);
    } else {
      EXPECT_EQ(seen.headers.count("Content-Length"), 0u);
    }
  }
  EXPECT_EQ(server.connections(), 2);  // no keep-alive: one connection per request
}

TEST(HttpsClient, ReadUpToStopsAtTheLimit) {
  auto ca = Authority();
  ASSERT_TRUE(ca);
  MiniServer server(
      {.cert = ca->Server(),
       .reply = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a')});
  auto client = NewClient();
  ASSERT_TRUE(client);
  auto resp = client->Send(Context::Background(), To("localhost", server.port()));
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  // The body holds 5000 bytes: this call stops at 4096, and ReadAll must then return the other
  // 904, so bytes read ahead past the limit are kept for the next call.
  auto first = (*resp)->ReadUpTo(4096);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 4096u);
  auto rest = (*resp)->ReadAll();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->size(), 5000u - 4096u);
}

TEST(HttpsClient, TlsFailuresAreClassified) {
  auto ca = Authority();
  ASSERT_TRUE(ca);
  // A second authority that the client does not trust; what it issues differs from the good
  // certificate in its issuer.
  auto stranger = testtls::TestAuthority::Create();
  ASSERT_TRUE(stranger.has_value());
  testtls::CertSpec other_name;
  other_name.dns_names = {"other.example"};
  other_name.ip_addresses = {"10.9.8.7"};
  // Both ends of the validity lie in the past, the later one by 24 hours.
  testtls::CertSpec expired;
  expired.not_before = -std::chrono::hours(48);
  expired.not_after = -std::chrono::hours(24);
  auto wrong_name = ca->Issue(other_name);
  auto old = ca->Issue(expired);
  ASSERT_TRUE(wrong_name.has_value() && old.has_value());

  struct Case {
    std::string name;
    MiniServer::Options server;
    std::string host;
    const ErrorKind* want;
  };
  const std::vector<Case> cases = {
      {"unknown authority",
       {.cert = (*stranger)->Server()},
       "127.0.0.1",
       &kErrCertUnknownAuthority},
      {"host-name mismatch (DNS)", {.cert = *wrong_name}, "localhost", &kErrCertHostMismatch},
      {"host-name mismatch (IP)", {.cert = *wrong_name}, "127.0.0.1", &kErrCertHostMismatch},
      {"expired", {.cert = *old}, "127.0.0.1", &kErrCertExpired},
      {"not TLS at all",
       {.raw = std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")},
       "127.0.0.1",
       &kErrNotTls},
      {"closed during handshake", {.raw = std::string()}, "127.0.0.1", &kErrTlsHandshake},
  };
  auto client = NewClient();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiniServer server(c.server);
    auto resp = client->Send(Context::Background(), To(c.host, server.port()));
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().Is(*c.want)) << resp.error().Text();
    // Besides its own kind, each failure must belong to the general TLS class, including the peer
    // that answers in plain text and the one that just closes.
    EXPECT_TRUE(IsTlsFailure(resp.error()));
    EXPECT_THAT(resp.error().Text(), HasSubstr(std::string(c.want->text)));
  }
}

TEST(HttpsClient, NetworkFailuresAreNotTls) {
  auto client = NewClient();
  ASSERT_TRUE(client);
  uint16_t closed_port;
  {
    // Started and destroyed only to obtain a port number on which this server no longer listens,
    // so the connection is refused.
    MiniServer gone({});
    closed_port = gone.port();
  }
  auto refused = client->Send(Context::Background(), To("127.0.0.1", closed_port));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(IsTlsFailure(refused.error())) << refused.error().Text();
  EXPECT_THAT(refused.error().Text(), HasSubstr("连接失败"));
}

TEST(HttpsClient, PlainTextOnlyToLoopback) {
  auto client = NewClient();
  ASSERT_TRUE(client);
  // Default options hold no certificate, so the server reads the request straight from the socket.
  MiniServer plain({});
  auto ok = client->Send(Context::Background(), To("127.0.0.1", plain.port(), /*tls=*/false));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ((*ok)->status(), 200);

  // 192.0.2.0/24 is reserved for documentation; nothing is dialled.
  auto refused = client->Send(Context::Background(), To("192.0.2.10", 80, /*tls=*/false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kErrPlainTextNotLoopback)) << refused.error().Text();
}

TEST(HttpsClient, RefusesFieldsThatWouldChangeTheRequest) {
  auto ca = Authority();
  ASSERT_TRUE(ca);
  MiniServer server({.cert = ca->Server()});
  auto client = NewClient();
  ASSERT_TRUE(client);
  struct Case {
    std::string name;
    // Changes one part of an otherwise valid request, so a refusal can only come from that part.
    std::function<void(HttpsRequest&)> spoil;
  };
  const std::vector<Case> cases = {
      {"value with CRLF",
       [](HttpsRequest& r) {
         r.headers = {{"X-NRVL-Build", "1\r\nX-Evil: 1"}};
       }},
      {"value with LF",
       [](HttpsRequest& r) {
         r.headers = {{"Authorization", "Bearer a\nb"}};
       }},
      {"value with NUL",
       [](HttpsRequest& r) {
         // The length is given because a string built from the bare literal would stop at the NUL
         // and leave "a", which is a valid value.
         r.headers = {{"X", std::string("a\0b", 3)}};
       }},
      {"name with blank",
       [](HttpsRequest& r) {
         r.headers = {{"X Evil", "1"}};
       }},
      {"empty name",
       [](HttpsRequest& r) {
         r.headers = {{"", "1"}};
       }},
      {"target with blank", [](HttpsRequest& r) { r.target = "/a b"; }},
      {"target not absolute path", [](HttpsRequest& r) { r.target = "a"; }},
      {"method with blank", [](HttpsRequest& r) { r.method = "GET /x"; }},
      {"host with CRLF", [](HttpsRequest& r) { r.host_header = "h\r\nX: 1"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsRequest req = To("127.0.0.1", server.port());
    c.spoil(req);
    // Checked both directly and through Send, which must refuse the request itself rather than
    // rely on callers to validate first.
    EXPECT_TRUE(ValidateRequest(req).error().Is(kErrBadRequestField));
    auto resp = client->Send(Context::Background(), req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().Is(kErrBadRequestField)) << resp.error().Text();
  }
  EXPECT_EQ(server.connections(), 0);
  HttpsRequest fine = To("127.0.0.1", server.port());
  // The other side of the rule: an empty value is allowed although an empty name is not, and a tab
  // is the control character a value may hold.
  fine.headers = {{"X-NRVL-Build", ""}, {"User-Note", "tab\tand blanks ok"}};
  EXPECT_TRUE(ValidateRequest(fine).has_value());
}

TEST(HttpsClient, ContextEndsAStalledExchange) {
  auto ca = Authority();
  ASSERT_TRUE(ca);
  auto client = NewClient();
  ASSERT_TRUE(client);

  {
    SCOPED_TRACE("deadline");
    MiniServer server({.cert = ca->Server(), .stall = true});
    // Whichever step the 200 ms run out in, even the handshake, the result must be the deadline's
    // error and not a TLS failure.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
    auto resp = client->Send(ctx, To("127.0.0.1", server.port()));
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().Is(kErrDeadlineExceeded)) << resp.error().Text();
    EXPECT_FALSE(IsTlsFailure(resp.error()));
  }
  {
    SCOPED_TRACE("cancelled while waiting for the reply");
    MiniServer server({.cert = ca->Server(), .stall = true});
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancels only after the server has read the whole request, so the client is past its
    // handshake and writing. The thread holds its own copy of cancel.
    std::thread canceller([&, cancel = cancel] {
      server.got_request().Wait(Context::Background());
      cancel();
    });
    auto resp = client->Send(ctx, To("127.0.0.1", server.port()));
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    canceller.join();
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().Is(kErrCanceled)) << resp.error().Text();
  }
  {
    SCOPED_TRACE("cancelled before sending");
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    // No server is needed on this port: the context has already ended, and its error must be
    // reported instead of a failed connection.
    auto resp = client->Send(ctx, To("127.0.0.1", 9));
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().Is(kErrCanceled));
  }
}

TEST(HttpsClient, BodyReadFailures) {
  auto ca = Authority();
  ASSERT_TRUE(ca);
  auto client = NewClient();
  ASSERT_TRUE(client);
  // The head arrives, the promised body never does: the connection stays open (the deadline
  // ends the read) or closes (the read fails at once).
  struct Case {
    std::string name;
    bool hold_open;
    std::string want;
  };
  // Both cases promise 100 bytes and send the 7 of "partial". Holding the connection open leaves
  // the deadline to end the read; closing it must give a read error well before that.
  for (const Case& c : {Case{"stalled", true, std::string(kErrDeadlineExceeded.text)},
                        Case{"truncated", false, "读取响应正文失败"}}) {
    SCOPED_TRACE(c.name);
    MiniServer server({.cert = ca->Server(),
                       .reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
                       .hold_open = c.hold_open});
    // Long enough for the handshake and the head on a loaded machine: only the body may stall.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    auto resp = client->Send(ctx, To("127.0.0.1", server.port()));
    // The head is complete, so Send succeeds in both cases and the failure belongs to ReadAll,
    // which then returns the error and not the 7 bytes.
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    auto body = (*resp)->ReadAll();
    ASSERT_FALSE(body.has_value());
    EXPECT_THAT(body.error().Text(), HasSubstr(c.want));
    EXPECT_EQ(body.error().Is(kErrDeadlineExceeded), c.hold_open);
  }
}

// --- the body as it arrives: cut, trickled, held ----------------------------------------------

using testing::ReplyHead;
using testing::ReplyWriter;
using testing::ScriptedRequest;
using testing::ScriptedServer;

// Bytes 0, 1 and 2 are 7, 138 and 18 (269 % 251). As 251 is prime, 251 neighbouring bytes all
// differ and the series repeats only after that, so a lost, doubled or shifted stretch shows
// unless its length is a multiple of 251.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

// The handler runs on behalf of the server, and the tests' handlers capture locals by reference;
// those must be declared before the server so that they outlive it.
std::unique_ptr<ScriptedServer> Scripted(bool tls, ScriptedServer::Handler handler) {
  std::optional<testtls::ServerCert> cert;
  if (tls) cert = Authority()->Server();
  return std::make_unique<ScriptedServer>(std::move(handler), cert);
}

// Reads until want bytes have come (or the body ends or fails), each read into a buffer far
// larger than what was sent: a read that waited to fill its buffer would never return.
Result<std::string> ReadSome(HttpsResponse& resp, size_t want) {
  std::string got;
  std::vector<uint8_t> buf(256 * 1024);
  while (got.size() < want) {
    ASSIGN_OR_RETURN(size_t n, resp.Read(buf));
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  return got;
}

TEST(HttpsClientBody, BytesBeforeACutComeFirstAndTheErrorAfterThem) {
  const std::string body = Pattern(100'000);
  constexpr size_t kCut = 40'000;
  struct Framing {
    std::string name;
    std::string head;  // the head and whatever framing precedes the bytes sent
  };
  // The chunked head announces a single chunk of 100,000 bytes (186a0 in hex), so the cut falls
  // inside a chunk, just as it falls inside the counted length in the other framing.
  const std::vector<Framing> framings = {
      {"length", ReplyHead(200, body.size())},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      fmt::format("{:x}\r\n", body.size())},
  };
  auto client = NewClient();
  ASSERT_TRUE(client);
  for (const bool tls : {false, true}) {
    for (const Framing& f : framings) {
      for (const bool sink : {false, true}) {
        SCOPED_TRACE(
            fmt::format("{} {} {}", tls ? "tls" : "plain", f.name, sink ? "CopyTo" : "Read"));
        auto server = Scripted(tls, [&](const ScriptedRequest&, ReplyWriter& out) {
          out.Write(f.head + body.substr(0, kCut));
        });
        auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
        auto resp = client->Send(ctx, To("127.0.0.1", server->port(), tls));
        ASSERT_TRUE(resp.has_value()) << resp.error().Text();
        std::string got;
        std::optional<Error> err;
        if (sink) {
          auto st = (*resp)->CopyTo([&](ByteView v) {
            got.append(reinterpret_cast<const char*>(v.data()), v.size());
            return Ok();
          });
          if (!st) err = st.error();
        } else {
          std::vector<uint8_t> buf(256 * 1024);
          for (;;) {
            auto n = (*resp)->Read(buf);
            if (!n) {
              err = n.error();
              break;
            }
            // A clean end leaves err empty, which the check below reports: 40,000 of 100,000 bytes
            // must not pass for a whole body.
            if (*n == 0) break;
            got.append(reinterpret_cast<const char*>(buf.data()), *n);
          }
        }
        EXPECT_EQ(got.size(), kCut);
        EXPECT_TRUE(got == body.substr(0, kCut));
        ASSERT_TRUE(err.has_value()) << "a cut body must not look complete";
        EXPECT_THAT(err->Text(), HasSubstr("读取响应正文失败"));
        // The error must stem from the closed connection, not from the 30-second limit that merely
        // keeps the test from hanging.
        EXPECT_FALSE(err->Is(kErrDeadlineExceeded)) << err->Text();
        // And it stays failed.
        std::vector<uint8_t> one(1);
        // After the error, a further read must fail again and not return 0, which a caller would
        // take for the end.
        EXPECT_FALSE((*resp)->Read(one).has_value());
      }
    }
  }
}

TEST(HttpsClientBody, EachReadReturnsWhatHasArrivedWithoutWaitingForMore) {
  constexpr size_t kPiece = 1000;
  constexpr int kPieces = 4;
  const std::string body = Pattern(kPiece * kPieces);
  auto client = NewClient();
  ASSERT_TRUE(client);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    // One piece at a time, each only once the test has read the one before.
    auto server = Scripted(tls, [&](const ScriptedRequest&, ReplyWriter& out) {
      out.Write(ReplyHead(200, body.size()) + body.substr(0, kPiece));
      for (int i = 1; i < kPieces; ++i) {
        // Gives up when no further step will come, so the handler does not go on writing after the
        // test has stopped early.
        if (!out.AwaitStep()) return;
        out.Write(body.substr(i * kPiece, kPiece));
      }
    });
    // Generous: a read that waits for a full buffer fails by this deadline instead of hanging.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
    auto resp = client->Send(ctx, To("127.0.0.1", server->port(), tls));
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    std::string got;
    for (int i = 0; i < kPieces; ++i) {
      auto piece = ReadSome(**resp, kPiece);
      ASSERT_TRUE(piece.has_value()) << "piece " << i << ": " << piece.error().Text();
      got += *piece;
      // Exactly equal, not just at least: the next piece is not written before Step(), so more
      // bytes cannot have arrived.
      ASSERT_EQ(got.size(), (i + 1) * kPiece);
      // Called four times while the handler waits three times, as the first piece goes out with
      // the head; the last step has no piece to release.
      server->Step();
    }
    EXPECT_TRUE(got == body);
    std::vector<uint8_t> buf(16);
    // All 4000 promised bytes are read, so this must report the end at once.
    auto end = (*resp)->Read(buf);
    ASSERT_TRUE(end.has_value()) << end.error().Text();
    EXPECT_EQ(*end, 0u);
  }
}

TEST(HttpsClientBody, AHeldReplyGivesItsBytesThenTheContextsEnd) {
  const std::string body = Pattern(10'000);
  auto client = NewClient();
  ASSERT_TRUE(client);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    auto server = Scripted(tls, [&](const ScriptedRequest&, ReplyWriter& out) {
      out.Write(ReplyHead(200, body.size()) + body.substr(0, 500));
      out.Hold();
    });
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto resp = client->Send(ctx, To("127.0.0.1", server->port(), tls));
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    // Takes all 500 bytes sent before cancelling. None are left to hand out first, so the next
    // Read must give the cancellation itself.
    auto first = ReadSome(**resp, 500);
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    EXPECT_TRUE(*first == body.substr(0, 500));
    cancel();
    std::vector<uint8_t> buf(1024);
    auto after = (*resp)->Read(buf);
    ASSERT_FALSE(after.has_value());
    EXPECT_TRUE(after.error().Is(kErrCanceled)) << after.error().Text();
  }
}

}  // namespace
}  // namespace norvalet::transport
