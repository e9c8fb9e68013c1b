// Received profile messages, fetching announced images, the refresh after each connect and the
// local file lookup.
//
// States of one asset row (user, kind), as this file moves them:
// - absent, current (blob, descriptor, file), cleared (no blob, a change time), and either of
//   the last two with a staged newer change (pending blob, descriptor and change time).
// - A received change newer than both the current and the staged one is staged; the fetch then
//   commits it (current), or, when the image does not open or pass the check, drops the staged
//   change again; a failed transfer leaves it staged for the next refresh. A received removal
//   commits at once (cleared). An image already on disk under the same blob and descriptor is
//   committed from the file without a download.
// What each step assumes: every change runs under the profile lock, and the store only ever
// moves change times forward, so a fetch that finishes after a newer change was staged or
// committed commits nothing and discards nothing.
//
// The receive path applies the message and stages the change, and leaves the download to a
// task counted in the connection's task group: a download may take minutes, and the pump must
// go on with the messages behind it.
#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/blob_file.h"
#include "core/paths/confined_folder.h"
#include "core/payload/payload.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/errors.h"
#include "core/session/profile_images.h"
#include "core/session/profiles.h"
#include "core/session/system_error.h"
#include "core/store/store.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kRefreshRetries[] = {30s, 120s};

// The fields of a message that carries them in its text, or in its own keys when it has none.
// None when the text is not a profile object.
std::optional<payload::Payload> ProfileFields(const payload::Payload& body) {
  if (body.b.empty()) return body;
  nlohmann::json inner = nlohmann::json::parse(body.b, nullptr, false);
  if (inner.is_discarded() || !inner.is_object()) return std::nullopt;
  inner["t"] = payload::kKindProfile;
  auto parsed = payload::Parse(ToBytes(inner.dump()));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The staged change of a row in place of its committed one.
store::ProfileAsset StagedRecord(store::ProfileAsset row) {
  row.blob_id = std::move(row.pending_blob_id);
  row.descriptor = std::move(row.pending_descriptor);
  row.changed_at = row.pending_changed_at;
  row.pending_blob_id.clear();
  row.pending_descriptor.clear();
  row.pending_changed_at = 0;
  return row;
}

}  // namespace

Result<ID16> ProfileMaterial(const payload::Attachment& desc) {
  auto blob_id = HexDecodeFixed<16>(desc.blob_id, HexCase::kEither);
  if (!blob_id) return Fail(kErrProfileBlobID);
  if (desc.size < 1 || desc.size > kMaxProfileImageBytes ||
      desc.chunk_size > kMaxProfileImageBytes) {
    return Fail(kErrProfileBlobSize);
  }
  RETURN_IF_ERROR(AttachmentMaterial(desc));
  return *blob_id;
}

Status Profiles::ApplyProfile(const Context& ctx, const payload::Payload& body,
                              const ID16& sender) {
  const std::optional<payload::Payload> msg = ProfileFields(body);
  if (!msg || msg->v != 1 || msg->changed_at <= 0) return Ok();
  std::vector<store::ProfileAsset> fetches;
  {
    ASSIGN_OR_RETURN(GateHold hold, LockProfiles(ctx));
    for (std::string_view kind : {kProfileAvatar, kProfileCover}) {
      const bool avatar = kind == kProfileAvatar;
      ASSIGN_OR_RETURN(
          std::optional<store::ProfileAsset> fetch,
          ApplyProfileKind(ctx, kind, avatar ? msg->avatar : msg->cover,
                           (avatar ? msg->avatar_cleared : msg->cover_cleared).value_or(false),
                           msg->changed_at, sender));
      if (fetch) fetches.push_back(std::move(*fetch));
    }
  }
  for (store::ProfileAsset& record : fetches) StartProfileFetch(ctx, std::move(record));
  return Ok();
}

