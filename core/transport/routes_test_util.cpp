/*
 * Builds real, signed key material for tests and queries the request log of a test server.
 * Signatures form a chain: the account's identity key signs the device certificate, and the
 * device's own key signs its prekey. AddRequest and Registration encode those stored values, while
 * RotateRequest signs a fresh prekey. Most helpers report failure with EXPECT, which marks the
 * test failed but lets it run on, so callers can still receive a null pointer or an empty value.
 */
#include "core/transport/routes_test_util.h"

#include <gtest/gtest.h>

#include "core/base/codec.h"
#include "core/base/random.h"
#include "core/e2ee/signed_prekey.h"
#include "core/transport/login.h"
#include "testing/tls/test_authority.h"

namespace norvalet::transport::routes_test {
namespace {

// Far enough ahead that no test meets it; the server only checks the signature.
constexpr int64_t kPrekeyExpiry = 4102444800000;

// Reads account.user_id and account.ik_sig, so both must be set before the call. Only the public
// halves of the X25519 pairs are kept. The resulting device can therefore sign as itself, but it
// cannot do a key agreement with its certified DH key or its prekey.
TestDevice MakeDevice(const TestAccount& account, int platform) {
  TestDevice d;
  d.id = RandomID();
  auto sig = crypto::GenerateEd25519();
  auto dh = crypto::GenerateX25519();
  auto spk = crypto::GenerateX25519();
  EXPECT_TRUE(sig && dh && spk);
  d.sig = std::move(*sig);
  d.cert.UserID = account.user_id;
  d.cert.DeviceID = d.id;
  d.cert.DKSigPub = d.sig.pub;
  d.cert.DKDhPub = dh->pub;
  d.cert.Platform = static_cast<uint8_t>(platform);
  d.cert.IssuedAt = 1700000000000;
  // The identity key signs only once the certificate fields are filled in; a field changed later
  // would need a new signature.
  EXPECT_TRUE(d.cert.Sign(account.ik_sig.priv).has_value());
  d.spk_id = 1;
  d.spk_pub = spk->pub;
  d.spk_expires_at = kPrekeyExpiry;
  // The signature binds the prekey to its id, its expiry and this device, so the request must
  // carry the same values that were signed here.
  auto spk_sig = e2ee::SignSignedPrekey(d.sig.priv, d.spk_id, d.spk_expires_at, d.id, d.spk_pub);
  EXPECT_TRUE(spk_sig.has_value());
  if (spk_sig) d.spk_sig = *spk_sig;
  return d;
}

}  // namespace

// Gives null after recording the failure when the server does not start, so a test should check
// the pointer before using it.
std::unique_ptr<testserver::TestServer> StartServer(testserver::Options options) {
  auto ca = testtls::SharedAuthority();  // before any client TLS context
  EXPECT_TRUE(ca.has_value());
  auto server = testserver::TestServer::Start(std::move(options));
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  return server.has_value() ? std::move(*server) : nullptr;
}

// Counts log entries by path alone, whatever their method: a log of /healthz, /login, /healthz
// gives 2.
size_t Probes(const testserver::TestServer& server) {
  size_t n = 0;
  for (const auto& r : server.Requests()) n += r.path == "/healthz" ? 1 : 0;
  return n;
}

std::shared_ptr<RestClient> NewClient(const testserver::TestServer& server, int platform,
                                      std::chrono::nanoseconds timeout) {
  auto c = RestClient::New(server.BaseUrl(), timeout, platform);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return c.has_value() ? *c : nullptr;
}

// The fallback is static because the function returns a reference, which must stay valid after the
// call when err carries no ServerError.
const ServerError& Detail(const Error& err) {
  static const ServerError kNone{};
  const ServerError* se = err.Detail<ServerError>();
  EXPECT_NE(se, nullptr) << err.Text();
  return se != nullptr ? *se : kNone;
}

std::vector<testserver::LoggedRequest> Sent(const testserver::TestServer& server,
                                            std::string_view method, std::string_view path) {
  std::vector<testserver::LoggedRequest> out;
  for (auto& r : server.Requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

ID16 RandomID() {
  ID16 id{};
  EXPECT_TRUE(DefaultRandom().Fill(id).has_value());
  return id;
}

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  EXPECT_TRUE(DefaultRandom().Fill(b).has_value());
  return b;
}

std::string TestDevice::IdHex() const { return IDHex(id); }

std::string TestDevice::CertBase64() const { return Base64Encode(cert.Encode()); }

AddDeviceRequest TestDevice::AddRequest() const {
  return AddDeviceRequest{.device_id = IdHex(),
                          .device_cert = CertBase64(),
                          .platform = cert.Platform,
                          .spk_id = spk_id,
                          .spk_pub = Base64Encode(spk_pub),
                          .spk_sig = Base64Encode(spk_sig),
                          .spk_expires_at = spk_expires_at};
}

// Leaves the device itself unchanged: spk_id and spk_pub keep their old values, so a later
// AddRequest or Registration still sends the first prekey. The new private half is dropped on
// return.
PrekeyRequest TestDevice::RotateRequest(uint32_t new_spk_id) const {
  auto spk = crypto::GenerateX25519();
  EXPECT_TRUE(spk.has_value());
  auto s = e2ee::SignSignedPrekey(sig.priv, new_spk_id, kPrekeyExpiry, id, spk->pub);
  EXPECT_TRUE(s.has_value());
  return PrekeyRequest{.spk_id = new_spk_id,
                       .spk_pub = Base64Encode(spk->pub),
                       .spk_sig = s ? Base64Encode(*s) : std::string(),
                       .spk_expires_at = kPrekeyExpiry};
}

TestDevice TestAccount::NewDevice(int platform) const { return MakeDevice(*this, platform); }

RegisterRequest TestAccount::Registration() const {
  return RegisterRequest{.invite_code = "invite-1",
                         .username = username,
                         .user_id = IDHex(user_id),
                         .ik_sig_pub = Base64Encode(ik_sig.pub),
                         .ik_dh_pub = Base64Encode(ik_dh_pub),
                         .device_id = device.IdHex(),
                         .device_cert = device.CertBase64(),
                         .platform = device.cert.Platform,
                         .spk_id = device.spk_id,
                         .spk_pub = Base64Encode(device.spk_pub),
                         .spk_sig = Base64Encode(device.spk_sig),
                         .spk_expires_at = device.spk_expires_at};
}

TestAccount NewAccount(int platform) {
  TestAccount a;
  a.user_id = RandomID();
  // Derives the name from the random id to keep accounts on one server apart: an id whose hex
  // starts with 10325476 gives "user-10325476".
  a.username = "user-" + IDHex(a.user_id).substr(0, 8);
  auto ik_sig = crypto::GenerateEd25519();
  auto ik_dh = crypto::GenerateX25519();
  EXPECT_TRUE(ik_sig && ik_dh);
  a.ik_sig = std::move(*ik_sig);
  a.ik_dh_pub = ik_dh->pub;
  // Must come last, since MakeDevice signs with the identity key and copies the user id set above.
  a.device = MakeDevice(a, platform);
  return a;
}

// Login signs with the private half of the key that registration has just sent inside the device
// certificate, so the order is fixed. ASSERT leaves only this function: a failed registration
// skips the login, but the calling test continues unless it checks for the fatal failure itself.
void RegisterAndLogin(RestClient& client, const TestAccount& account) {
  auto reg = Register(client, Context::Background(), account.Registration());
  ASSERT_TRUE(reg.has_value()) << reg.error().Text();
  auto login = Login(client, Context::Background(), account.device.sig.priv, account.device.id);
  ASSERT_TRUE(login.has_value()) << login.error().Text();
}

}  // namespace norvalet::transport::routes_test
