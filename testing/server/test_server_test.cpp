/*
 * Runs a real TestServer on a loopback port inside the test process, talks to it over TLS and
 * WebSocket, and checks replies, relay frames, logs and stored state. Call makes one HTTPS
 * exchange per connection, WsClient keeps one relay connection open, and Account supplies the keys
 * and signatures that registration and login check. A test starts a server, gets a token from
 * Account::Login or IssueToken, and passes it on through Bearer or WsClient::Connect. The client
 * side runs on the test's thread while the server works on its own, so connection counts and held
 * requests are awaited before they are checked.
 */
#include "testing/server/test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/device_cert.h"
#include "core/e2ee/domains.h"
#include "core/e2ee/signed_prekey.h"
#include "core/transport/tls.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"
#include "testing/server/state_file.h"
#include "testing/support/temp_dir.h"

namespace norvalet::testserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Awaiting with this token yields the error code as the first tuple element instead of throwing,
// which is why the awaits below unpack into names such as [ec, n]. With plain use_awaitable a
// refused connection would leave the coroutine as an exception.
const auto kTuple = asio::as_tuple(asio::use_awaitable);

// Either status is the HTTP status and error is clear, or the exchange failed: then status is 0,
// body is empty and error holds the step's reason.
struct Reply {
  int status = 0;  // 0: no reply (dropped, timed out, TLS failure)
  std::string body;
  boost::system::error_code error;
  // The parser does not throw here: a body that is not JSON, an empty one included, gives a
  // discarded value. Indexing that value with a key still throws, so check status first where the
  // body is in doubt.
  Json json() const { return Json::parse(body, nullptr, false); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One HTTPS exchange on a fresh connection, with the product's TLS client context.
Reply Call(uint16_t port, std::string method, std::string target, std::string body = {},
           Headers headers = {}, std::chrono::seconds timeout = std::chrono::seconds(10)) {
  // Each call has its own context and blocks its thread until the exchange is over, so calls from
  // several threads do not disturb each other.
  asio::io_context io;
  auto ctx = transport::NewClientTlsContext();
  EXPECT_TRUE(ctx.has_value());
  // The coroutine reaches its captures through this lambda object, so the lambda has to be a named
  // local that lives until io.run() returns. Spawning from a temporary lambda would leave the
  // references dangling at the first suspension.
  auto run = [&]() -> asio::awaitable<Reply> {
    Reply out;
    beast::ssl_stream<beast::tcp_stream> stream(io, **ctx);
    // Ties the certificate to the address dialled, in addition to the context's check of the
    // authority that signed it.
    stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    auto& tcp_layer = beast::get_lowest_layer(stream);
    // This one deadline covers connect, handshake, write and read together, because it is not
    // renewed between them. When it passes, the pending step fails and the caller sees status 0.
    tcp_layer.expires_after(timeout);
    auto [cec] = co_await tcp_layer.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kTuple);
    if (cec) co_return Reply{0, {}, cec};
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
    if (hec) co_return Reply{0, {}, hec};
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    // set replaces a field of the same name: a repeated name keeps its last value, and a caller's
    // Host wins over the one above. A caller's Content-Type is overwritten below whenever the
    // request counts as having a body.
    for (auto& [k, v] : headers) req.set(k, v);
    // POST and PUT count as having a body even when it is empty, as in the revoke request;
    // prepare_payload then writes Content-Length: 0. Raw blob segments are labelled
    // application/json too.
    if (!body.empty() || method == "POST" || method == "PUT") {
      req.body() = body;
      req.set(http::field::content_type, "application/json");
    }
    // Asks the server to close after its answer, since the connection serves one exchange. No TLS
    // shutdown follows; the socket closes when the stream is destroyed.
    req.keep_alive(false);
    req.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
    if (wec) co_return Reply{0, {}, wec};
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    auto [rec, rn] = co_await http::async_read(stream, buffer, res, kTuple);
    if (rec) co_return Reply{0, {}, rec};
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    co_return out;
  };
  // run() returns once the coroutine has ended, so the future is ready by then and get() does not
  // block. An exception inside the coroutine is rethrown to the test by get().
  auto future = asio::co_spawn(io, run(), asio::use_future);
  io.run();
  return future.get();
}

// Takes no timeout, so every call through this overload has the ten-second default.
Reply Call(const TestServer& server, std::string method, std::string target, std::string body = {},
           Headers headers = {}) {
  return Call(server.Port(), std::move(method), std::move(target), std::move(body),
              std::move(headers));
}

Headers Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// A WebSocket client of one device; every wait is bounded by the stream's own time-outs.
class WsClient {
 public:
  // Keeps a reference only, so the server must outlive the client. The tests get this by declaring
  // the server first.
  explicit WsClient(const TestServer& server) : server_(server) {}

  // The handshake's HTTP status: 101 on success, the refusal's status otherwise.
  int Connect(const std::string& token) {
    // Returns 0 when the TCP connection or the TLS handshake fails, since no HTTP status exists at
    // that point.
    auto ctx = transport::NewClientTlsContext();
    EXPECT_TRUE(ctx.has_value());
    ctx_ = *ctx;
    ws_ = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io_, *ctx_);
    ws_->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    int status = 0;
    Run([&]() -> asio::awaitable<void> {
      auto& tcp_layer = beast::get_lowest_layer(*ws_);
      tcp_layer.expires_after(std::chrono::seconds(10));
      auto [cec] = co_await tcp_layer.async_connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_.Port()), kTuple);
      if (cec) co_return;
      auto [hec] = co_await ws_->next_layer().async_handshake(ssl::stream_base::client, kTuple);
      if (hec) co_return;
      // The websocket stream has its own time-outs, set next. Left running, the TCP deadline would
      // cut the connection ten seconds after the connect began, however busy it was.
      tcp_layer.expires_never();
      // Ten seconds for the handshake and ten of silence afterwards, with keep-alive pings off. A
      // read that gets nothing therefore fails instead of hanging the test.
      websocket::stream_base::timeout t{std::chrono::seconds(10), std::chrono::seconds(10), false};
      ws_->set_option(t);
      // The stream keeps the decorator, so the token is captured by copy rather than by reference
      // to Connect's argument.
      ws_->set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
        req.set(http::field::authorization, "Bearer " + token);
        req.set("X-NRVL-Platform", "windows");
      }));
      websocket::response_type res;
      auto [ec] = co_await ws_->async_handshake(res, "127.0.0.1", "/v1/ws", kTuple);
      // Read before ec is looked at: a refused upgrade completes with an error but still fills
      // res, which is how callers see 401, 426 or 503.
      status = static_cast<int>(res.result_int());
      // Messages go out as text unless this is set, and the relay's frames are raw bytes.
      if (!ec) ws_->binary(true);
    });
    return status;
  }

  // Returns when the frame has been written, not when the server has handled it. A test that
  // depends on its effect has to read an answer first, such as Accepted or Pong.
  void Send(ByteView frame) {
    Run([&]() -> asio::awaitable<void> {
      auto [ec, n] = co_await ws_->async_write(asio::buffer(frame.data(), frame.size()), kTuple);
      EXPECT_FALSE(ec) << ec.message();
    });
  }

  // The next binary message, or nullopt when the connection ended (see CloseCode).
  std::optional<Bytes> Read() {
    std::optional<Bytes> out;
    Run([&]() -> asio::awaitable<void> {
      beast::flat_buffer buffer;
      // One read gives one whole message, however many WebSocket fragments carried it.
      auto [ec, n] = co_await ws_->async_read(buffer, kTuple);
      if (ec) {
        // Holds the last failure: a close frame from the server gives websocket::error::closed, a
        // cut connection some other error. A later successful read does not reset it.
        error_ = ec;
        co_return;
      }
      // flat_buffer keeps its content in one contiguous block, so a single pointer and size cover
      // the message.
      auto data = buffer.data();
      auto* p = static_cast<const uint8_t*>(data.data());
      out = Bytes(p, p + data.size());
    });
    return out;
  }

  // Only a read that ended in a proper close handshake yields a code. After a dropped connection
  // this is nullopt, which lets a test tell CloseWebSockets from DropWebSockets.
  std::optional<uint16_t> CloseCode() const {
    if (error_ != websocket::error::closed) return std::nullopt;
    return ws_->reason().code;
  }
  boost::system::error_code error() const { return error_; }

  // Sends a close frame and waits for the peer's; its outcome is ignored. The server may still
  // count the connection as live for a moment, so await the count before relying on it.
  void Close() {
    Run([&]() -> asio::awaitable<void> {
      co_await ws_->async_close(websocket::close_code::normal, kTuple);
    });
  }

 private:
  // Runs the context only until this operation ends: the stream's own timers stay pending.
  template <class F>
  void Run(F f) {
    // f is this function's own copy, so the captures its coroutine uses stay valid until the loop
    // below has seen it finish.
    bool finished = false;
    // A context that ran out of work in an earlier call stays stopped, and run_one would then
    // return 0 at once without starting the new operation.
    io_.restart();
    // The handler drops the exception pointer, so an exception thrown inside the operation ends it
    // without reaching the test. Failures are reported through error codes and EXPECT instead.
    asio::co_spawn(io_, f(), [&](std::exception_ptr) { finished = true; });
    while (!finished && io_.run_one() > 0) {
    }
  }

  const TestServer& server_;
  // Declared before ctx_ and ws_ so that it is destroyed after them: the stream's sockets and
  // timers are still registered with this context when they are torn down.
  asio::io_context io_;
  std::shared_ptr<ssl::context> ctx_;
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
  boost::system::error_code error_;
};

