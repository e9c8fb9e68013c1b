// The authorizing device's side of a device link; the states and invariants are in the header.
//
// An authorization moves in two halves. Sealing (once per authorization) fixes what the new
// device gets: the platform, the history mode, the exported and sealed archive and the sealed
// payload. The hand-over (on every attempt) registers the device, re-sends the moments key,
// uploads the archive from its start and deposits the payload; each of its steps can be repeated
// without harm, which is what lets a failed attempt be tried again from the same sealed state.
#include "core/session/link_authorization.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/secret.h"
#include "core/e2ee/blob_file.h"
#include "core/e2ee/device_cert.h"
#include "core/e2ee/link.h"
#include "core/payload/payload.h"
#include "core/session/account.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/device_link.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/history_archive.h"
#include "core/session/history_export.h"
#include "core/session/history_folders.h"
#include "core/session/moments.h"
#include "core/store/account.h"
#include "core/store/moments.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPendingLifetime = 10min;
constexpr int64_t kRecentHistoryDays = 30;
constexpr int64_t kArchiveChunkSize = 1 << 20;
constexpr std::string_view kArchiveName = "archive";
constexpr std::string_view kSealedArchiveName = "archive.sealed";

constexpr std::string_view kSentWithHistory = "账号授权已发送；历史包正在供新设备导入";
constexpr std::string_view kSentWithoutHistory = "账号授权已发送；未发送历史包，对方不会拿到老记录";

// The same account on the same device. A prekey rotation publishes a changed copy of the
// identity, which must not end a link the user is in the middle of; a sign-out or another
// account must.
bool SameAccount(const Identity& a, const Identity& b) {
  return a.UserID == b.UserID && a.DeviceID == b.DeviceID && a.IKSig.pub == b.IKSig.pub;
}

const transport::ServerError* ServerErrorOf(const Error& err) {
  return err.Detail<transport::ServerError>();
}

// Overwrites every text of a JSON value in place before it is released.
void WipeStrings(nlohmann::ordered_json& j) {
  if (j.is_string()) {
    std::string& s = j.get_ref<std::string&>();
    Wipe(s.data(), s.size());
    return;
  }
  // Iterating a number or a boolean would visit the value itself.
  if (!j.is_structured()) return;
  for (auto& child : j) WipeStrings(child);
}

void RemoveFolder(const fs::path& dir) {
  if (dir.empty()) return;
  if (Status st = RemoveHistoryFolder(dir); !st) {
    log::Warn("删除链接历史包临时目录失败", {{"dir", dir.string()}, {"err", st.error()}});
  }
}

Status RemovePlainArchive(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return Fail(Error(fmt::format("删除明文历史包: {}", ec.message())).WithDetail(ec));
  return Ok();
}

}  // namespace

struct LinkAuthorization::Pending {
  IdentityPtr identity;
  e2ee::LinkAuthorization auth;  // holds the offer
  Clock::TimePoint expires_at;
  Bytes blob;  // the sealed payload; empty until sealed
  std::optional<LinkHistoryRef> history;
  std::optional<e2ee::SealedBlob> sealed_archive;
  fs::path history_path;
  fs::path history_dir;
  int64_t history_count = 0;
  uint8_t target_platform = 0;
  HistoryLinkMode history_mode = kHistoryLinkNone;

  // Back to the prepared state: no archive, no folder.
  void ForgetHistory() {
    RemoveFolder(history_dir);
    history.reset();
    sealed_archive.reset();
    history_path.clear();
    history_dir.clear();
    history_count = 0;
  }
};

LinkAuthorization::LinkAuthorization(SessionCore& core, Client& owner)
    : core_(core), owner_(owner) {}

LinkAuthorization::~LinkAuthorization() {
  std::lock_guard lock(mu_);
  DropLocked();
}

void LinkAuthorization::DropLocked() {
  if (!pending_) return;
  RemoveFolder(pending_->history_dir);
  pending_.reset();
}

void LinkAuthorization::CancelLinkAuthorization() {
  std::lock_guard lock(mu_);
  DropLocked();
}

