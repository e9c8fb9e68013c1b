// Logging a device in: the server hands out a nonce, the device signs it together with its
// device ID under its device signing key, and the server answers with the bearer token that the
// RestClient keeps for every later authenticated request. None of these requests carries a token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/transport/rest_client.h"

namespace norvalet::transport {

inline const ErrorKind kErrMissingToken{"认证响应缺少 token"};
inline const ErrorKind kErrBadSigningKeyLength{"设备签名私钥长度不符"};
inline const ErrorKind kErrBadNonce{"认证 nonce 必须是 Base64 编码的 32 字节"};

inline constexpr size_t kLoginNonceSize = 32;
// Prefix, nonce, device ID.
inline constexpr size_t kLoginMessageSize = 65;

struct ChallengeResponse {
  std::string nonce;       // Base64 of 32 random bytes, sent back exactly as received
  int64_t expires_in = 0;  // as the server states it; not used here
};

struct VerifyResponse {
  std::string token;
  std::string user_id;
  std::string device_id;
  int64_t expires_in = 0;  // the token's lifetime as the server states it
};

// GET /v1/auth/challenge.
Result<ChallengeResponse> AuthChallenge(RestClient& client, const Context& ctx);

// POST /v1/auth/verify. An empty token in the reply is a "decoding" error and leaves the
// RestClient's token as it was; otherwise the token becomes the RestClient's.
Result<VerifyResponse> AuthVerify(RestClient& client, const Context& ctx,
                                  std::string_view device_id, std::string_view nonce,
                                  std::string_view sig);

// The 65 signed bytes: the login prefix, the 32-byte nonce and the device ID.
Bytes LoginMessage(ByteView nonce, const ID16& device_id);

// The whole challenge-response. device_sig_priv is the 64-byte Ed25519 form (seed, then public
// key); any other length fails before anything is sent.
Result<VerifyResponse> Login(RestClient& client, const Context& ctx, ByteView device_sig_priv,
                             const ID16& device_id);

}  // namespace norvalet::transport