// An account with real keys, as the client session makes it.
struct Account {
  ID16 user{};
  ID16 device{};
  // Signs the device certificate. Its public half goes out as ikSigPub, under which the server
  // checks that certificate.
  crypto::Ed25519KeyPair ik_sig;
  // Only the public half is kept, as with dk_dh and spk_pub: the tests publish these keys but
  // never derive a secret from them.
  Key32 ik_dh{};
  // Signs logins and the signed prekey. Its public half is inside the certificate, so the server
  // can check both without any further key.
  crypto::Ed25519KeyPair dk_sig;
  Key32 dk_dh{};
  e2ee::DeviceCert cert;
  Key32 spk_pub{};
  Sig64 spk_sig{};
  // Goes both into spk_sig and into spkExpiresAt. Changing it after Make leaves the signature
  // covering the old value.
  int64_t spk_expires = 1'900'000'000'000;

  // Builds a consistent account of one device: the certificate names this user and device, and the
  // prekey signature matches the certificate's device key. The default platform 3 is the one the
  // device list shows as "windows".
  static Account Make(int platform = 3) {
    Account a;
    EXPECT_TRUE(DefaultRandom().Fill(a.user).has_value());
    EXPECT_TRUE(DefaultRandom().Fill(a.device).has_value());
    a.ik_sig = *crypto::GenerateEd25519();
    a.ik_dh = crypto::GenerateX25519()->pub;
    a.dk_sig = *crypto::GenerateEd25519();
    a.dk_dh = crypto::GenerateX25519()->pub;
    a.cert.UserID = a.user;
    a.cert.DeviceID = a.device;
    a.cert.DKSigPub = a.dk_sig.pub;
    a.cert.DKDhPub = a.dk_dh;
    a.cert.Platform = static_cast<uint8_t>(platform);
    a.cert.IssuedAt = 1'800'000'000'000;
    // Signing comes after every field is set. A field changed afterwards no longer matches the
    // signature, and the server refuses the certificate.
    EXPECT_TRUE(a.cert.Sign(a.ik_sig.priv.view()).has_value());
    a.spk_pub = crypto::GenerateX25519()->pub;
    // The 0 is the prekey's ID and has to equal the spkId that RegisterBody sends.
    a.spk_sig =
        *e2ee::SignSignedPrekey(a.dk_sig.priv.view(), 0, a.spk_expires, a.device, a.spk_pub);
    return a;
  }

  // IDs travel as hex, keys, signatures and the certificate as Base64. The platform is read from
  // the certificate so that the two agree; a test wanting a mismatch edits the returned object, as
  // LoginRefusals does with 4 against 3.
  Json RegisterBody(const std::string& username, const std::string& invite = "INVITE-1") const {
    return Json{{"inviteCode", invite},
                {"username", username},
                {"userId", HexEncode(user)},
                {"ikSigPub", Base64Encode(ik_sig.pub)},
                {"ikDhPub", Base64Encode(ik_dh)},
                {"deviceId", HexEncode(device)},
                {"deviceCert", Base64Encode(cert.Encode())},
                {"platform", cert.Platform},
                {"spkId", 0},
                {"spkPub", Base64Encode(spk_pub)},
                {"spkSig", Base64Encode(spk_sig)},
                {"spkExpiresAt", spk_expires}};
  }

  // Challenge and verify; the token, or empty with the failing reply in *failure.
  std::string Login(const TestServer& server, Reply* failure = nullptr) const {
    // Every call fetches a fresh challenge, because a nonce serves one verify only.
    Reply challenge = Call(server, "GET", "/v1/auth/challenge");
    EXPECT_EQ(challenge.status, 200);
    std::string nonce_text = challenge.json().value("nonce", "");
    auto nonce = Base64Decode(nonce_text);
    EXPECT_TRUE(nonce.has_value() && nonce->size() == 32);
    // The signature covers the decoded 32 nonce bytes and the raw device ID, appended in this
    // order. The request carries the nonce as the very text received and the device ID as hex.
    Bytes message(e2ee::kLoginSigPrefix.begin(), e2ee::kLoginSigPrefix.end());
    Append(message, *nonce);
    Append(message, device);
    auto sig = crypto::Ed25519Sign(dk_sig.priv.view(), message);
    Json body{{"deviceId", HexEncode(device)}, {"nonce", nonce_text}, {"sig", Base64Encode(*sig)}};
    Reply verify = Call(server, "POST", "/v1/auth/verify", body.dump());
    // A refusal is no test failure here, because some tests want one. *failure is written only in
    // this case and otherwise keeps what it held.
    if (verify.status != 200) {
      if (failure != nullptr) *failure = verify;
      return {};
    }
    return verify.json().value("token", "");
  }
};

// A failed start records a test failure and returns null, so callers check the pointer with
// ASSERT_TRUE before using it. The streamed error() is evaluated only when the expectation fails.
std::unique_ptr<TestServer> StartServer(Options options = {}) {
  auto server = TestServer::Start(std::move(options));
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  return server ? std::move(*server) : nullptr;
}

// An encoded envelope from sender with one wrap per recipient.
Bytes MakeEnvelope(const ID16& user, const ID16& device, const std::vector<ID16>& recipients,
                   ID16* message_id = nullptr, std::optional<ID16> preset_id = std::nullopt) {
  wire::Header header;
  header.SenderUserID = user;
  header.SenderDeviceID = device;
  // A preset ID makes this a further envelope of a message already sent, which the relay
  // recognises by its MessageID. Without one each call makes a new message.
  if (preset_id) {
    header.MessageID = *preset_id;
  } else {
    EXPECT_TRUE(DefaultRandom().Fill(header.MessageID).has_value());
  }
  if (message_id != nullptr) *message_id = header.MessageID;
  Bytes hdr = *header.Encode();
  // Signature, ciphertext and wrap are filler of fixed length, and all recipients get the same
  // wrap. That is enough for the relay, which accepts these envelopes; a real recipient could not
  // open them.
  Bytes sig(64, 0x5a);
  Bytes ct(40, 0x11);
  Bytes wrap(48, 0x22);
  wire::Envelope env;
  env.Hdr = hdr;
  env.Sig = sig;
  env.Ct = ct;
  for (const ID16& r : recipients) env.Wraps.push_back(wire::Wrap{r, wrap});
  return *env.Encode();
}