Result<std::string> LinkAuthorization::PrepareAuthorization(const Context& ctx,
                                                            std::string_view qr_text) {
  std::lock_guard lock(mu_);
  const IdentityPtr id = core_.Identity();
  if (!id) {
    DropLocked();
    return Fail(kErrNoIdentity);
  }
  if (pending_ && SameAccount(*pending_->identity, *id) &&
      core_.clock().Now() < pending_->expires_at) {
    return Fail(kErrLinkPending);
  }
  DropLocked();

  Result<e2ee::LinkAuthorization> auth = e2ee::PrepareAuthorization(qr_text, core_.random());
  if (!auth) return Fail(Join(kErrLinkQRUnreadable, auth.error()));

  transport::RestClient* api = core_.api();
  if (!api) return Fail(kErrNoServer);
  const ID16 hello_box = e2ee::LinkHelloSessionID(auth->Offer().SessionID);
  if (Status put = transport::PutLinkBlob(*api, ctx, auth->Hello(), hello_box); !put) {
    const transport::ServerError* se = ServerErrorOf(put.error());
    // No hello mailbox at all: a new device from before the hello existed.
    if (se && se->status == 404) return Fail(kErrLinkPeerTooOld);
    if (se && se->code == "link_taken") return Fail(kErrLinkQRUsed);
    return Fail(Wrap("投递链接第一段失败", put.error()));
  }

  auto pending = std::make_unique<Pending>();
  pending->identity = id;
  pending->auth = *std::move(auth);
  pending->expires_at = core_.clock().Now() + kPendingLifetime;
  std::string code = pending->auth.Code();
  pending_ = std::move(pending);
  return code;
}

Result<LinkAuthorizationResult> LinkAuthorization::AuthorizeDeviceLinkWithHistory(
    const Context& ctx, uint8_t platform, HistoryLinkMode mode) {
  if (platform == 0 || platform > e2ee::kPlatformAndroid) return Fail(kErrLinkPlatform);
  if (mode < kHistoryLinkNone || mode > kHistoryLinkAll) return Fail(kErrLinkHistoryMode);

  std::lock_guard lock(mu_);
  const IdentityPtr id = core_.Identity();
  if (!id) {
    DropLocked();
    return Fail(kErrNoIdentity);
  }
  if (!pending_ || !SameAccount(*pending_->identity, *id)) {
    DropLocked();
    return Fail(kErrNoLinkInProgress);
  }
  Pending& p = *pending_;
  if (!p.blob.empty() && (platform != p.target_platform || mode != p.history_mode)) {
    return Fail(kErrLinkOptionsChanged);
  }
  if (core_.clock().Now() >= p.expires_at) {
    DropLocked();
    return Fail(kErrLinkTimeout);
  }
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);
  transport::RestClient* api = core_.api();
  if (!api) return Fail(kErrNoServer);

  if (p.blob.empty()) RETURN_IF_ERROR(SealLocked(ctx, *id, p, platform, mode));
  RETURN_IF_ERROR(HandOverLocked(ctx, *api, *id, p));

  LinkAuthorizationResult result;
  result.DeviceID = HexEncode(p.auth.Offer().DeviceID);
  result.HistoryIncluded = p.history.has_value();
  result.Messages = p.history_count;
  result.Message = std::string(result.HistoryIncluded ? kSentWithHistory : kSentWithoutHistory);
  DropLocked();
  return result;
}

Status LinkAuthorization::SealLocked(const Context& ctx, const Identity& id, Pending& p,
                                     uint8_t platform, HistoryLinkMode mode) {
  p.target_platform = platform;
  p.history_mode = mode;
  ASSIGN_OR_RETURN(std::optional<store::Account> account, core_.store().account().Account(ctx));
  if (!account || account->user_id != id.UserID || account->device_id != id.DeviceID) {
    return Fail(kErrNoIdentity);
  }

  // Whatever fails from here leaves the authorization as prepared, without a folder: a failed
  // sealing fixes no options, and the next attempt exports afresh.
  bool sealed = false;
  struct Unwind {
    Pending& p;
    bool& sealed;
    ~Unwind() {
      if (!sealed) p.ForgetHistory();
    }
  } unwind{p, sealed};

  if (mode != kHistoryLinkNone) RETURN_IF_ERROR(ExportLocked(ctx, p, mode));

  nlohmann::ordered_json payload = {
      {"userId", HexEncode(id.UserID)},
      {"username", id.Username},
      {"serverURL", account->server_url},
      {"ikSigPriv", Base64Encode(id.IKSig.priv.view().first(32))},
      {"ikDhPriv", Base64Encode(id.IKDh.priv)},
      {"adk", Base64Encode(id.ADK)},
  };
  if (p.history) payload["history"] = HistoryRefJson(*p.history);
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    WipeStrings(payload);
    return Fail(Error(fmt::format("编码授权材料: {}", e.what())));
  }
  WipeStrings(payload);
  Result<e2ee::SealedLinkPayload> out = p.auth.Seal(AsBytes(text));
  Wipe(text.data(), text.size());
  if (!out) return Fail(out.error());
  p.blob = std::move(out->sealed);
  sealed = true;
  return Ok();
}

