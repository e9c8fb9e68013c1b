// Creating an account with its first device on the server. The session builds the identity,
// the device certificate and the signed prekey; this only checks that the certificate is the
// one the request describes and sends it. None of this is authenticated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/transport/rest_client.h"

namespace norvalet::transport {

inline const ErrorKind kErrDeviceCertMismatch{"设备证书版本、设备 ID 或平台不符"};

// The registration body, as the server reads it: identifiers in lower-case hex, keys,
// certificate and signature in standard Base64.
struct RegisterRequest {
  std::string invite_code;
  std::string username;
  std::string user_id;
  std::string ik_sig_pub;
  std::string ik_dh_pub;
  std::string device_id;
  std::string device_cert;
  int platform = 0;  // replaced by the RestClient's platform when sent
  uint32_t spk_id = 0;
  std::string spk_pub;
  std::string spk_sig;
  int64_t spk_expires_at = 0;  // Unix milliseconds
};

// The identifiers as the server stored them and the head of the user's key directory.
struct RegisterResponse {
  std::string user_id;
  std::string username;
  int64_t dir_version = 0;
  std::string dir_head;

  bool operator==(const RegisterResponse&) const = default;
};

// Checks the certificate (Base64) names device_id and platform (1 to 4) and has version 1, then
// POSTs /v1/register with the RestClient's platform. A failed check sends nothing.
Result<RegisterResponse> Register(RestClient& client, const Context& ctx, RegisterRequest request);

// The certificate decoded from Base64 and parsed must have version 1, carry platform (which
// must be 1 to 4) and name device_id (32 lower-case hex digits). Every failure is a "decoding"
// ServerError: the decoding or parsing error, or kErrDeviceCertMismatch.
Status ValidateDeviceCert(std::string_view certificate, std::string_view device_id, int platform);

}  // namespace norvalet::transport