// Sixteen random bytes, so collisions can be ignored. Tests also use a fresh ID as a user, device
// or object the server has never heard of.
ID16 RandomId() {
  ID16 id{};
  EXPECT_TRUE(DefaultRandom().Fill(id).has_value());
  return id;
}

// --- lifecycle and health ---------------------------------------------------------------------

TEST(TestServer, RefusesAddressesOtherThanLoopback) {
  for (const char* host : {"0.0.0.0", "10.1.2.3", "::", "example.com", ""}) {
    Options options;
    options.host = host;
    auto server = TestServer::Start(options);
    ASSERT_FALSE(server.has_value()) << host;
    EXPECT_TRUE(server.error().Is(kErrNotLoopback)) << server.error().Text();
  }
  Options local;
  local.host = "localhost";
  auto server = StartServer(local);
  ASSERT_TRUE(server);
  // The URL shows the numeric address even though the options said "localhost".
  EXPECT_THAT(server->BaseUrl(), ::testing::StartsWith("https://127.0.0.1:"));
  EXPECT_EQ(server->WsUrl(), "wss://127.0.0.1:" + std::to_string(server->Port()) + "/v1/ws");
  server->Stop();
  server->Stop();
}

TEST(TestServer, HealthAnswersFollowTheSwitch) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  Reply ok = Call(*server, "GET", "/healthz");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json(), Json({{"ok", true}}));

  server->SetHealth(Health::kNotOk);
  EXPECT_EQ(Call(*server, "GET", "/healthz").json(), Json({{"ok", false}}));

  server->SetHealth(Health::kOversized);
  Reply big = Call(*server, "GET", "/healthz");
  EXPECT_EQ(big.body.size(), 5000u);
  // The only closing brace is the last of the 5,000 bytes, so a reader that stops at 4,096 is left
  // with an unfinished object, while the whole body parses.
  EXPECT_EQ(big.body.find('}'), 4999u);
  EXPECT_TRUE(big.json().value("ok", false));

  server->SetHealth(Health::kOk);
  int id = server->AddFault(Fault::Status("/healthz", 503));
  EXPECT_EQ(Call(*server, "GET", "/healthz").status, 503);
  server->RemoveFault(id);
  EXPECT_EQ(Call(*server, "GET", "/healthz").status, 200);
}

TEST(TestServer, UntrustedAuthorityFailsTheClientsCertificateCheck) {
  auto stranger = testtls::TestAuthority::Create();
  ASSERT_TRUE(stranger.has_value());
  Options options;
  // This authority is not the process's shared one, so the client's TLS context does not trust it.
  options.authority = *stranger;
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  Reply r = Call(*server, "GET", "/healthz");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.error);
  // The client gives up during the handshake and never sends a request, so nothing is logged.
  EXPECT_TRUE(server->Requests().empty());
}

// --- faults and the request log ---------------------------------------------------------------

TEST(TestServer, FaultsAndRequestLog) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  Fault once = Fault::Status("/v1/client-policy", 426, R"({"error":"upgrade"})");
  // The rule is used up by the first match, so the second GET of the same path below reaches the
  // real route and its new policy.
  once.times = 1;
  server->AddFault(once);
  Reply refused = Call(*server, "GET", "/v1/client-policy?platform=windows&build=", "",
                       {{"X-NRVL-Build", "1.2.3"}});
  EXPECT_EQ(refused.status, 426);
  EXPECT_EQ(refused.body, R"({"error":"upgrade"})");
  server->SetClientPolicy(R"({"minBuild":"2"})");
  EXPECT_EQ(Call(*server, "GET", "/v1/client-policy").body, R"({"minBuild":"2"})");

  Fault redirect = Fault::Status("/v1/register", 302);
  redirect.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
  // Limited to POST, so the GET that follows passes the rule by and gets the route's own 405.
  redirect.method = "POST";
  server->AddFault(redirect);
  EXPECT_EQ(Call(*server, "POST", "/v1/register", "{}").status, 302);
  EXPECT_EQ(Call(*server, "GET", "/v1/register").status, 405);

  server->AddFault(Fault::Drop("/v1/devices*"));
  Reply dropped = Call(*server, "GET", "/v1/devices");
  EXPECT_EQ(dropped.status, 0);

  auto log = server->Requests();
  // Five calls, five entries, in order: 426, the served policy, 302, 405 and the dropped one.
  // Requests that a fault answers or drops are logged as well.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/v1/client-policy");
  EXPECT_EQ(log[0].query, "platform=windows&build=");
  EXPECT_THAT(log[0].QueryKeys(), ElementsAre("platform", "build"));
  // A key sent with an empty value gives an empty string, not nullopt; "build=" is present in the
  // query.
  EXPECT_EQ(log[0].Query("build"), "");
  EXPECT_EQ(log[0].Header("x-nrvl-build"), "1.2.3");
  EXPECT_EQ(log[0].status, 426);
  EXPECT_EQ(log[2].body, "{}");
  EXPECT_EQ(log[2].status, 302);
  EXPECT_EQ(log[3].status, 405);
  EXPECT_EQ(log[4].status, 0);
  server->ClearLogs();
  EXPECT_TRUE(server->Requests().empty());
}

TEST(TestServer, StalledRequestIsServedWhenReleased) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->AddFault(Fault::Stall("/healthz"));
  // Call blocks until it is answered, so it needs a thread of its own while this one releases the
  // request.
  std::thread client([&] {
    Reply r = Call(*server, "GET", "/healthz");
    EXPECT_EQ(r.status, 200);
  });
  // A request enters the log when it is read, before it is answered. That is why the entry can be
  // awaited here while its status is still 0.
  ASSERT_TRUE(server->AwaitRequests([](auto& log) { return log.size() == 1; }));
  EXPECT_EQ(server->Requests()[0].status, 0);
  server->ClearFaults();
  // The join comes before the last check so that the status is looked at after the answer has
  // arrived.
  client.join();
  EXPECT_EQ(server->Requests()[0].status, 200);
}

// --- registration and login -------------------------------------------------------------------

TEST(TestServer, RegistrationAndLoginRoundTrip) {
  Options options;
  options.invite_codes = {"INVITE-1"};
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  Account alice = Account::Make();

  // The refused attempt leaves nothing behind: the same user, device and name register
  // successfully right after it.
  EXPECT_EQ(Call(*server, "POST", "/v1/register", alice.RegisterBody("alice", "WRONG").dump())
                .json()["error"]["code"],
            "invalid_invite");
  Reply reg = Call(*server, "POST", "/v1/register", alice.RegisterBody("alice").dump());
  ASSERT_EQ(reg.status, 200) << reg.body;
  EXPECT_EQ(reg.json()["userId"], HexEncode(alice.user));
  EXPECT_EQ(reg.json()["dirVersion"], 1);
  // A fresh account has other user and device IDs, so the name is the only clash and the code is
  // "username_taken" rather than "user_exists".
  Reply again = Call(*server, "POST", "/v1/register", Account::Make().RegisterBody("alice").dump());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["error"]["code"], "username_taken");

  std::string token = alice.Login(*server);
  ASSERT_EQ(token.size(), 64u);
  Reply dir = Call(*server, "GET", "/v1/keys/" + HexEncode(alice.user), "", Bearer(token));
  ASSERT_EQ(dir.status, 200) << dir.body;
  Json d = dir.json();
  EXPECT_EQ(d["ikSigPub"], Base64Encode(alice.ik_sig.pub));
  ASSERT_EQ(d["devices"].size(), 1u);
  EXPECT_EQ(d["devices"][0]["cert"], Base64Encode(alice.cert.Encode()));
  EXPECT_EQ(d["devices"][0]["signedPrekey"]["pub"], Base64Encode(alice.spk_pub));
  EXPECT_EQ(Call(*server, "GET", "/v1/keys/" + HexEncode(alice.user)).status, 401);

  Reply devices = Call(*server, "GET", "/v1/devices", "", Bearer(token));
  ASSERT_EQ(devices.json()["devices"].size(), 1u);
  EXPECT_EQ(devices.json()["devices"][0]["platform"], "windows");
  // "current" marks the device whose token made the request.
  EXPECT_EQ(devices.json()["devices"][0]["current"], true);
}

