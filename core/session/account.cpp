// The account on this device: registration, restore at start-up, and the isolation rule that
// keeps one account's local database away from another account.
#include "core/session/account.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/seal.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/store/store.h"
#include "core/transport/registration.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// 604800 s = 7 × 24 × 3600, so the prekey sent at registration is valid for seven days.
constexpr std::chrono::seconds kFirstPrekeyValidity{604800};

// "previous.owner": the owning user ID followed by 16 zero bytes.
Bytes OwnerMark(const ID16& user_id) {
  Bytes mark(user_id.begin(), user_id.end());
  mark.resize(32, 0);
  return mark;
}

// An absent mark or one of the wrong length counts as another owner. The size test must come
// before the comparison, which reads the ID's bytes from the mark; the padding after them is not
// checked.
bool MarkNames(const std::optional<SecretBytes>& mark, const ID16& user_id) {
  return mark.has_value() && mark->size() == 32 &&
         std::equal(user_id.begin(), user_id.end(), mark->data());
}

}  // namespace

Account::Account(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

// Registers on the server first, then installs locally: isolate old data, save keys, save the
// account row, publish. A failure in a local step leaves accepted_ set, so calling again with the
// same invite code and username repeats just the local part.
Status Account::Register(const Context& ctx, std::string_view invite_code,
                         std::string_view username, std::string_view server_url) {
  if (core_.Identity()) return Fail(kErrAlreadyRegistered);

  IdentityPtr id;
  Clock::TimePoint created_at{};
  {
    // The lock covers only the look at accepted_, so it is not held during the network request
    // below.
    std::lock_guard lock(mu_);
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
    // Stored before any local step can fail. Without it a retry would generate a new identity and
    // register again with an invite code the server has already accepted. A later success for a
    // different code or name replaces it.
    accepted_ =
        AcceptedRegistration{std::string(invite_code), std::string(username), id, created_at};
  }

  // Must precede the two saves: it removes another account's database before this account's keys
  // are stored, and it opens the store that SaveAccount writes to.
  if (Status st = PrepareIdentityInstall(ctx, id->UserID, id->ADK); !st) {
    return Fail(Wrap("隔离旧账号数据", st.error()));
  }
  if (Status st = id->Persist(core_.keys()); !st) return Fail(Wrap("保存私钥", st.error()));
  store::Account row{id->UserID, id->Username, id->DeviceID, std::string(server_url),
                     UnixMillis(created_at)};
  if (Status st = core_.store().account().SaveAccount(ctx, row); !st) {
    return Fail(Wrap("保存账号记录", st.error()));
  }

  // Published last, because from here on Register refuses with kErrAlreadyRegistered; publishing
  // earlier would block the retry after a failed save.
  core_.PublishIdentity(id);
  {
    std::unique_lock lock(mu_);
    accepted_.reset();
  }
  log::Info("注册成功", {{"userID", id->UserID},
                         {"username", id->Username},
                         {"deviceID", id->DeviceID},
                         {"platform", owner_.Platform()}});
  return Ok();
}

// Returns the identity with the instant used for its certificate and prekey, so the account row
// gets that same time even when the local install is retried later. If the request fails the
// identity is dropped, and the next attempt generates another.
Result<std::pair<session::Identity, Clock::TimePoint>> Account::RegisterOnServer(
    const Context& ctx, std::string_view invite_code, std::string_view username) {
  if (!core_.api()) return Fail(kErrNoServer);
  ASSIGN_OR_RETURN(session::Identity id, GenerateIdentity(username, core_.random()));

  const Clock::TimePoint now = core_.clock().Now();
  const int platform = owner_.Platform();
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
  auto reply = transport::Register(*core_.api(), ctx, std::move(req));
  if (!reply) return Fail(Wrap("注册失败", reply.error()));
  return std::make_pair(std::move(id), now);
}

// Makes the local database belong to user_id. With a mark for A, registering A keeps the existing
// files if A's key opens them, while registering B deletes them first. Files without a usable mark
// are treated like B's case.
Status Account::PrepareIdentityInstall(const Context& ctx, const ID16& user_id, ByteView adk) {
  ASSIGN_OR_RETURN(auto mark, core_.keys().LoadIfPresent(keystore::kEntryPreviousOwner));
  const bool ours = MarkNames(mark, user_id);

  RETURN_IF_ERROR(core_.store().Lock());
  if (!ours && core_.store().Exists()) RETURN_IF_ERROR(DiscardLocalDatabase());

  const SecretBytes db_key = e2ee::LocalDatabaseKey(adk);
  Status st = core_.store().Unlock(ctx, db_key);
  // Only a key mismatch justifies deleting data that is marked as ours; any other failure is
  // returned with the files left in place. The second Unlock is the last try, and its error is
  // reported below.
  if (!st && st.error().Is(store::kErrKeyMismatch)) {
    log::Warn("保留的本地库无法用本账号密钥打开，丢弃重建");
    RETURN_IF_ERROR(DiscardLocalDatabase());
    st = core_.store().Unlock(ctx, db_key);
  }
  if (!st) return Fail(Wrap("打开本地库", st.error()));

  // Written only once the database has opened under the new key. If an earlier step fails, the old
  // mark stays and a retry still recognises whose data was there.
  return core_.keys().Save(keystore::kEntryPreviousOwner, OwnerMark(user_id));
}

// Stops at the first failure, so the database files stay when the media files could not be
// deleted.
Status Account::DiscardLocalDatabase() {
  RETURN_IF_ERROR(core_.store().account().DeleteAllAccountMediaFiles());
  return core_.store().DeleteFiles();
}

Status Account::PreserveLogoutOwner(const ID16& user_id) {
  Status st = core_.keys().Save(keystore::kEntryPreviousOwner, OwnerMark(user_id));
  if (!st) return Fail(Wrap("保存退出账号标记", st.error()));
  return Ok();
}

// Returns false when there is no usable account: key absent or not 32 bytes, database key
// mismatch, no account row, or private keys that cannot be restored. None of these deletes
// anything here. Other store or keystore failures come back as errors, so callers must tell the
// two apart.
Result<bool> Account::Restore(const Context& ctx) {
  ASSIGN_OR_RETURN(auto adk, core_.keys().LoadIfPresent(keystore::kEntryADK));
  if (!adk || adk->size() != 32) return false;

  if (Status st = core_.store().Unlock(ctx, e2ee::LocalDatabaseKey(*adk)); !st) {
    if (st.error().Is(store::kErrKeyMismatch)) {
      log::Error("本地库与本机账号密钥不匹配", {{"err", st.error()}});
      return false;
    }
    return Fail(Wrap("打开本地库", st.error()));
  }

  ASSIGN_OR_RETURN(auto row, core_.store().account().Account(ctx));
  if (!row) return false;

  auto restored = RestoreIdentity(core_.keys(), row->username, 0, row->user_id, row->device_id);
  if (!restored) {
    log::Error("本地有账号记录但取不到私钥", {{"err", restored.error()}});
    return false;
  }
  core_.PublishIdentity(std::make_shared<const session::Identity>(std::move(*restored)));

  // Refreshes the mark on each successful restore, so a later registration of the same user finds
  // its database recognised as its own.
  RETURN_IF_ERROR(PreserveLogoutOwner(row->user_id));
  // The repair is best effort: a failure is logged and the account still starts.
  if (Status st =
          core_.store().messages().RepairSelfSyncDirections(ctx, row->user_id, row->device_id);
      !st) {
    log::Warn("修复跨设备自发消息方向失败", {{"err", st.error()}});
  }
  return true;
}

// True needs no live identity, a mark of the right length and an existing database. It does not
// tell whose data it is or whether a key will open it.
Result<bool> Account::HasPreservedAccountData(const Context&) {
  if (core_.Identity()) return false;
  ASSIGN_OR_RETURN(auto mark, core_.keys().LoadIfPresent(keystore::kEntryPreviousOwner));
  if (!mark || mark->size() != 32) return false;
  return core_.store().Exists();
}

// Refused while an identity is live. Files go before keys, so if deleting them fails the keystore,
// owner mark included, is untouched and the call can be repeated.
Status Account::ClearLocalData(const Context&) {
  if (core_.Identity()) return Fail(kErrAccountPresent);
  RETURN_IF_ERROR(core_.store().Lock());
  if (Status st = DiscardLocalDatabase(); !st) return Fail(Wrap("清理本机记录", st.error()));
  return core_.keys().DeleteAll();
}

// Needs a server but no identity, so it also works before registration. The body is returned
// undecoded, and any platform other than Android is sent as "windows".
Result<Bytes> Account::ClientPolicy(const Context& ctx) {
  if (!core_.api()) return Fail(kErrNoServer);
  const transport::Query query{
      {"build", {core_.api()->ClientBuild()}},
      {"platform",
       {core_.api()->Platform() == transport::kPlatformAndroid ? "android" : "windows"}},
  };
  ASSIGN_OR_RETURN(
      transport::RawReply reply,
      core_.api()->RawRequest(ctx, "GET", "/v1/client-policy", std::nullopt, query, false));
  return std::move(reply.body);
}

Result<std::vector<transport::OwnDeviceDTO>> Account::LinkedDevices(const Context& ctx) {
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  if (!core_.api()) return Fail(kErrNoServer);
  return transport::OwnDevices(*core_.api(), ctx);
}

// Gives one entry per device in the input order. The platform stands in as the name unless the
// local deviceName table has a better one.
Result<std::vector<NamedDevice>> Account::ResolveDeviceNames(
    const Context& ctx, const std::vector<transport::OwnDeviceDTO>& devices) {
  std::vector<NamedDevice> named;
  named.reserve(devices.size());
  for (const transport::OwnDeviceDTO& d : devices) {
    NamedDevice entry{d, d.platform};
    // An ID that is not 16 bytes of hex skips the lookup and keeps the platform name, whereas a
    // database error below fails the whole call.
    if (auto id = HexDecodeFixed<16>(d.device_id, HexCase::kEither)) {
      auto name = core_.store().Read(
          ctx, [&](store::SqlConnection& conn) -> Result<std::optional<std::string>> {
            ASSIGN_OR_RETURN(store::Stmt stmt,
                             conn.Prepare("SELECT name FROM deviceName WHERE deviceID = ?"));
            stmt.Bind(1, *id);
            ASSIGN_OR_RETURN(bool row, stmt.Step());
            if (!row) return std::optional<std::string>{};
            return stmt.OptText(0);
          });
      if (!name) return Fail(name.error());
      // No row, a missing value and an empty string all end here with the platform name unchanged.
      if (*name && !(*name)->empty()) entry.name = std::move(**name);
    }
    named.push_back(std::move(entry));
  }
  return named;
}

// This device is refused before any request is sent.
Status Account::SignOutDevice(const Context& ctx, const ID16& device_id) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (device_id == id->DeviceID) return Fail(kErrSignOutSelf);
  if (!core_.api()) return Fail(Wrap("撤销设备", Error(kErrNoServer)));
  if (Status st = transport::RevokeDevice(*core_.api(), ctx, device_id); !st) {
    return Fail(Wrap("撤销设备", st.error()));
  }
  // Done only after the server has accepted the revocation. The cache is keyed by user, so the
  // entry to drop is our own user ID, not the device's.
  owner_.directory().InvalidatePeerCache(id->UserID);
  return Ok();
}

}  // namespace norvalet::session
