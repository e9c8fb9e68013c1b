// Logging the installed account in, repairing the platform recorded in this device's
// certificate, and signing this device out.
#include "core/transport/login.h"

#include <algorithm>
#include <cctype>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/device_cert.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/account.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// One deadline spans the whole repair, since its up to three requests share a single context.
constexpr std::chrono::seconds kRepairTimeout{20};

// The server's platform names, compared without regard to case; 0 for anything else.
int PlatformNumber(std::string_view name) {
  std::string lower(name);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "ios") return 1;
  if (lower == "macos") return 2;
  if (lower == "windows") return 3;
  if (lower == "android") return 4;
  return 0;
}

// False as well for an error that carries no ServerError.
bool HasStatus(const Error& err, int status) {
  const auto* se = err.Detail<transport::ServerError>();
  return se != nullptr && se->status == status;
}

// Re-signs this device's certificate for this client's platform when the server lists the
// device under another platform that its certificate also carries. Every way out is silent.
void RepairPlatform(Client& client, transport::RestClient& api, const Context& ctx,
                    const Identity& id) {
  const int platform = client.Platform();
  const std::string own_hex = HexEncode(id.DeviceID);

  auto devices = transport::OwnDevices(api, ctx);
  if (!devices) {
    log::Debug("读取本机设备平台失败，跳过修复", {{"err", devices.error()}});
    return;
  }
  auto current = std::find_if(devices->begin(), devices->end(),
                              [](const transport::OwnDeviceDTO& d) { return d.current; });
  // A missing entry and an unknown name both become 0 and end the repair. With client platform 3,
  // "Windows" also gives 3 and stops here, while "android" gives 4 and goes on.
  const int listed = current == devices->end() ? 0 : PlatformNumber(current->platform);
  if (listed == 0 || listed == platform) return;

  auto dir = transport::Directory(api, ctx, id.UserID);
  if (!dir) {
    log::Debug("读取本机证书目录失败，跳过平台修复", {{"err", dir.error()}});
    return;
  }
  // The directory has to show this account's own signing key; otherwise its certificates are not
  // ones this identity can vouch for.
  auto ik_sig_pub = Base64Decode(dir->ik_sig_pub);
  if (!ik_sig_pub || !Equal(*ik_sig_pub, id.IKSig.pub)) return;

  auto own = std::find_if(dir->devices.begin(), dir->devices.end(),
                          [&](const transport::DeviceDTO& d) { return d.device_id == own_hex; });
  if (own == dir->devices.end()) return;
  auto cert_bytes = Base64Decode(own->cert);
  if (!cert_bytes) return;
  auto cert = e2ee::ParseDeviceCert(*cert_bytes);
  // Signing vouches for every field, so the old certificate must match this device's ids and
  // public keys, verify under the account key, and carry the very platform the server listed.
  if (!cert || cert->UserID != id.UserID || cert->DeviceID != id.DeviceID ||
      cert->DKSigPub != id.DKSig.pub || cert->DKDhPub != id.DKDh.pub ||
      !cert->Verify(id.IKSig.pub) || cert->Platform != listed) {
    return;
  }

  // Starting from a copy keeps the other fields, the issue time among them. The platform is set
  // before signing, as the signature has to cover the new value.
  e2ee::DeviceCert repaired = *cert;
  repaired.Platform = static_cast<uint8_t>(platform);
  if (!repaired.Sign(id.IKSig.priv)) return;
  auto updated = transport::UpdateOwnDeviceCertificate(api, ctx, platform, repaired.Encode());
  if (!updated) {
    log::Debug("服务器不支持或拒绝平台修复，保留现状", {{"err", updated.error()}});
    return;
  }
  // The cached directory is dropped only when the answer shows the new platform on this very
  // device.
  if (updated->device_id == own_hex && PlatformNumber(updated->platform) == platform) {
    client.directory().InvalidatePeerCache(id.UserID);
  }
}

}  // namespace

Status Account::Login(const Context& ctx) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (!core_.api()) return Fail(Wrap("登录失败", Error(kErrNoServer)));
  auto reply = transport::Login(*core_.api(), ctx, id->DKSig.priv, id->DeviceID);
  if (!reply) return Fail(Wrap("登录失败", reply.error()));
  log::Info("登录成功", {{"expiresIn", reply->expires_in}});
  // Started as a separate task whose outcome is not reported, so a failed repair does not turn a
  // successful login into an error.
  owner_.Go([this] { RepairOwnDevicePlatform(); });
  return Ok();
}