TEST(TestServer, LoginRefusals) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  Account alice = Account::Make();
  ASSERT_EQ(Call(*server, "POST", "/v1/register", alice.RegisterBody("alice").dump()).status, 200);

  // A signature by another key, a reused nonce and an unknown device are all refused.
  Reply challenge = Call(*server, "GET", "/v1/auth/challenge");
  std::string nonce = challenge.json()["nonce"];
  EXPECT_EQ(challenge.json()["expiresIn"], 60);
  Account mallory = Account::Make();
  Bytes message(e2ee::kLoginSigPrefix.begin(), e2ee::kLoginSigPrefix.end());
  Append(message, *Base64Decode(nonce));
  Append(message, alice.device);
  auto forged = crypto::Ed25519Sign(mallory.dk_sig.priv.view(), message);
  Json body{
      {"deviceId", HexEncode(alice.device)}, {"nonce", nonce}, {"sig", Base64Encode(*forged)}};
  // The forged signature is refused, and the attempt still consumes the nonce.
  EXPECT_EQ(Call(*server, "POST", "/v1/auth/verify", body.dump()).status, 401);
  auto good = crypto::Ed25519Sign(alice.dk_sig.priv.view(), message);
  body["sig"] = Base64Encode(*good);
  // This signature is correct, so the refusal can only come from the nonce being spent.
  EXPECT_EQ(Call(*server, "POST", "/v1/auth/verify", body.dump()).status, 401);
  Reply unknown;
  // Mallory signs properly with a key of her own, but her device was never registered.
  EXPECT_TRUE(mallory.Login(*server, &unknown).empty());
  EXPECT_EQ(unknown.status, 401);

  // A certificate for another platform than the request names is refused at registration.
  Account bob = Account::Make(4);
  // The certificate says platform 4 while the request is changed to 3.
  Json wrong = bob.RegisterBody("bob");
  wrong["platform"] = 3;
  EXPECT_EQ(Call(*server, "POST", "/v1/register", wrong.dump()).status, 400);

  // After revocation of its last device the account is gone and the token names the revocation.
  std::string token = alice.Login(*server);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(
      Call(*server, "POST", "/v1/devices/" + HexEncode(alice.device) + "/revoke", "", Bearer(token))
          .status,
      200);
  Reply after = Call(*server, "GET", "/v1/devices", "", Bearer(token));
  EXPECT_EQ(after.status, 401);
  // The server remembers whose token this was: the code is "device_revoked", not the
  // "unauthorized" of a token it never knew.
  EXPECT_EQ(after.json()["error"]["code"], "device_revoked");
  Reply relogin;
  EXPECT_TRUE(alice.Login(*server, &relogin).empty());
  EXPECT_EQ(relogin.json()["error"]["code"], "device_revoked");
}

// --- relay ------------------------------------------------------------------------------------

TEST(TestServer, AStateFileKeepsAccountsAndUndeliveredEnvelopesAcrossRuns) {
  // Declared before the servers and so removed after them. The second server writes the state file
  // again when it is destroyed at the end of the test, and the directory still exists then.
  testsupport::TempDir dir;
  Options options;
  options.state_file = (dir.path() / "server-state.json").string();
  Account alice = Account::Make();
  const ID16 bob_dev = RandomId();
  Bytes envelope;
  {
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    ASSERT_EQ(Call(*server, "POST", "/v1/register", alice.RegisterBody("alice").dump()).status,
              200);
    // The token is not needed. The call makes the device known, and the relay puts envelopes only
    // into the mailboxes of known devices.
    server->IssueToken(RandomId(), bob_dev);
    WsClient sender(*server);
    ASSERT_EQ(sender.Connect(alice.Login(*server)), 101);
    envelope = MakeEnvelope(alice.user, alice.device, {bob_dev});
    sender.Send(wire::SendFrame(envelope));
    ASSERT_TRUE(sender.Read().has_value());  // accepted
    ASSERT_EQ(server->Mailbox(bob_dev).size(), 1u);
    // Stopping writes the state file, so this has to happen before the second server starts and
    // reads it.
    server->Stop();
  }
  auto again = StartServer(options);
  ASSERT_TRUE(again);
  // The account signs in again with its keys, its directory is served, the name stays taken.
  const std::string token = alice.Login(*again);
  ASSERT_EQ(token.size(), 64u);
  Reply dir_reply = Call(*again, "GET", "/v1/keys/" + HexEncode(alice.user), "", Bearer(token));
  ASSERT_EQ(dir_reply.status, 200) << dir_reply.body;
  EXPECT_EQ(dir_reply.json()["devices"].size(), 1u);
  EXPECT_EQ(
      Call(*again, "POST", "/v1/register", Account::Make().RegisterBody("alice").dump()).status,
      409);
  // The envelope that was not delivered yet waits for its device.
  ASSERT_EQ(again->Mailbox(bob_dev).size(), 1u);
  EXPECT_EQ(again->Mailbox(bob_dev).at(0).envelope, envelope);
}

TEST(TestServer, AStateFileThatIsNotOneStopsTheStart) {
  testsupport::TempDir dir;
  Options options;
  options.state_file = (dir.path() / "server-state.json").string();
  // The text is valid JSON of the wrong shape, which must be an error rather than a start with
  // empty state. The temporary stream is flushed and closed at the end of this statement, before
  // the server reads the file.
  std::ofstream(options.state_file) << "{\"version\": 1, \"users\": 3}";
  auto server = TestServer::Start(options);
  ASSERT_FALSE(server.has_value());
  EXPECT_TRUE(server.error().Is(kErrBadStateFile)) << server.error().Text();
}