Result<std::optional<store::ProfileAsset>> Profiles::ApplyProfileKind(
    const Context& ctx, std::string_view kind, const std::optional<payload::Attachment>& desc,
    bool cleared, int64_t changed_at, const ID16& sender) {
  using None = std::optional<store::ProfileAsset>;
  // Nothing about this kind, or both an image and its removal.
  if (desc.has_value() == cleared) return None();
  ASSIGN_OR_RETURN(std::optional<store::ProfileAsset> row,
                   core_.store().profile_assets().ProfileAsset(ctx, sender, kind));
  if (row && (changed_at <= row->changed_at || changed_at <= row->pending_changed_at)) {
    return None();
  }
  const IdentityPtr id = core_.Identity();
  const bool own = id && id->UserID == sender;
  store::ProfileAsset record;
  record.user_id = sender;
  record.kind = std::string(kind);
  record.changed_at = changed_at;
  record.updated_at = core_.clock().NowUnixMillis();
  if (cleared) {
    RETURN_IF_ERROR(CommitProfile(ctx, std::nullopt, own, record));
    return None();
  }
  auto blob_id = ProfileMaterial(*desc);
  if (!blob_id) {
    log::Debug("忽略无效的资料图描述符", {{"kind", kind}, {"err", blob_id.error()}});
    return None();
  }
  record.blob_id = Bytes(blob_id->begin(), blob_id->end());
  ASSIGN_OR_RETURN(record.descriptor, desc->Encode());

  if (row && row->local_path && row->blob_id == record.blob_id &&
      row->descriptor == record.descriptor) {
    ASSIGN_OR_RETURN(fs::path path, AssetPath(kind, sender));
    auto local = ReadProfileSource(path, kMaxProfileImageBytes);
    if (local && DecodeProfileImage(*local, kind)) {
      RETURN_IF_ERROR(CommitProfile(ctx, ByteView(*local), false, record));
      return None();
    }
  }
  ASSIGN_OR_RETURN(bool staged, core_.store().profile_assets().StageProfileAsset(ctx, record));
  if (!staged) return None();
  return None(std::move(record));
}

void Profiles::StartProfileFetch(const Context& ctx, store::ProfileAsset record) {
  owner_.connection().GoCounted([this, ctx, record = std::move(record)] {
    Status fetched = [&]() -> Status {
      ASSIGN_OR_RETURN(GateHold hold, LockProfiles(ctx));
      return FetchProfile(ctx, record);
    }();
    if (!fetched) log::Warn("资料图下载失败，保留旧图", {{"err", fetched.error()}});
  });
}

