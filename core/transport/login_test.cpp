// Registration and login against the loopback server over real TLS.
#include "core/transport/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/e2ee/domains.h"
#include "core/transport/registration.h"
#include "core/transport/routes_test_util.h"

namespace norvalet::transport {
namespace {

using routes_test::Detail;
using routes_test::NewAccount;
using routes_test::NewClient;
using routes_test::Sent;
using routes_test::StartServer;
using ::testing::UnorderedElementsAre;
using testserver::Fault;

// Collects the member names of a JSON object. The tests compare them as an exact set, so an extra
// member in a request body fails just like a missing one.
std::vector<std::string> Keys(const nlohmann::json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Follows one account through the whole path: registration under a client with platform 3, login
// with the same device, then an authenticated request with the token that login stored in the
// client.
TEST(Registration, RegistersWithTheClientsPlatformThenLogsIn) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  const auto account = NewAccount(3);
  client->SetToken("left-over");  // registration never sends it

  RegisterRequest req = account.Registration();
  req.platform = 9;  // whatever the caller put here, the RestClient's number goes out
  auto reg = Register(*client, Context::Background(), req);
  ASSERT_TRUE(reg.has_value()) << reg.error().Text();
  EXPECT_EQ(reg->user_id, IDHex(account.user_id));
  EXPECT_EQ(reg->username, account.username);
  EXPECT_EQ(reg->dir_version, 1);
  EXPECT_FALSE(reg->dir_head.empty());

  auto sent = Sent(*server, "POST", "/v1/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].Header("Authorization").has_value());
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_THAT(Keys(body), UnorderedElementsAre("inviteCode", "username", "userId", "ikSigPub",
                                               "ikDhPub", "deviceId", "deviceCert", "platform",
                                               "spkId", "spkPub", "spkSig", "spkExpiresAt"));
  // Register overwrote the 9 with the client's 3. The 9 does not make the certificate check fail
  // either, because that check uses the client's platform too.
  EXPECT_EQ(body["platform"], 3);
  EXPECT_EQ(body["spkExpiresAt"], account.device.spk_expires_at);

  auto login = Login(*client, Context::Background(), account.device.sig.priv, account.device.id);
  ASSERT_TRUE(login.has_value()) << login.error().Text();
  EXPECT_EQ(login->user_id, IDHex(account.user_id));
  EXPECT_EQ(login->device_id, account.device.IdHex());
  EXPECT_EQ(login->expires_in, 86400);
  EXPECT_EQ(client->Token(), login->token);
  // The client still held "left-over" when Login began, so a missing Authorization header shows
  // that both requests go out without a token even when there is one to send.
  for (const char* path : {"/v1/auth/challenge", "/v1/auth/verify"}) {
    for (const auto& r : server->Requests()) {
      if (r.path == path) {
        EXPECT_FALSE(r.Header("Authorization").has_value()) << path;
      }
    }
  }

  // The token now opens authenticated routes.
  auto devices = OwnDevices(*client, Context::Background());
  ASSERT_TRUE(devices.has_value()) << devices.error().Text();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE((*devices)[0].current);
}

// Every case starts from a valid registration, spoils it and expects a "decoding" error with
// nothing in the server's log.
TEST(Registration, ChecksTheCertificateBeforeSending) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const auto account = NewAccount(3);
  const auto other = NewAccount(3);

  struct Case {
    std::string name;
    int client_platform;
    std::function<void(RegisterRequest&)> change;
    const ErrorKind* want;  // null: any "decoding" failure
  };
  // Builds a change that edits a copy of the certificate and encodes it again, leaving the account
  // intact for the next case. The edit is captured by value because the parameter is gone when the
  // case runs; account is captured by reference and outlives the table.
  auto with_cert = [&](auto edit) {
    return [&account, edit](RegisterRequest& r) {
      e2ee::DeviceCert cert = account.device.cert;
      edit(cert);
      r.device_cert = Base64Encode(cert.Encode());
    };
  };
  // For platform 5 the client and the certificate agree, so only the range check 1 to 4 can refuse
  // it. For platform 0 the certificate differs from the client's 3, so the comparison refuses it.
  const std::vector<Case> cases = {
      {"other platform than the client's", 3,
       with_cert([](e2ee::DeviceCert& c) { c.Platform = 4; }), &kErrDeviceCertMismatch},
      {"version 2", 3, with_cert([](e2ee::DeviceCert& c) { c.CertVersion = 2; }),
       &kErrDeviceCertMismatch},
      {"another device's ID", 3, [&](RegisterRequest& r) { r.device_id = other.device.IdHex(); },
       &kErrDeviceCertMismatch},
      {"device ID in capitals", 3,
       [](RegisterRequest& r) {
         // The device ID is compared as text with lower-case hex, so the same ID in capitals
         // counts as a mismatch.
         for (char& ch : r.device_id) ch = static_cast<char>(std::toupper(ch));
       },
       &kErrDeviceCertMismatch},
      {"platform outside 1 to 4", 5, with_cert([](e2ee::DeviceCert& c) { c.Platform = 5; }),
       &kErrDeviceCertMismatch},
      {"platform 0 in the certificate", 3, with_cert([](e2ee::DeviceCert& c) { c.Platform = 0; }),
       &kErrDeviceCertMismatch},
      {"certificate not Base64", 3, [](RegisterRequest& r) { r.device_cert = "!!not base64"; },
       &kErrBadBase64},
      {"certificate too short", 3,
       [](RegisterRequest& r) { r.device_cert = Base64Encode(Bytes(100, 1)); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->ClearLogs();
    auto client = NewClient(*server, c.client_platform);
    ASSERT_TRUE(client);
    RegisterRequest req = account.Registration();
    c.change(req);
    auto reg = Register(*client, Context::Background(), req);
    ASSERT_FALSE(reg.has_value());
    EXPECT_EQ(Detail(reg.error()).Kind(), "decoding");
    if (c.want != nullptr) {
      EXPECT_TRUE(reg.error().Is(*c.want)) << reg.error().Text();
    }
    EXPECT_TRUE(server->Requests().empty());
  }
  auto client = NewClient(*server, 3);
  RegisterRequest req = account.Registration();
  req.device_id = other.device.IdHex();
  EXPECT_EQ(Register(*client, Context::Background(), req).error().Text(),
            "decoding: 设备证书版本、设备 ID 或平台不符");

  // An Android client registers an Android certificate.
  const auto android = NewAccount(4);
  // The server log was last cleared in the final case of the loop and the refused request above
  // sent nothing, so this registration must be the only one found.
  auto android_client = NewClient(*server, 4);
  auto reg = Register(*android_client, Context::Background(), android.Registration());
  ASSERT_TRUE(reg.has_value()) << reg.error().Text();
  auto sent = Sent(*server, "POST", "/v1/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["platform"], 4);
}

// The key must have 64 bytes. 32 is the length of the bare seed, 63 and 65 are off by one, and 0
// is an empty view; all fail before the challenge request, so the log stays empty.
TEST(Login, RefusesSigningKeysOfOtherLengths) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  const auto account = NewAccount();
  const ByteView full = account.device.sig.priv;
  for (size_t n : {size_t{0}, size_t{32}, size_t{63}}) {
    SCOPED_TRACE(n);
    auto login = Login(*client, Context::Background(), full.first(n), account.device.id);
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(Detail(login.error()).Kind(), "decoding");
    EXPECT_TRUE(login.error().Is(kErrBadSigningKeyLength));
  }
  Bytes longer(full.begin(), full.end());
  longer.push_back(0);
  auto login = Login(*client, Context::Background(), longer, account.device.id);
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().Text(), "decoding: 设备签名私钥长度不符");
  EXPECT_TRUE(server->Requests().empty());
}

// The device is registered and logs in first, so a refusal in the loop comes from the forged
// challenge and not from an unknown device. The nonce must be checked before anything is signed
// and sent: no verify request may follow.
TEST(Login, RefusesANonceThatIsNot32Bytes) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  const auto account = NewAccount();
  ASSERT_NO_FATAL_FAILURE(routes_test::RegisterAndLogin(*client, account));

  auto challenge = [](const std::string& nonce) {
    return nlohmann::json{{"nonce", nonce}, {"expiresIn", 60}}.dump();
  };
  struct Case {
    std::string name;
    std::string body;
    const ErrorKind* want;
  };
  // Base64 of 32 bytes is 44 characters with one "=" at the end, so keeping 43 of them drops just
  // the padding.
  const Bytes b32 = routes_test::RandomBytes(32);
  // Three bytes 0xfb give the 6-bit values 62, 63, 47 and 59: "-_v7" in the URL alphabet, "+/v7"
  // in the standard one. So the text is sure to hold characters that standard Base64 does not
  // have.
  std::string url_alphabet = Base64UrlEncode(Bytes(32, 0xfb));
  // A missing or null nonce ends in kErrBadNonce just like one of the wrong length. A number, or a
  // body that is not JSON, fails while the reply is read, so no particular ErrorKind is expected
  // there.
  const std::vector<Case> cases = {
      {"31 bytes", challenge(Base64Encode(Bytes(31, 7))), &kErrBadNonce},
      {"33 bytes", challenge(Base64Encode(Bytes(33, 7))), &kErrBadNonce},
      {"URL alphabet", challenge(url_alphabet), &kErrBadNonce},
      {"padding dropped", challenge(Base64Encode(b32).substr(0, 43)), &kErrBadNonce},
      {"no nonce", R"({"expiresIn":60})", &kErrBadNonce},
      {"null nonce", R"({"nonce":null})", &kErrBadNonce},
      {"nonce of another type", R"({"nonce":12})", nullptr},
      {"not JSON", "nonce", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->ClearLogs();
    Fault f = Fault::Status("/v1/auth/challenge", 200, c.body);
    // One use per case: the fault answers this challenge and is spent, so it cannot leak into the
    // next case.
    f.times = 1;
    server->AddFault(f);
    auto login = Login(*client, Context::Background(), account.device.sig.priv, account.device.id);
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(Detail(login.error()).Kind(), "decoding") << login.error().Text();
    if (c.want != nullptr) {
      EXPECT_TRUE(login.error().Is(*c.want)) << login.error().Text();
    }
    EXPECT_TRUE(Sent(*server, "POST", "/v1/auth/verify").empty());
  }
}

TEST(Login, SignsPrefixNonceAndDeviceAndSendsTheNonceBackAsGiven) {
  const ID16 device = routes_test::RandomID();
  const Bytes nonce = routes_test::RandomBytes(32);
  const Bytes msg = LoginMessage(nonce, device);
  ASSERT_EQ(msg.size(), 65u);
  // The first 17 bytes are the prefix, the last of them 0; then come the nonce at 17 to 48 and the
  // device ID at 49 to 64, which makes 17 + 32 + 16 = 65.
  EXPECT_EQ(ToString(ByteView(msg).first(17)), e2ee::kLoginSigPrefix);
  EXPECT_EQ(msg[16], 0);
  EXPECT_TRUE(Equal(ByteView(msg).subspan(17, 32), nonce));
  EXPECT_TRUE(Equal(ByteView(msg).subspan(49), device));

  // A nonce the server never handed out: the verify request still carries it unchanged, and the
  // server's refusal comes back as "unauthorized".
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  const auto account = NewAccount();
  ASSERT_TRUE(Register(*client, Context::Background(), account.Registration()).has_value());
  const std::string nonce_text = Base64Encode(nonce);
  Fault f = Fault::Status("/v1/auth/challenge", 200,
                          nlohmann::json{{"nonce", nonce_text}, {"expiresIn", 60}}.dump());
  f.times = 1;
  server->AddFault(f);
  auto login = Login(*client, Context::Background(), account.device.sig.priv, account.device.id);
  ASSERT_FALSE(login.has_value());
  const ServerError& se = Detail(login.error());
  EXPECT_EQ(se.Kind(), "unauthorized");
  EXPECT_EQ(se.status, 401);
  EXPECT_EQ(se.code, "unauthorized");
  EXPECT_TRUE(client->Token().empty());

  auto sent = Sent(*server, "POST", "/v1/auth/verify");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_THAT(Keys(body), UnorderedElementsAre("deviceId", "nonce", "sig"));
  EXPECT_EQ(body["nonce"], nonce_text);
  EXPECT_EQ(body["deviceId"], account.device.IdHex());
  auto sig = Base64Decode(body["sig"].get<std::string>());
  ASSERT_TRUE(sig.has_value());
  // Rebuilding the message from the same nonce and ID and verifying it with the public key ties
  // the sent signature to exactly these 65 bytes.
  EXPECT_TRUE(
      crypto::Ed25519Verify(account.device.sig.pub, LoginMessage(nonce, account.device.id), *sig));
}

TEST(Login, KeepsTheEarlierTokenWhenTheReplyHasNone) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  const auto account = NewAccount();
  ASSERT_TRUE(Register(*client, Context::Background(), account.Registration()).has_value());
  struct Case {
    std::string body;
    const ErrorKind* want;
  };
  // An empty, absent or null token, and even a reply that is just null, count as a missing token.
  // A token of another type or an array is a malformed reply and fails with some other cause.
  const std::vector<Case> cases = {
      {R"({"token":"","userId":"u","deviceId":"d","expiresIn":1})", &kErrMissingToken},
      {R"({"userId":"u","deviceId":"d"})", &kErrMissingToken},
      {R"({"token":null})", &kErrMissingToken},
      {"null", &kErrMissingToken},
      {R"({"token":42})", nullptr},
      {R"(["token"])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Set again for every case, so each one shows by itself that a failed login leaves the token
    // alone.
    client->SetToken("earlier");
    Fault f = Fault::Status("/v1/auth/verify", 200, c.body);
    f.times = 1;
    server->AddFault(f);
    auto login = Login(*client, Context::Background(), account.device.sig.priv, account.device.id);
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(Detail(login.error()).Kind(), "decoding") << login.error().Text();
    if (c.want != nullptr) {
      EXPECT_TRUE(login.error().Is(*c.want)) << login.error().Text();
    }
    EXPECT_EQ(client->Token(), "earlier");
  }
  // Calls the second half on its own with a nonce that no challenge handed out. The faults are
  // spent, so the server's own answer comes back, and its text reads kind, status, code, message.
  auto stale = AuthVerify(*client, Context::Background(), account.device.IdHex(),
                          Base64Encode(Bytes(32)), Base64Encode(Bytes(64)));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().Text(), "unauthorized: 401 unauthorized nonce 无效或已过期");
  EXPECT_EQ(client->Token(), "earlier");

  // Every later login replaces the token.
  auto first = Login(*client, Context::Background(), account.device.sig.priv, account.device.id);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  auto second = Login(*client, Context::Background(), account.device.sig.priv, account.device.id);
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_NE(first->token, second->token);
  EXPECT_EQ(client->Token(), second->token);
}

// Both refusals come from the server as 401; the code tells them apart, and IsDeviceRevoked must
// be true for the revoked device alone.
TEST(Login, UnknownAndRevokedDevicesAreRefusedByTheServer) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  const auto account = NewAccount();
  ASSERT_NO_FATAL_FAILURE(routes_test::RegisterAndLogin(*client, account));

  const auto stranger = NewAccount();
  auto unknown =
      Login(*client, Context::Background(), stranger.device.sig.priv, stranger.device.id);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(Detail(unknown.error()).status, 401);
  EXPECT_FALSE(IsDeviceRevoked(unknown.error()));

  const auto second = account.NewDevice();
  // The first device's token is still in the client here, since a refused login does not replace
  // it.
  ASSERT_TRUE(AddDevice(*client, Context::Background(), second.AddRequest()).has_value());
  ASSERT_TRUE(RevokeDevice(*client, Context::Background(), second.id).has_value());
  auto revoked = Login(*client, Context::Background(), second.sig.priv, second.id);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_TRUE(IsDeviceRevoked(revoked.error())) << revoked.error().Text();
}

}  // namespace
}  // namespace norvalet::transport