TEST(TestServer, RelayDeliversAcceptsAndRedeliversUntilAcknowledged) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  ID16 alice_user = RandomId(), alice_dev = RandomId(), bob_user = RandomId(), bob_dev = RandomId();
  std::string alice_token = server->IssueToken(alice_user, alice_dev);
  std::string bob_token = server->IssueToken(bob_user, bob_dev);

  WsClient alice(*server);
  ASSERT_EQ(alice.Connect(alice_token), 101);
  ID16 message_id{};
  Bytes envelope =
      MakeEnvelope(alice_user, alice_dev, {bob_dev, alice_dev, RandomId()}, &message_id);
  alice.Send(wire::SendFrame(envelope));
  auto accepted = alice.Read();
  ASSERT_TRUE(accepted.has_value());
  auto acc = wire::ParseInbound(*accepted);
  ASSERT_TRUE(acc.has_value());
  // Accepted is the first frame: both known devices have a wrap, so there is nothing to report as
  // missing. The third wrap, for a device nobody knows, is skipped without an error.
  EXPECT_EQ(acc->Type, wire::kFrameAccepted);
  EXPECT_EQ(acc->MessageID, message_id);
  EXPECT_EQ(acc->EnvID, 1);
  // The envelope holds a wrap for the sending device too, yet the relay does not send it back
  // there.
  EXPECT_TRUE(server->Mailbox(alice_dev).empty());

  // Bob connects after the send: backlog, then the envelope; unacknowledged, it comes again.
  for (int round = 1; round <= 2; ++round) {
    WsClient bob(*server);
    ASSERT_EQ(bob.Connect(bob_token), 101);
    auto backlog = wire::ParseInbound(*bob.Read());
    ASSERT_TRUE(backlog.has_value());
    EXPECT_EQ(backlog->Type, wire::kFrameBacklog);
    EXPECT_EQ(backlog->Pending, 1);
    auto deliver = wire::ParseInbound(*bob.Read());
    ASSERT_TRUE(deliver.has_value());
    EXPECT_EQ(deliver->Type, wire::kFrameDeliver);
    EXPECT_EQ(deliver->EnvID, 1);
    EXPECT_EQ(deliver->Envelope, envelope);
    // Round 1 ends without an acknowledgement, so the same entry is written out once more and its
    // count reaches 2.
    EXPECT_EQ(server->Mailbox(bob_dev).at(0).deliveries, round);
    if (round == 2) {
      bob.Send(wire::AckFrame(1));
      // An Ack has no answer of its own. Frames of one connection are handled in order, so the
      // Pong shows that the Ack before it has taken effect.
      bob.Send(wire::PingFrame());
      auto pong = wire::ParseInbound(*bob.Read());
      ASSERT_TRUE(pong.has_value());
      EXPECT_EQ(pong->Type, wire::kFramePong);
      EXPECT_TRUE(server->Mailbox(bob_dev).empty());
    }
    bob.Close();
    // Waits until the old connection is gone, so that the next one starts from the mailbox alone.
    // The device is named because Alice's connection stays open.
    ASSERT_TRUE(server->AwaitLiveWebSockets(0, bob_dev));
  }

  // A live recipient gets new envelopes at once; nothing old comes back after the ack.
  WsClient bob(*server);
  ASSERT_EQ(bob.Connect(bob_token), 101);
  ASSERT_TRUE(server->AwaitLiveWebSockets(1, bob_dev));
  // Three bytes that are no envelope: Enqueue stores and delivers them as they are.
  int64_t injected = server->Enqueue(bob_dev, Bytes{1, 2, 3});
  // The first frame is the delivery itself. The mailbox was empty when Bob connected, so no
  // Backlog came before it.
  auto live = wire::ParseInbound(*bob.Read());
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->EnvID, injected);
  EXPECT_EQ(live->Envelope, (Bytes{1, 2, 3}));

  auto frames = server->Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].device, alice_dev);
  EXPECT_EQ(frames[0].bytes, wire::SendFrame(envelope));
}

TEST(TestServer, RelayNamesTheDevicesAnEnvelopeLackedBeforeItsAcceptance) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const ID16 alice_user = RandomId(), alice_dev = RandomId();
  const ID16 bob_user = RandomId(), bob_old = RandomId(), bob_new = RandomId();
  const std::string alice_token = server->IssueToken(alice_user, alice_dev);
  server->IssueToken(bob_user, bob_old);
  server->IssueToken(bob_user, bob_new);
  WsClient alice(*server);
  ASSERT_EQ(alice.Connect(alice_token), 101);
  auto read = [&] {
    std::optional<Bytes> frame = alice.Read();
    EXPECT_TRUE(frame.has_value());
    auto in = wire::ParseInbound(frame.value_or(Bytes{}));
    EXPECT_TRUE(in.has_value());
    return in.value_or(wire::Inbound{});
  };

  // Sealed for Bob's first device only: the report names the second, then the acceptance.
  ID16 msg{};
  alice.Send(wire::SendFrame(MakeEnvelope(alice_user, alice_dev, {bob_old}, &msg)));
  const wire::Inbound report = read();
  EXPECT_EQ(report.Type, wire::kFrameMissingDevices);
  EXPECT_EQ(report.MessageID, msg);
  // Only bob_new is named. alice_dev has no wrap either, but it is the sending device and is left
  // out.
  EXPECT_THAT(report.Missing, ElementsAre(wire::MissingDevice{bob_user, bob_new}));
  const wire::Inbound accepted = read();
  EXPECT_EQ(accepted.Type, wire::kFrameAccepted);
  EXPECT_EQ(accepted.EnvID, report.EnvID);
  EXPECT_TRUE(server->Mailbox(bob_new).empty());

  // The same message for the missing device keeps the envelope ID and draws no report.
  alice.Send(wire::SendFrame(MakeEnvelope(alice_user, alice_dev, {bob_new}, nullptr, msg)));
  const wire::Inbound again = read();
  EXPECT_EQ(again.Type, wire::kFrameAccepted);
  EXPECT_EQ(again.EnvID, accepted.EnvID);
  ASSERT_EQ(server->Mailbox(bob_new).size(), 1u);
  EXPECT_EQ(server->Mailbox(bob_new)[0].env_id, accepted.EnvID);
  EXPECT_EQ(server->Mailbox(bob_old).size(), 1u);

  // A server that never reports: the acceptance alone, and a new message takes a new ID.
  server->ReportMissingDevices(false);
  // bob_new is lacking once more, and only the switch keeps the report away. No preset ID is
  // passed, so this is a new message.
  alice.Send(wire::SendFrame(MakeEnvelope(alice_user, alice_dev, {bob_old})));
  const wire::Inbound quiet = read();
  EXPECT_EQ(quiet.Type, wire::kFrameAccepted);
  EXPECT_EQ(quiet.EnvID, accepted.EnvID + 1);
}

TEST(TestServer, RelayAnswersBadFramesWithErrorFrames) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  ID16 user = RandomId(), dev = RandomId();
  WsClient client(*server);
  ASSERT_EQ(client.Connect(server->IssueToken(user, dev)), 101);
  struct Case {
    Bytes frame;
    uint16_t code;
  };
  // Names the connection's device but a foreign user. The frame is well formed, so it draws 403
  // where the three malformed ones draw 400.
  Bytes forged = wire::SendFrame(MakeEnvelope(RandomId(), dev, {RandomId()}));
  for (const Case& c : {Case{Bytes{0x01, 0x09}, 400}, Case{Bytes{0x02, 0x00}, 400},
                        Case{Bytes{0x85}, 400}, Case{forged, 403}}) {
    // All four frames use the same connection, so an Error frame does not end it.
    client.Send(c.frame);
    auto reply = wire::ParseInbound(*client.Read());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Type, wire::kFrameError);
    EXPECT_EQ(reply->Code, c.code);
  }
}

// --- WebSocket switches -----------------------------------------------------------------------

