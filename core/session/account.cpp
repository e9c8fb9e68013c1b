// The account on this device: registration, restore at start-up, and the isolation rule that
// keeps one account's local database away from another account.
#include <fmt/format.h>

#include <algorithm>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/seal.h"
#include "core/session/client.h"
#include "core/transport/registration.h"

namespace norvalet::session {
namespace {

constexpr std::chrono::seconds kFirstPrekeyValidity{604800};

// "previous.owner": the owning user ID followed by 16 zero bytes.
Bytes OwnerMark(const ID16& user_id) {
  Bytes mark(user_id.begin(), user_id.end());
  mark.resize(32, 0);
  return mark;
}

bool MarkNames(const std::optional<SecretBytes>& mark, const ID16& user_id) {
  return mark.has_value() && mark->size() == 32 &&
         std::equal(user_id.begin(), user_id.end(), mark->data());
}

}  // namespace

Status Client::Register(const Context& ctx, std::string_view invite_code, std::string_view username,
                        std::string_view server_url) {
  if (Identity()) return Fail(kErrAlreadyRegistered);

  IdentityPtr id;
  Clock::TimePoint created_at{};
  {
    std::shared_lock lock(mu_);
    if (accepted_ && accepted_->invite_code == invite_code && accepted_->username == username) {
      id = accepted_->identity;
      created_at = accepted_->created_at;
    }
  }
  if (id) {
    log::Warn("服务端已接受上次注册，本次只重做本机安装", {{"username", username}});
  } else {
    ASSIGN_OR_RETURN(auto registered, RegisterOnServer(ctx, invite_code, username));
    id = std::make_shared<const session::Identity>(std::move(registered.first));
    created_at = registered.second;
    std::unique_lock lock(mu_);
    accepted_ =
        AcceptedRegistration{std::string(invite_code), std::string(username), id, created_at};
  }

  if (Status st = PrepareIdentityInstall(ctx, id->UserID, id->ADK); !st) {
    return Fail(Wrap("隔离旧账号数据", st.error()));
  }
  if (Status st = id->Persist(keys_); !st) return Fail(Wrap("保存私钥", st.error()));
  store::Account row{id->UserID, id->Username, id->DeviceID, std::string(server_url),
                     UnixMillis(created_at)};
  if (Status st = store_.account().SaveAccount(ctx, row); !st) {
    return Fail(Wrap("保存账号记录", st.error()));
  }

  PublishIdentity(id);
  {
    std::unique_lock lock(mu_);
    accepted_.reset();
  }
  log::Info("注册成功", {{"userID", id->UserID},
                         {"username", id->Username},
                         {"deviceID", id->DeviceID},
                         {"platform", Platform()}});
  return Ok();
}

Result<std::pair<session::Identity, Clock::TimePoint>> Client::RegisterOnServer(
    const Context& ctx, std::string_view invite_code, std::string_view username) {
  if (!api_) return Fail(kErrNoServer);
  ASSIGN_OR_RETURN(session::Identity id, GenerateIdentity(username, random_));

  const Clock::TimePoint now = clock_.Now();
  const int platform = Platform();
  const e2ee::DeviceCert cert = id.DeviceCertificate(now, static_cast<uint8_t>(platform));
  ASSIGN_OR_RETURN(SignedPrekeyPublic spk, id.SignedPrekey(kFirstPrekeyValidity, now));

  transport::RegisterRequest req;
  req.invite_code = std::string(invite_code);
  req.username = std::string(username);
  req.user_id = HexEncode(id.UserID);
  req.ik_sig_pub = Base64Encode(id.IKSig.pub);
  req.ik_dh_pub = Base64Encode(id.IKDh.pub);
  req.device_id = HexEncode(id.DeviceID);
  req.device_cert = Base64Encode(cert.Encode());
  req.platform = platform;
  req.spk_id = id.SPKID;
  req.spk_pub = Base64Encode(spk.Pub);
  req.spk_sig = Base64Encode(spk.Sig);
  req.spk_expires_at = spk.ExpiresAt;
  auto reply = transport::Register(*api_, ctx, std::move(req));
  if (!reply) return Fail(Wrap("注册失败", reply.error()));
  return std::make_pair(std::move(id), now);
}

Status Client::PrepareIdentityInstall(const Context& ctx, const ID16& user_id, ByteView adk) {
  ASSIGN_OR_RETURN(auto mark, keys_.LoadIfPresent(keystore::kEntryPreviousOwner));
  const bool ours = MarkNames(mark, user_id);

  RETURN_IF_ERROR(store_.Lock());
  if (!ours && store_.Exists()) RETURN_IF_ERROR(DiscardLocalDatabase());

  const SecretBytes db_key = e2ee::LocalDatabaseKey(adk);
  Status st = store_.Unlock(ctx, db_key);
  if (!st && st.error().Is(store::kErrKeyMismatch)) {
    log::Warn("保留的本地库无法用本账号密钥打开，丢弃重建");
    RETURN_IF_ERROR(DiscardLocalDatabase());
    st = store_.Unlock(ctx, db_key);
  }
  if (!st) return Fail(Wrap("打开本地库", st.error()));

  return keys_.Save(keystore::kEntryPreviousOwner, OwnerMark(user_id));
}

Status Client::DiscardLocalDatabase() {
  RETURN_IF_ERROR(store_.account().DeleteAllAccountMediaFiles());
  return store_.DeleteFiles();
}

Status Client::PreserveLogoutOwner(const ID16& user_id) {
  Status st = keys_.Save(keystore::kEntryPreviousOwner, OwnerMark(user_id));
  if (!st) return Fail(Wrap("保存退出账号标记", st.error()));
  return Ok();
}

Result<bool> Client::Restore(const Context& ctx) {
  ASSIGN_OR_RETURN(auto adk, keys_.LoadIfPresent(keystore::kEntryADK));
  if (!adk || adk->size() != 32) return false;

  if (Status st = store_.Unlock(ctx, e2ee::LocalDatabaseKey(*adk)); !st) {
    if (st.error().Is(store::kErrKeyMismatch)) {
      log::Error("本地库与本机账号密钥不匹配", {{"err", st.error()}});
      return false;
    }
    return Fail(Wrap("打开本地库", st.error()));
  }

  ASSIGN_OR_RETURN(auto row, store_.account().Account(ctx));
  if (!row) return false;

  auto restored = RestoreIdentity(keys_, row->username, 0, row->user_id, row->device_id);
  if (!restored) {
    log::Error("本地有账号记录但取不到私钥", {{"err", restored.error()}});
    return false;
  }
  PublishIdentity(std::make_shared<const session::Identity>(std::move(*restored)));

  RETURN_IF_ERROR(PreserveLogoutOwner(row->user_id));
  if (Status st = store_.messages().RepairSelfSyncDirections(ctx, row->user_id, row->device_id);
      !st) {
    log::Warn("修复跨设备自发消息方向失败", {{"err", st.error()}});
  }
  return true;
}

Result<bool> Client::HasPreservedAccountData(const Context&) {
  if (Identity()) return false;
  ASSIGN_OR_RETURN(auto mark, keys_.LoadIfPresent(keystore::kEntryPreviousOwner));
  if (!mark || mark->size() != 32) return false;
  return store_.Exists();
}

Status Client::ClearLocalData(const Context&) {
  if (Identity()) return Fail(kErrAccountPresent);
  RETURN_IF_ERROR(store_.Lock());
  if (Status st = DiscardLocalDatabase(); !st) return Fail(Wrap("清理本机记录", st.error()));
  return keys_.DeleteAll();
}

}  // namespace norvalet::session
