#include "core/rpc/translate.h"

#include <optional>
#include <string>
#include <utility>

#include "core/session/account.h"
#include "core/session/account_sync.h"
#include "core/session/calls.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/prekeys.h"
#include "core/session/recall.h"
#include "core/session/receive.h"
#include "core/session/send.h"
#include "core/session/staged.h"
#include "core/store/database.h"
#include "core/transport/rest_client.h"

namespace norvalet::rpc {
namespace {

// Tried in this order. The not-registered rule comes ahead of the store's: a device without an
// account also has a locked database. A rule without a message answers the error's full text.
// The session's sentinels are plain constants of its headers, so this library needs no link to
// the session to recognise them.
const SentinelRule kSentinelRules[] = {
    {&session::kErrNoIdentity, kCodeNoIdentity, "本机尚未注册"},
    {&store::kErrLocked, kCodeNoIdentity, "本机尚未登录"},
    {&session::kErrLastDevice, kCodeLastDevice, ""},
    // The sentinel's own text: the cause would only say which connection attempt failed.
    {&session::kErrLogoutOffline, kCodeNetwork, session::kErrLogoutOffline.text, true},
    {&session::kErrAccountPresent, kCodeBadRequest, ""},
    // The concerns' own refusals, each answered with its full text. None has earned a code of
    // its own yet; the one that does gets it here. They come after the server client's error,
    // which decides when a chain holds both.
    {&session::kErrNoServer, kCodeInternal, "", false, true},
    {&session::kErrOwnDeviceMissing, kCodeInternal, "", false, true},
    {&session::Account::kErrAlreadyRegistered, kCodeInternal, "", false, true},
    {&session::Account::kErrSignOutSelf, kCodeInternal, "", false, true},
    {&session::Sender::kErrNoEncryptionTargets, kCodeInternal, "", false, true},
    {&session::kErrNoValidPrekey, kCodeInternal, "", false, true},
    {&session::Sender::kErrTooManyAttachments, kCodeInternal, "", false, true},
    {&session::Sender::kErrTooManyDevices, kCodeInternal, "", false, true},
    {&session::Sender::kErrVoIPNeedsConnection, kCodeInternal, "", false, true},
    {&session::Receiver::kErrNotGroupConversation, kCodeInternal, "", false, true},
    {&session::StagedTexts::kErrStagedNotFound, kCodeInternal, "", false, true},
    {&session::StagedTexts::kErrStagedNotOwn, kCodeInternal, "", false, true},
    {&session::StagedTexts::kErrStagedNotConnected, kCodeInternal, "", false, true},
    {&session::StagedTexts::kErrStagedNoConversation, kCodeInternal, "", false, true},
    {&session::StagedTexts::kErrStagedNoPeer, kCodeInternal, "", false, true},
    // Refusals a person can act on: the request's own fault, with the text the window shows.
    {&session::MessageMarks::kErrRecallNotOwn, kCodeBadRequest, "只能撤回自己发的消息", false,
     true},
    {&session::MessageMarks::kErrRecallAgain, kCodeBadRequest, "这条消息已经撤回过了", false, true},
    {&session::MessageMarks::kErrRecallNotSent, kCodeBadRequest, "消息尚未发出，无需撤回", false,
     true},
    {&session::MessageMarks::kErrRecallTooLate, kCodeBadRequest, "超过 120 秒的消息不能撤回", false,
     true},
    {&session::kErrSyncItemTooLarge, kCodeBadRequest, session::kErrSyncItemTooLarge.text, false,
     true},
    {&session::MessageMarks::kErrMessageMissing, kCodeInternal, "", false, true},
    {&session::MessageMarks::kErrRecallNotInGroup, kCodeInternal, "", false, true},
    {&session::MessageMarks::kErrRecallNotInConversation, kCodeInternal, "", false, true},
    {&session::Calls::kErrInviteNeedsConnection, kCodeInternal, "", false, true},
    {&session::Calls::kErrBadNegotiate, kCodeInternal, "", false, true},
    {&session::PrekeyRotation::kErrSPKIDExhausted, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrDirectoryKeySize, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrDeviceCertMismatch, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrDeviceIDMismatch, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrDeviceNoPrekey, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrPrekeySignature, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrDirectoryUserMismatch, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrNoVerifiedDevices, kCodeInternal, "", false, true},
    {&session::PeerDirectory::kErrOwnIdentityMismatch, kCodeInternal, "", false, true},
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
  auto by_rule = [&](bool after_server_error) -> std::optional<RpcError> {
    for (const SentinelRule& rule : kSentinelRules) {
      if (rule.after_server_error == after_server_error && err.Is(*rule.kind)) {
        return RpcError{std::string(rule.code),
                        rule.msg.empty() ? err.Text() : std::string(rule.msg), rule.retryable};
      }
    }
    return std::nullopt;
  };
  if (std::optional<RpcError> e = by_rule(false)) return *e;
  if (const auto* se = err.Detail<transport::ServerError>()) return FromServerError(*se);
  if (std::optional<RpcError> e = by_rule(true)) return *e;
  return Internal(err.Text());
}

}  // namespace norvalet::rpc