TEST(TestServer, WebSocketSwitches) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  ID16 user = RandomId(), dev = RandomId();
  std::string token = server->IssueToken(user, dev);

  EXPECT_EQ(WsClient(*server).Connect("not-a-token"), 401);
  for (int status : {401, 426, 503}) {
    int id = server->AddFault(Fault::Status("/v1/ws", status));
    // The token is valid; the injected rule answers the upgrade before the route looks at it.
    EXPECT_EQ(WsClient(*server).Connect(token), status);
    server->RemoveFault(id);
  }

  // 1000 and 1001 are standard close codes, and 4006 lies in the range that RFC 6455 leaves to
  // applications. The server passes each one on unchanged.
  for (uint16_t code : {1000, 1001, 4006}) {
    WsClient client(*server);
    ASSERT_EQ(client.Connect(token), 101);
    ASSERT_TRUE(server->AwaitLiveWebSockets(1, dev));
    EXPECT_EQ(server->SendFrame(Bytes{0x85, 0x01}, dev), 1u);
    EXPECT_EQ(client.Read(), (Bytes{0x85, 0x01}));
    EXPECT_EQ(server->CloseWebSockets(code, dev), 1u);
    EXPECT_FALSE(client.Read().has_value());
    EXPECT_EQ(client.CloseCode(), code);
    // Without this wait the old connection could satisfy the next round's wait for one live
    // connection.
    ASSERT_TRUE(server->AwaitLiveWebSockets(0, dev));
  }

  WsClient dropped(*server);
  ASSERT_EQ(dropped.Connect(token), 101);
  ASSERT_TRUE(server->AwaitLiveWebSockets(1));
  EXPECT_EQ(server->DropWebSockets(), 1u);
  EXPECT_FALSE(dropped.Read().has_value());
  // The connection was cut without a close frame, so there is no code to report.
  EXPECT_FALSE(dropped.CloseCode().has_value());
}

TEST(TestServer, StalledWebSocketReadsResume) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  ID16 user = RandomId(), dev = RandomId();
  WsClient client(*server);
  ASSERT_EQ(client.Connect(server->IssueToken(user, dev)), 101);
  // Once the first Pong is back the server is waiting on its next read; the stall lets that
  // read finish and holds every later one.
  const Bytes pong{wire::kFramePong};
  client.Send(wire::PingFrame());
  EXPECT_EQ(client.Read(), pong);
  server->StallWebSocketReads(true);
  // This ping completes the read that was already pending, so it is answered in spite of the
  // stall.
  client.Send(wire::PingFrame());
  EXPECT_EQ(client.Read(), pong);
  client.Send(wire::PingFrame());
  // The third ping has been sent, but no read is open for it, so the log still holds two frames.
  EXPECT_EQ(server->Frames().size(), 2u);
  server->StallWebSocketReads(false);
  EXPECT_EQ(client.Read(), pong);
  EXPECT_EQ(server->Frames().size(), 3u);
}

// --- routes -------------------------------------------------------------------------------------

TEST(TestServer, BlobUploadResumesAndChecksDigest) {
  Options options;
  options.blob_chunk_size = 4;
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  std::string token = server->IssueToken(RandomId(), RandomId());
  std::string other = server->IssueToken(RandomId(), RandomId());
  ID16 blob = RandomId();
  std::string path = "/v1/blobs/" + HexEncode(blob);
  std::string data = "0123456789";
  Json begin{{"blobId", HexEncode(blob)}, {"kind", 0}, {"size", data.size()}};
  Reply began = Call(*server, "POST", "/v1/blobs", begin.dump(), Bearer(token));
  ASSERT_EQ(began.status, 200) << began.body;
  EXPECT_EQ(began.json()["chunkSize"], 4);
  EXPECT_TRUE(began.json()["expiresAt"].is_null());

  struct Step {
    int64_t offset;
    std::string bytes;
    int status;
    int64_t next;
  };
  // With a size of 10: "0123" brings the upload to 4, offset 8 would leave a gap (409), "4567"
  // brings it to 8, and the same segment again still ends at 8. "89x" would reach 11, past the
  // declared size (400), and leaves the upload at 8.
  for (const Step& step : {Step{0, "0123", 200, 4}, Step{8, "89", 409, 0}, Step{4, "4567", 200, 8},
                           Step{4, "4567", 200, 8}, Step{8, "89x", 400, 0}}) {
    Reply r = Call(*server, "PUT", path + "?offset=" + std::to_string(step.offset), step.bytes,
                   Bearer(token));
    EXPECT_EQ(r.status, step.status) << step.offset << " " << r.body;
    if (step.status == 200) {
      EXPECT_EQ(r.json()["received"], step.bytes.size());
      EXPECT_EQ(r.json()["offset"], step.next);
    }
  }
  auto digest = crypto::Sha256(AsBytes(data));
  Json commit{{"sha256", Base64Encode(digest)}};
  // The digest is right, but only 8 of the 10 bytes have arrived.
  EXPECT_EQ(
      Call(*server, "POST", path + "/commit", commit.dump(), Bearer(token)).json()["error"]["code"],
      "incomplete");
  // A second begin resumes where the upload stands.
  ASSERT_EQ(Call(*server, "POST", "/v1/blobs", begin.dump(), Bearer(token)).status, 200);
  // Offset 8 is accepted only because the second begin kept the 8 bytes already received; after a
  // restart from 0 it would be a gap.
  EXPECT_EQ(Call(*server, "PUT", path + "?offset=8", "89", Bearer(token)).status, 200);
  Json wrong{{"sha256", Base64Encode(crypto::Sha256(AsBytes("nope")))}};
  // A wrong digest leaves the upload in place, since the correct commit right after it succeeds
  // without sending anything again.
  EXPECT_EQ(Call(*server, "POST", path + "/commit", wrong.dump(), Bearer(token)).status, 400);
  Reply committed = Call(*server, "POST", path + "/commit", commit.dump(), Bearer(token));
  EXPECT_EQ(committed.json()["size"], data.size());

  Reply download = Call(*server, "GET", path, "", Bearer(other));
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, data);
  EXPECT_EQ(server->Blob(blob), ToBytes(data));
  // Another user's delete answers 404, not 403, and the blob stays: the owner can still delete it
  // on the next line.
  EXPECT_EQ(Call(*server, "DELETE", path, "", Bearer(other)).status, 404);
  EXPECT_EQ(Call(*server, "DELETE", path, "", Bearer(token)).status, 200);
  EXPECT_EQ(Call(*server, "GET", path, "", Bearer(token)).status, 404);
  // The blob is gone by now, yet the answer is 401: the token is checked before the blob is looked
  // up.
  EXPECT_EQ(Call(*server, "GET", path).status, 401);
}

TEST(TestServer, FavoritePinQuota) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  std::string token = server->IssueToken(RandomId(), RandomId());
  auto begin = [&](int kind, int64_t size) {
    Json body{{"blobId", HexEncode(RandomId())}, {"kind", kind}, {"size", size}};
    return Call(*server, "POST", "/v1/blobs", body.dump(), Bearer(token));
  };
  EXPECT_EQ(begin(3, 1000).status, 200);
  // Set after 1000 bytes are already pinned. 1000 + 600 = 1600 is over the limit, while 1000 + 500
  // = 1500 just fits, which also shows that the refused begin was not counted.
  server->SetFavoritePinQuota(1500);
  // Pins begun already count; other kinds never do.
  Reply refused = begin(3, 600);
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(refused.json()["error"]["code"], "user_quota");
  EXPECT_EQ(begin(3, 500).status, 200);
  EXPECT_EQ(begin(0, 5000).status, 200);
  server->SetFavoritePinQuota(std::nullopt);
  EXPECT_EQ(begin(3, 5000).status, 200);
}