Status LinkAuthorization::ExportLocked(const Context& ctx, Pending& p, HistoryLinkMode mode) {
  ASSIGN_OR_RETURN(p.history_dir, MakeHistoryFolder(owner_.attachments().Root() / "cache",
                                                    kLinkHistoryFolderPrefix));
  const fs::path archive = p.history_dir / kArchiveName;
  const std::optional<int64_t> window =
      mode == kHistoryLinkRecent ? std::optional<int64_t>(kRecentHistoryDays) : std::nullopt;
  Result<HistoryStats> stats =
      ExportHistoryArchive(ctx, core_.store(), core_.clock(), archive, window, true);
  if (!stats) return Fail(stats.error());
  p.history_count = stats->messages;

  const fs::path sealed_path = p.history_dir / kSealedArchiveName;
  Result<e2ee::SealedBlob> sealed =
      e2ee::SealFile(archive, sealed_path, kArchiveChunkSize, core_.random());
  // The plain history goes at once, sealed or not; only the sealed archive may wait for a
  // repeated attempt.
  const Status removed = RemovePlainArchive(archive);
  if (!sealed) return Fail(sealed.error());
  RETURN_IF_ERROR(removed);
  p.history = HistoryRefOf(*sealed);
  p.sealed_archive = *std::move(sealed);
  p.history_path = sealed_path;
  return Ok();
}

Status LinkAuthorization::HandOverLocked(const Context& ctx, transport::RestClient& api,
                                         const Identity& id, const Pending& p) {
  const e2ee::LinkOffer& offer = p.auth.Offer();
  e2ee::DeviceCert cert;
  cert.UserID = id.UserID;
  cert.DeviceID = offer.DeviceID;
  cert.DKSigPub = offer.DKSigPub;
  cert.DKDhPub = offer.DKDhPub;
  cert.Platform = p.target_platform;
  cert.IssuedAt = core_.clock().NowUnixMillis();
  RETURN_IF_ERROR(cert.Sign(id.IKSig.priv));
  transport::AddDeviceRequest add;
  add.device_id = HexEncode(offer.DeviceID);
  add.device_cert = Base64Encode(cert.Encode());
  add.platform = p.target_platform;
  add.spk_id = 0;
  add.spk_pub = Base64Encode(offer.SPKPub);
  add.spk_sig = Base64Encode(offer.SPKSig);
  add.spk_expires_at = offer.SPKExpiresAt;
  if (Status st = transport::AddDevice(api, ctx, std::move(add)); !st) {
    const transport::ServerError* se = ServerErrorOf(st.error());
    // An earlier attempt registered it already.
    if (!se || se->code != "device_exists") return Fail(Wrap("登记新设备", st.error()));
  }

  // The next send to the own devices must see the new one.
  owner_.directory().InvalidatePeerCache(id.UserID);
  RETURN_IF_ERROR(SendCurrentMomentsKey(ctx, id));

  if (p.sealed_archive) {
    if (Status st =
            UploadSealed(api, ctx, p.history_path, *p.sealed_archive, transport::BlobKindHistory);
        !st) {
      return Fail(Wrap("上传历史包", st.error()));
    }
  }
  if (Status st = transport::PutLinkBlob(api, ctx, p.blob, offer.SessionID); !st) {
    return Fail(Wrap("发送授权材料", st.error()));
  }
  return Ok();
}

Status LinkAuthorization::SendCurrentMomentsKey(const Context& ctx, const Identity& id) {
  auto latest = core_.store().moments().LatestMomentEpochKey(ctx, id.UserID);
  if (!latest) return Fail(Wrap("读取朋友圈当前纪元", latest.error()));
  if (!latest->has_value()) return Ok();
  const store::MomentEpochKey& key = **latest;
  if (key.epoch_id < 0 || key.epoch_id > std::numeric_limits<uint32_t>::max()) {
    return Fail(Wrap("补发朋友圈当前纪元",
                     Error(fmt::format("session: 朋友圈纪元 {} 超出范围", key.epoch_id))));
  }
  payload::Payload body;
  body.t = payload::kKindMomentsKey;
  body.epoch_id = static_cast<uint32_t>(key.epoch_id);
  body.mek = Base64Encode(key.mek);
  Status sent = owner_.moments().SendMomentsKeyTo(ctx, body, id.UserID);
  Wipe(body.mek.data(), body.mek.size());
  if (!sent) return Fail(Wrap("补发朋友圈当前纪元", sent.error()));
  return Ok();
}

}  // namespace norvalet::session