Status Profiles::FetchProfile(const Context& ctx, const store::ProfileAsset& record) {
  ASSIGN_OR_RETURN(payload::Attachment desc, payload::ParseAttachment(record.descriptor));
  ASSIGN_OR_RETURN(ID16 blob_id, ProfileMaterial(desc));
  if (record.blob_id != Bytes(blob_id.begin(), blob_id.end())) {
    return Fail(kErrProfileRecordMismatch);
  }
  if (core_.api() == nullptr) return Fail(kErrNoServer);
  ASSIGN_OR_RETURN(fs::path sealed_path, owner_.attachments().AttachmentTemp({}));
  const detail::RemoveOnExit sealed{sealed_path};
  paths::UniqueFd fd(::open(sealed_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return Fail(SystemError("打开资料图下载文件", errno));
  RETURN_IF_ERROR(DownloadBlobInto(*core_.api(), ctx, blob_id, std::move(fd),
                                   SealedBlobSize(desc.size, desc.chunks)));
  ASSIGN_OR_RETURN(fs::path plain_path, owner_.attachments().AttachmentTemp({}));
  const detail::RemoveOnExit plain{plain_path};

  Result<Bytes> image = OpenProfile(sealed_path, plain_path, record.kind, desc);
  if (!image) {
    Status discarded = core_.store().profile_assets().DiscardPendingProfile(ctx, record);
    if (!discarded) return Fail(Join(image.error(), discarded.error()));
    return Fail(image.error());
  }
  const IdentityPtr id = core_.Identity();
  const bool own = id && id->UserID == record.user_id;
  RETURN_IF_ERROR(CommitProfile(ctx, ByteView(*image), own, record));
  return Ok();
}

Result<Bytes> Profiles::OpenProfile(const std::filesystem::path& sealed,
                                    const std::filesystem::path& plain, std::string_view kind,
                                    const payload::Attachment& desc) {
  ASSIGN_OR_RETURN(AttachmentKeys keys, AttachmentMaterial(desc));
  RETURN_IF_ERROR(e2ee::VerifySHA256(sealed, keys.sha256));
  std::error_code ec;
  const auto sealed_size = fs::file_size(sealed, ec);
  if (ec || static_cast<int64_t>(sealed_size) != SealedBlobSize(desc.size, desc.chunks)) {
    return Fail(e2ee::kErrAttachmentSize);
  }
  ASSIGN_OR_RETURN(ID16 blob_id, HexDecodeFixed<16>(desc.blob_id, HexCase::kEither));
  RETURN_IF_ERROR(e2ee::OpenFile(sealed, plain, desc.chunk_size, desc.chunks, blob_id, keys.key,
                                 keys.nonce_prefix));
  ASSIGN_OR_RETURN(Bytes bytes, ReadProfileSource(plain, kMaxProfileImageBytes));
  if (static_cast<int64_t>(bytes.size()) != desc.size) return Fail(e2ee::kErrAttachmentSize);
  RETURN_IF_ERROR(DecodeProfileImage(bytes, kind));
  return bytes;
}

Status Profiles::RefreshProfileAssets(const Context& ctx) {
  if (syncing_.exchange(true)) return Ok();
  struct ClearOnExit {
    std::atomic<bool>& flag;
    ~ClearOnExit() { flag = false; }
  } clear{syncing_};

  ASSIGN_OR_RETURN(GateHold hold, LockProfiles(ctx));
  ASSIGN_OR_RETURN(std::vector<store::ProfileAsset> rows,
                   core_.store().profile_assets().ProfileAssets(ctx));
  std::vector<Error> failures;
  for (store::ProfileAsset& row : rows) {
    RETURN_IF_ERROR(ctx.Check());
    store::ProfileAsset record;
    if (!row.pending_blob_id.empty()) {
      record = StagedRecord(std::move(row));
    } else if (row.blob_id.empty()) {
      continue;
    } else {
      ASSIGN_OR_RETURN(std::optional<fs::path> present,
                       ProfileAssetPath(ctx, row.kind, row.user_id));
      if (present) continue;
      record = std::move(row);
    }
    if (Status st = FetchProfile(ctx, record); !st) failures.push_back(st.error());
  }
  if (failures.empty()) return Ok();
  return Fail(failures.size() == 1 ? failures.front() : JoinLines(failures));
}

void Profiles::StartProfileAssetSync(const Context& ctx) {
  owner_.connection().GoCounted([this, ctx] {
    Status last = RefreshProfileAssets(ctx);
    for (const std::chrono::seconds delay : kRefreshRetries) {
      if (last || ctx.Done()) return;
      log::Warn("补拉资料图失败，稍后重试",
                {{"err", last.error()}, {"retryIn", fmt::format("{}s", delay.count())}});
      if (core_.clock().Sleep(ctx, delay) == SleepResult::kCanceled) return;
      last = RefreshProfileAssets(ctx);
    }
    if (!last && !ctx.Done()) log::Warn("补拉资料图失败，等下次重连再试", {{"err", last.error()}});
  });
}

Result<std::optional<std::filesystem::path>> Profiles::ProfileAssetPath(const Context& ctx,
                                                                        std::string_view kind,
                                                                        const ID16& user_id) {
  using None = std::optional<fs::path>;
  if (!IsProfileKind(kind)) return Fail(kErrProfileKind);
  ASSIGN_OR_RETURN(std::optional<store::ProfileAsset> row,
                   core_.store().profile_assets().ProfileAsset(ctx, user_id, kind));
  if (!row || !row->local_path || row->local_path->empty()) return None();
  ASSIGN_OR_RETURN(fs::path path, AssetPath(kind, user_id));
  std::error_code ec;
  // A link in its place is not the file the core wrote.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return None();
  return None(std::move(path));
}

}  // namespace norvalet::session