TEST(TestServer, BlobDownloadSwitchesAndLog) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  std::string token = server->IssueToken(RandomId(), RandomId());
  ID16 blob = RandomId();
  std::string path = "/v1/blobs/" + HexEncode(blob);
  server->PutBlob(blob, ToBytes(std::string_view("sealed")));

  server->OversizeBlobDownloads(blob, 1);
  Reply longer = Call(*server, "GET", path, "", Bearer(token));
  EXPECT_EQ(longer.status, 200);
  // The surplus consists of zero bytes, here one of them.
  EXPECT_EQ(longer.body, std::string("sealed") + '\0');
  server->OversizeBlobDownloads(blob, 0);
  EXPECT_EQ(Call(*server, "GET", path, "", Bearer(token)).body, "sealed");

  EXPECT_TRUE(server->DropBlob(blob));
  EXPECT_FALSE(server->DropBlob(blob));
  EXPECT_EQ(Call(*server, "GET", path, "", Bearer(token)).status, 404);
  EXPECT_FALSE(server->Blob(blob));

  // Only downloads are logged, each once, in the order they ended.
  EXPECT_EQ(Call(*server, "DELETE", path, "", Bearer(token)).status, 404);
  std::vector<BlobDownload> log = server->BlobDownloads();
  ASSERT_EQ(log.size(), 3u);
  std::vector<int> statuses;
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].blob_id, blob);
    EXPECT_LE(log[i].started, log[i].ended);
    if (i > 0) {
      // The calls run one after another, so each download starts no earlier than the previous one
      // ended.
      EXPECT_GE(log[i].started, log[i - 1].ended);
    }
    statuses.push_back(log[i].status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 404}));
  server->ClearLogs();
  EXPECT_TRUE(server->BlobDownloads().empty());
}

TEST(TestServer, GroupChainOrdersAppendsByEpoch) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  std::string token = server->IssueToken(RandomId(), RandomId());
  std::string ops = "/v1/groups/" + HexEncode(RandomId()) + "/ops";
  EXPECT_EQ(Call(*server, "GET", ops + "?since=0&limit=500", "", Bearer(token)).status, 404);
  auto append = [&](int64_t epoch) {
    Json body{{"epoch", epoch}, {"op", Base64Encode(AsBytes("op" + std::to_string(epoch)))}};
    return Call(*server, "POST", ops, body.dump(), Bearer(token));
  };
  // The chain is empty and expects epoch 0, so 1 is ahead.
  EXPECT_EQ(append(1).json()["error"]["code"], "epoch_gap");
  EXPECT_EQ(append(0).status, 200);
  EXPECT_EQ(append(1).status, 200);
  EXPECT_EQ(append(1).json()["error"]["code"], "epoch_conflict");
  // The latest epoch is 1 and the next must be 2. An epoch already taken is a conflict, a later
  // one a gap.
  EXPECT_EQ(append(3).json()["error"]["code"], "epoch_gap");
  // since is inclusive: asking from 1 returns the operation of epoch 1 itself.
  Json page = Call(*server, "GET", ops + "?since=1&limit=500", "", Bearer(token)).json();
  EXPECT_EQ(page["epoch"], 1);
  ASSERT_EQ(page["ops"].size(), 1u);
  EXPECT_EQ(page["ops"][0]["op"], Base64Encode(AsBytes("op1")));
  // Cuts the three letters of "ops" off the path and puts "members" in their place.
  std::string members = ops.substr(0, ops.size() - 3) + "members";
  Json stale{{"epoch", 0}, {"userIds", Json::array()}};
  EXPECT_EQ(Call(*server, "POST", members, stale.dump(), Bearer(token)).status, 409);
  Json fresh{{"epoch", 1}, {"userIds", {HexEncode(RandomId())}}};
  EXPECT_EQ(Call(*server, "POST", members, fresh.dump(), Bearer(token)).status, 200);
}

TEST(TestServer, LinkMailboxIsTakenOnce) {
  // Declared before the server, which keeps a pointer to it, so the clock outlives the server.
  FakeClock clock;
  Options options;
  options.clock = &clock;
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  std::string token = server->IssueToken(RandomId(), RandomId());
  std::string id = HexEncode(RandomId());
  std::string path = "/v1/link/sessions/" + id;
  Json create{{"sessionId", id}};
  // Making and emptying a mailbox need no token; depositing into it does, as the 401 below shows.
  EXPECT_EQ(Call(*server, "POST", "/v1/link/sessions", create.dump()).json()["expiresIn"], 600);
  EXPECT_EQ(Call(*server, "GET", path).status, 204);
  Json blob{{"blob", Base64Encode(AsBytes("payload"))}};
  EXPECT_EQ(Call(*server, "POST", path, blob.dump()).status, 401);
  EXPECT_EQ(Call(*server, "POST", path, blob.dump(), Bearer(token)).status, 200);
  Reply refill = Call(*server, "POST", path, blob.dump(), Bearer(token));
  EXPECT_EQ(refill.status, 410);
  EXPECT_EQ(refill.json()["error"]["code"], "link_taken");
  EXPECT_EQ(Call(*server, "GET", path).json()["blob"], Base64Encode(AsBytes("payload")));

  // A mailbox never made is a plain 404; one taken or expired says so with 410 "link_taken" for
  // an hour after its lifetime, on a deposit as on a take.
  const std::string& taken = path;
  std::string expired = "/v1/link/sessions/" + HexEncode(RandomId());
  // "/v1/link/sessions/" is 18 characters long, so the rest of the path is the session ID.
  Call(*server, "POST", "/v1/link/sessions", Json{{"sessionId", expired.substr(18)}}.dump());
  EXPECT_EQ(Call(*server, "POST", expired, blob.dump(), Bearer(token)).status, 200);
  // One second past the 600 second lifetime. This ends the mailbox with the untouched deposit too,
  // and its content is no longer handed out.
  clock.Advance(std::chrono::seconds(601));

  struct Case {
    std::string name, path;
    int status;
    Json code;
  };
  const std::string never = "/v1/link/sessions/" + HexEncode(RandomId());
  const Case cases[] = {
      {"never made", never, 404, nullptr},
      {"taken", taken, 410, "link_taken"},
      {"expired with its deposit", expired, 410, "link_taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The GET runs before the POST, as initialiser lists are evaluated left to right. The deposit
    // does not revive an ended mailbox.
    for (const Reply& r : {Call(*server, "GET", c.path),
                           Call(*server, "POST", c.path, blob.dump(), Bearer(token))}) {
      EXPECT_EQ(r.status, c.status);
      // An error without a code gives null here, which matches the nullptr of the "never made"
      // case.
      EXPECT_EQ(r.json()["error"].value("code", Json()), c.code);
    }
  }

  // Now 4201 seconds after the start, one past the lifetime and the hour of remembrance (600 +
  // 3600).
  clock.Advance(std::chrono::seconds(3600));
  EXPECT_EQ(Call(*server, "GET", taken).status, 404);
}

TEST(TestServer, SyncItemsConflictOnStaleRevisions) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  std::string token = server->IssueToken(RandomId(), RandomId());
  std::string item = "/v1/sync/1/" + HexEncode(RandomId());
  auto put = [&](int64_t rev, std::string_view ct) {
    return Call(*server, "PUT", item, Json{{"rev", rev}, {"ct", Base64Encode(AsBytes(ct))}}.dump(),
                Bearer(token));
  };
  // A first revision need not be 1: an absent item counts as 0, and 2 is above that.
  Reply first = put(2, "a");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json()["rev"], 2);
  // An equal revision is stale as well. The stored "a" comes back under "current", so the refused
  // "b" changed nothing.
  Reply stale = put(2, "b");
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "rev_stale");
  EXPECT_EQ(stale.json()["current"]["ct"], Base64Encode(AsBytes("a")));
  EXPECT_EQ(put(3, "c").status, 200);
  EXPECT_EQ(Call(*server, "PUT", "/v1/sync/6/" + HexEncode(RandomId()), R"({"rev":1,"ct":""})",
                 Bearer(token))
                .status,
            400);

  Json page = Call(*server, "GET", "/v1/sync?since=0&limit=10", "", Bearer(token)).json();
  // Two accepted writes leave one item with the newer revision: a write replaces the item instead
  // of adding another to the pages.
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["rev"], 3);
  int64_t next = page["next"];
  EXPECT_TRUE(Call(*server, "GET", "/v1/sync?since=" + std::to_string(next), "", Bearer(token))
                  .json()["items"]
                  .empty());
}

