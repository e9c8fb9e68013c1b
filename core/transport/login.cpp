/*
 * Logs a device in by challenge and signature. Login fetches a nonce, signs it together with the
 * device id, and sends the signature back through AuthVerify, which stores the returned token in
 * the RestClient for later requests. Malformed replies and unusable keys come back as decoding
 * errors.
 */
#include "core/transport/login.h"

#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"
#include "core/transport/routes_json.h"

namespace norvalet::transport {
namespace {

Status ParseChallenge(const detail::Json& j, ChallengeResponse& out) {
  return detail::ObjectReader(j).Text("nonce", out.nonce).Int("expiresIn", out.expires_in).Done();
}

Status ParseVerify(const detail::Json& j, VerifyResponse& out) {
  return detail::ObjectReader(j)
      .Text("token", out.token)
      .Text("userId", out.user_id)
      .Text("deviceId", out.device_id)
      .Int("expiresIn", out.expires_in)
      .Done();
}

}  // namespace

Result<ChallengeResponse> AuthChallenge(RestClient& client, const Context& ctx) {
  ASSIGN_OR_RETURN(detail::Json reply,
                   client.RequestJSON(ctx, "GET", "/v1/auth/challenge", std::nullopt, {}, false));
  ChallengeResponse out;
  if (auto st = ParseChallenge(reply, out); !st) return Fail(DecodingError(st.error()));
  return out;
}

Result<VerifyResponse> AuthVerify(RestClient& client, const Context& ctx,
                                  std::string_view device_id, std::string_view nonce,
                                  std::string_view sig) {
  const nlohmann::ordered_json body = {
      {"deviceId", device_id},
      {"nonce", nonce},
      {"sig", sig},
  };
  ASSIGN_OR_RETURN(detail::Json reply,
                   client.RequestJSON(ctx, "POST", "/v1/auth/verify", body, {}, false));
  VerifyResponse out;
  if (auto st = ParseVerify(reply, out); !st) return Fail(DecodingError(st.error()));
  // Checked before SetToken, so an empty token does not replace the one the client holds.
  if (out.token.empty()) return Fail(DecodingError(Error(kErrMissingToken)));
  client.SetToken(out.token);
  return out;
}

// The signed bytes are prefix, raw nonce and raw device id, in that order with no separators;
// changing the order or lengths changes what the signature covers.
Bytes LoginMessage(ByteView nonce, const ID16& device_id) {
  ByteWriter w(kLoginMessageSize);
  w.Raw(e2ee::kLoginSigPrefix).Raw(nonce).Raw(device_id);
  return w.Take();
}

Result<VerifyResponse> Login(RestClient& client, const Context& ctx, ByteView device_sig_priv,
                             const ID16& device_id) {
  // Checked first, so a key of the wrong size costs no request.
  if (device_sig_priv.size() != crypto::kEd25519PrivateSize) {
    return Fail(DecodingError(Error(kErrBadSigningKeyLength)));
  }
  ASSIGN_OR_RETURN(ChallengeResponse challenge, AuthChallenge(client, ctx));
  // The nonce is used in two forms: its decoded bytes are signed, while the server gets back the
  // very text it sent.
  auto nonce = Base64Decode(challenge.nonce);
  if (!nonce || nonce->size() != kLoginNonceSize) {
    return Fail(DecodingError(Error(kErrBadNonce)));
  }
  // A key whose public half does not match its seed is refused by the signer.
  auto sig = crypto::Ed25519Sign(device_sig_priv, LoginMessage(*nonce, device_id));
  if (!sig) return Fail(DecodingError(sig.error()));
  return AuthVerify(client, ctx, IDHex(device_id), challenge.nonce, Base64Encode(*sig));
}

}  // namespace norvalet::transport
