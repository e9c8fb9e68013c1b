/*
 * Refuses a registration whose device certificate does not match the request, and posts the others
 * to the server. Register takes the platform from the RestClient both for the check and for the
 * body, so the two cannot differ, and turns a reply it cannot read into a "decoding" error.
 */
#include "core/transport/registration.h"

#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/e2ee/device_cert.h"
#include "core/transport/routes_json.h"

namespace norvalet::transport {
namespace {

Status ParseRegisterResponse(const detail::Json& j, RegisterResponse& out) {
  return detail::ObjectReader(j)
      .Text("userId", out.user_id)
      .Text("username", out.username)
      .Int("dirVersion", out.dir_version)
      .Text("dirHead", out.dir_head)
      .Done();
}

}  // namespace

Status ValidateDeviceCert(std::string_view certificate, std::string_view device_id, int platform) {
  auto raw = Base64Decode(certificate);
  if (!raw) return Fail(DecodingError(raw.error()));
  auto cert = e2ee::ParseDeviceCert(*raw);
  if (!cert) return Fail(DecodingError(cert.error()));
  // The range is tested on its own because two equal numbers could still lie outside it: client
  // and certificate both at 5 are refused. device_id is compared as text, so capitals fail too.
  if (platform < 1 || platform > 4 || cert->Platform != platform ||
      cert->CertVersion != e2ee::kDeviceCertVersion || IDHex(cert->DeviceID) != device_id) {
    return Fail(DecodingError(Error(kErrDeviceCertMismatch)));
  }
  return Ok();
}

Result<RegisterResponse> Register(RestClient& client, const Context& ctx, RegisterRequest request) {
  RETURN_IF_ERROR(ValidateDeviceCert(request.device_cert, request.device_id, client.Platform()));
  request.platform = client.Platform();
  const nlohmann::ordered_json body = {
      {"inviteCode", request.invite_code}, {"username", request.username},
      {"userId", request.user_id},         {"ikSigPub", request.ik_sig_pub},
      {"ikDhPub", request.ik_dh_pub},      {"deviceId", request.device_id},
      {"deviceCert", request.device_cert}, {"platform", request.platform},
      {"spkId", request.spk_id},           {"spkPub", request.spk_pub},
      {"spkSig", request.spk_sig},         {"spkExpiresAt", request.spk_expires_at},
  };
  // The last argument leaves out the Authorization header, even if the client holds a token.
  ASSIGN_OR_RETURN(detail::Json reply,
                   client.RequestJSON(ctx, "POST", "/v1/register", body, {}, false));
  RegisterResponse out;
  if (auto st = ParseRegisterResponse(reply, out); !st) return Fail(DecodingError(st.error()));
  return out;
}

}  // namespace norvalet::transport