TEST(TestServer, ScriptedSyncPagesComeFirstThenTheStoredOnes) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  std::string token = server->IssueToken(RandomId(), RandomId());
  ASSERT_EQ(Call(*server, "PUT", "/v1/sync/2/" + HexEncode(RandomId()),
                 Json{{"rev", 1}, {"ct", Base64Encode(AsBytes("s"))}}.dump(), Bearer(token))
                .status,
            200);
  // Two pages: one with a single item and next 42, then an empty one with next 1.
  server->ScriptSyncPages({{{{7, "not-an-id", 3, Bytes{1, 2}, 9}}, 42}, {{}, 1}});
  EXPECT_EQ(server->ScriptedSyncPagesLeft(), 2u);
  // Scripted pages still need a login.
  EXPECT_EQ(Call(*server, "GET", "/v1/sync?since=0").status, 401);

  Json first = Call(*server, "GET", "/v1/sync?since=5&limit=1", "", Bearer(token)).json();
  // since=5 and limit=1 play no part, and the item ID goes out as written although it is not hex.
  EXPECT_EQ(first, (Json{{"items", Json::array({Json{{"domain", 7},
                                                      {"itemId", "not-an-id"},
                                                      {"rev", 3},
                                                      {"ct", Base64Encode(Bytes{1, 2})},
                                                      {"updatedAt", 9}}})},
                         {"next", 42}}));
  EXPECT_EQ(Call(*server, "GET", "/v1/sync?since=0", "", Bearer(token)).json(),
            (Json{{"items", Json::array()}, {"next", 1}}));
  EXPECT_EQ(server->ScriptedSyncPagesLeft(), 0u);
  EXPECT_EQ(Call(*server, "GET", "/v1/sync?since=0", "", Bearer(token)).json()["items"].size(), 1u);
}

TEST(TestServer, ServedMomentItemsJoinOneViewersTimelineInTimeAndIdOrder) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const ID16 bob = RandomId();
  const std::string bob_token = server->IssueToken(bob, RandomId());
  const std::string carol_token = server->IssueToken(RandomId(), RandomId());
  // Added out of order and with two equal times, so the sorted result cannot come from the order
  // of insertion.
  for (const auto& [id, at] : {std::pair{"aa", 5}, std::pair{"cc", 4}, std::pair{"bb", 5}}) {
    server->ServeMomentItem(bob, {.post_id = id,
                                  .author_uid = "any text",
                                  .epoch_id = 9,
                                  .hdr = Bytes{1},
                                  .ct = Bytes{2},
                                  .sig = Bytes{3},
                                  .created_at = at});
  }
  auto ids = [&](const std::string& query, const std::string& token) {
    const Json timeline = Call(*server, "GET", "/v1/moments" + query, "", Bearer(token)).json();
    std::vector<std::string> out;
    for (const Json& p : timeline["posts"]) out.push_back(p["postId"].get<std::string>());
    return out;
  };
  // "bb" and "aa" share the time 5 and are ordered by ID, descending; "cc" is older, at 4.
  EXPECT_EQ(ids("", bob_token), (std::vector<std::string>{"bb", "aa", "cc"}));
  // The bound is strict, so the two items at exactly 5 are left out.
  EXPECT_EQ(ids("?before=5", bob_token), (std::vector<std::string>{"cc"}));
  EXPECT_EQ(ids("?limit=1", bob_token), (std::vector<std::string>{"bb"}));
  EXPECT_TRUE(ids("", carol_token).empty());
  server->ClearServedMoments();
  EXPECT_TRUE(ids("", bob_token).empty());
}

TEST(TestServer, MomentsFollowTheAudience) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  ID16 alice = RandomId(), alice_dev = RandomId(), bob = RandomId(), bob_dev = RandomId();
  std::string alice_token = server->IssueToken(alice, alice_dev);
  std::string bob_token = server->IssueToken(bob, bob_dev);
  std::string carol_token = server->IssueToken(RandomId(), RandomId());
  WsClient bob_ws(*server);
  ASSERT_EQ(bob_ws.Connect(bob_token), 101);
  // Bob must be counted as live before the post is published, because the change notice goes to
  // connections open at that moment.
  ASSERT_TRUE(server->AwaitLiveWebSockets(1, bob_dev));

  std::string post = HexEncode(RandomId());
  // An expiresAt of 0 does not hide the post: Bob's timeline shows it below.
  Json publish{{"postId", post},
               {"epochId", 3},
               {"hdr", Base64Encode(AsBytes("h"))},
               {"ct", Base64Encode(AsBytes("c"))},
               {"sig", Base64Encode(AsBytes("s"))},
               {"audience", {HexEncode(bob)}},
               {"expiresAt", 0}};
  ASSERT_EQ(Call(*server, "POST", "/v1/moments", publish.dump(), Bearer(alice_token)).status, 200);
  // The notice is a single type byte without the post; the client has to fetch the timeline to
  // learn what changed.
  EXPECT_EQ(bob_ws.Read(), (Bytes{wire::kFrameMomentsChanged}));

  Json timeline = Call(*server, "GET", "/v1/moments?limit=20", "", Bearer(bob_token)).json();
  ASSERT_EQ(timeline["posts"].size(), 1u);
  EXPECT_EQ(timeline["posts"][0]["authorUid"], HexEncode(alice));
  // Carol is outside the audience and gets an empty list rather than an error.
  EXPECT_TRUE(Call(*server, "GET", "/v1/moments", "", Bearer(carol_token)).json()["posts"].empty());
  Json access = Call(*server, "GET", "/v1/moments/" + post + "/key-access/" + HexEncode(bob), "",
                     Bearer(alice_token))
                    .json();
  EXPECT_EQ(access, Json({{"allowed", true}, {"epochId", 3}}));

  std::string comment = HexEncode(RandomId());
  Json body{{"commentId", comment}, {"hdr", "aA=="}, {"ct", "aA=="}, {"sig", "aA=="}};
  EXPECT_EQ(
      Call(*server, "POST", "/v1/moments/" + post + "/comments", body.dump(), Bearer(bob_token))
          .status,
      200);
  EXPECT_EQ(
      Call(*server, "PUT", "/v1/moments/" + post + "/like", R"({"ct":"aA=="})", Bearer(bob_token))
          .status,
      200);
  Json inter =
      Call(*server, "GET", "/v1/moments/" + post + "/comments", "", Bearer(alice_token)).json();
  EXPECT_EQ(inter["comments"].size(), 1u);
  EXPECT_EQ(inter["likes"].size(), 1u);
  // "ffff" names no stored comment and is left out of the answer without failing the request.
  Json presence{{"commentIds", {comment, "ffff"}}};
  EXPECT_EQ(Call(*server, "POST", "/v1/moments/" + post + "/comments/presence", presence.dump(),
                 Bearer(alice_token))
                .json()["existingCommentIds"],
            Json({comment}));

  // Bob can see the post but did not write it. The answer is 404, and the post stays until Alice
  // deletes it.
  EXPECT_EQ(Call(*server, "DELETE", "/v1/moments/" + post, "", Bearer(bob_token)).status, 404);
  EXPECT_EQ(Call(*server, "DELETE", "/v1/moments/" + post, "", Bearer(alice_token)).status, 200);
  // Only a post that has been deleted comes back in this list, so Bob learns here what Alice
  // removed.
  Json deleted{{"postIds", {post}}};
  EXPECT_EQ(Call(*server, "POST", "/v1/moments/posts/deleted", deleted.dump(), Bearer(bob_token))
                .json()["deletedPostIds"],
            Json({post}));
}

}  // namespace
}  // namespace norvalet::testserver