// Identity and REST client are looked up again here, because a logout may have published a null
// identity since the task was queued.
void Account::RepairOwnDevicePlatform() {
  auto [ctx, cancel] = WithTimeout(owner_.life(), kRepairTimeout);
  if (const IdentityPtr id = core_.Identity(); id && core_.api())
    RepairPlatform(owner_, *core_.api(), ctx, *id);
  cancel();
}

// Learns whether the server still knows the device and whether it is the account's last one.
// Failures are joined with kErrLogoutOffline, so a caller can test for that and still find the
// cause.
Result<OwnDeviceInspection> Account::InspectOwnDevices(const Context& ctx, const ID16& device_id) {
  if (!core_.api()) return Fail(Join(Error(kErrLogoutOffline), Error(kErrNoServer)));
  auto devices = transport::OwnDevices(*core_.api(), ctx);
  // An unauthorized answer may only mean a stale token, so one login is tried and the list read
  // once more. If the login is unauthorized too, the device counts as gone.
  if (!devices && devices.error().Is(transport::kErrUnauthorized)) {
    Status login = Login(ctx);
    if (!login) {
      if (login.error().Is(transport::kErrUnauthorized)) {
        return OwnDeviceInspection{.gone = true, .only_device = false};
      }
      return Fail(Join(Error(kErrLogoutOffline), login.error()));
    }
    devices = transport::OwnDevices(*core_.api(), ctx);
  }
  if (!devices) return Fail(Join(Error(kErrLogoutOffline), devices.error()));

  const std::string own_hex = HexEncode(device_id);
  const bool listed =
      std::any_of(devices->begin(), devices->end(),
                  [&](const transport::OwnDeviceDTO& d) { return d.device_id == own_hex; });
  if (!listed) return OwnDeviceInspection{.gone = true, .only_device = false};
  return OwnDeviceInspection{.gone = false, .only_device = devices->size() == 1};
}

// Works from the server inwards: revocation, store, files, keys, and the published identity last.
// A failed step returns with the identity still in place, so the call can be repeated. The result
// is true when this was the account's last device.
Result<bool> Account::Logout(const Context& ctx, bool preserve_history, bool confirm_deregister) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  ASSIGN_OR_RETURN(OwnDeviceInspection seen, InspectOwnDevices(ctx, id->DeviceID));
  const bool last = seen.only_device;
  // Checked before disconnecting, so a refused call leaves the connection and all data untouched.
  if (last && !confirm_deregister) return Fail(kErrLastDevice);

  owner_.connection().Disconnect();

  if (!seen.gone) {
    Status revoked = transport::RevokeDevice(*core_.api(), ctx, id->DeviceID);
    // A 404 means the server has no such device to revoke, which is the state wanted.
    if (!revoked && !HasStatus(revoked.error(), 404)) {
      return Fail(Join(Error(kErrLogoutOffline), revoked.error()));
    }
  }

  // The last device keeps nothing: preserve_history true with last true still gives false.
  const bool keep = preserve_history && !last;
  // A locked store means an earlier attempt got past closing it, after the attachment files
  // and the account row were gone; the retry goes on with what that attempt left undone.
  if (core_.store().IsUnlocked()) {
    // Needs the open store, so it comes before Lock. The last device skips it, as
    // DiscardLocalDatabase handles its data below.
    if (!preserve_history && !last) {
      RETURN_IF_ERROR(core_.store().attachments().DeleteConversationAttachmentFiles(ctx));
    }
    RETURN_IF_ERROR(core_.store().account().DeleteAccount(ctx));
    if (Status st = core_.store().Lock(); !st) return Fail(Wrap("关闭本地库", st.error()));
  }

  if (last) {
    log::Info("账号已注销，清空本机全部账号数据");
    if (Status st = DiscardLocalDatabase(); !st) return Fail(Wrap("清理账号数据", st.error()));
  } else if (!keep) {
    log::Info("按用户选择清空本机聊天数据");
    if (Status st = core_.store().DeleteFiles(); !st) return Fail(Wrap("清理聊天记录", st.error()));
  }
  if (Status st = core_.keys().DeleteAll(); !st) return Fail(Wrap("清理私钥", st.error()));
  // Written after DeleteAll because the mark is an entry in the same key store and has to outlive
  // the clearing.
  if (keep) RETURN_IF_ERROR(PreserveLogoutOwner(id->UserID));

  core_.PublishIdentity(nullptr);
  return last;
}

}  // namespace norvalet::session
