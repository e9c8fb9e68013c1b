#include "core/rpc/translate.h"

#include <string>
#include <utility>

#include "core/session/errors.h"
#include "core/store/database.h"
#include "core/transport/rest_client.h"

namespace norvalet::rpc {
namespace {

// Tried in this order. The not-registered rule comes ahead of the store's: a device without an
// account also has a locked database. A rule without a message answers the error's full text.
// The session's sentinels are plain constants of its header, so this library needs no link to
// the session to recognise them.
const SentinelRule kSentinelRules[] = {
    {&session::kErrNoIdentity, kCodeNoIdentity, "本机尚未注册"},
    {&store::kErrLocked, kCodeNoIdentity, "本机尚未登录"},
    {&session::kErrLastDevice, kCodeLastDevice, ""},
    // The sentinel's own text: the cause would only say which connection attempt failed.
    {&session::kErrLogoutOffline, kCodeNetwork, session::kErrLogoutOffline.text, true},
    {&session::kErrAccountPresent, kCodeBadRequest, ""},
};

RpcError FromServerError(const transport::ServerError& se) {
  std::string text = se.Text();
  if (se.tls) return {std::string(kCodeTLS), std::move(text), true};
  switch (se.status) {
    case 0:
      return {std::string(kCodeNetwork), std::move(text), true};
    case 401:
      if (se.code == "device_revoked") {
        return {std::string(kCodeDeviceRevoked), "本机已在其它设备上被移除"};
      }
      return {std::string(kCodeUnauthorized), std::move(text)};
    case 404:
      return {std::string(kCodeNotFound), std::move(text)};
    case 409:
      return {std::string(kCodeConflict), std::move(text)};
    case 429:
      return {std::string(kCodeRateLimited), std::move(text), true};
  }
  if (se.status >= 500) return {std::string(kCodeInternal), std::move(text), true};
  return {std::string(kCodeBadRequest), std::move(text)};
}

}  // namespace

std::span<const SentinelRule> SentinelRules() { return kSentinelRules; }

RpcError Translate(const Error& err) {
  if (const RpcError* e = FindRpcError(err)) return *e;
  for (const SentinelRule& rule : kSentinelRules) {
    if (err.Is(*rule.kind)) {
      return {std::string(rule.code), rule.msg.empty() ? err.Text() : std::string(rule.msg),
              rule.retryable};
    }
  }
  if (const auto* se = err.Detail<transport::ServerError>()) return FromServerError(*se);
  return Internal(err.Text());
}

}  // namespace norvalet::rpc
