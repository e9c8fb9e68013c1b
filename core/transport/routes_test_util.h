// Shared by the tests of registration, login, blobs and the routes: the loopback server, clients
// that trust it, and accounts with real keys that the server accepts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/device_cert.h"
#include "core/transport/registration.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "testing/server/test_server.h"

namespace norvalet::transport::routes_test {

std::unique_ptr<testserver::TestServer> StartServer(testserver::Options options = {});
std::shared_ptr<RestClient> NewClient(const testserver::TestServer& server, int platform = 0,
                                      std::chrono::nanoseconds timeout = std::chrono::seconds(10));

// The ServerError of err; a test failure (and an empty detail) when there is none.
const ServerError& Detail(const Error& err);

// The requests the server logged for method and path, in arrival order.
std::vector<testserver::LoggedRequest> Sent(const testserver::TestServer& server,
                                            std::string_view method, std::string_view path);

// How many health probes the server has answered.
size_t Probes(const testserver::TestServer& server);

ID16 RandomID();
Bytes RandomBytes(size_t n);

struct TestDevice {
  ID16 id{};
  crypto::Ed25519KeyPair sig;
  e2ee::DeviceCert cert;
  uint32_t spk_id = 0;
  Key32 spk_pub{};
  Sig64 spk_sig{};
  int64_t spk_expires_at = 0;

  std::string IdHex() const;
  std::string CertBase64() const;
  AddDeviceRequest AddRequest() const;
  PrekeyRequest RotateRequest(uint32_t new_spk_id) const;
};

struct TestAccount {
  ID16 user_id{};
  std::string username;
  crypto::Ed25519KeyPair ik_sig;
  Key32 ik_dh_pub{};
  TestDevice device;

  // Another device of this account with a certificate for platform.
  TestDevice NewDevice(int platform = 3) const;
  RegisterRequest Registration() const;
};

TestAccount NewAccount(int platform = 3);
// Registers the account and logs its device in on client; a test failure when either fails.
void RegisterAndLogin(RestClient& client, const TestAccount& account);

}  // namespace norvalet::transport::routes_test
