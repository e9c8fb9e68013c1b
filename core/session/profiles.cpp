// What publishing and reception share: the profile lock, the change time of an own change and
// the commit, which makes a record current and its image the asset's file in one step.
//
// The commit runs its file step inside the store's transaction, after the store accepted the
// record: the earlier file is read first, then replaced (or removed for a cleared asset), and
// the undo step puts the earlier file back when the transaction does not complete. So a row and
// its file change together or not at all, as far as the process lives.
#include "core/session/profiles.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/base/codec.h"
#include "core/keystore/file_util.h"
#include "core/paths/confined_folder.h"
#include "core/session/client.h"
#include "core/session/profile_images.h"
#include "core/store/store.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using keystore::detail::ErrnoError;

// The file's bytes, or none when there is no file.
Result<std::optional<Bytes>> ReadExisting(const fs::path& path) {
  paths::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return Fail(ErrnoError(fmt::format("读取资料图 {}", path.string()), errno));
  }
  Bytes out;
  uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError(fmt::format("读取资料图 {}", path.string()), errno));
    }
    if (n == 0) return std::optional<Bytes>(std::move(out));
    out.insert(out.end(), buf, buf + n);
  }
}

Status RemoveIfPresent(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(ErrnoError(fmt::format("删除资料图 {}", path.string()), errno));
  }
  return Ok();
}

}  // namespace

Profiles::Profiles(SessionCore& core, Client& owner, std::filesystem::path data_dir)
    : core_(core), owner_(owner), data_dir_(std::move(data_dir)) {}

std::filesystem::path Profiles::Root() const {
  return data_dir_.empty() ? std::filesystem::path(core_.store().root_dir()) : data_dir_;
}

Result<std::filesystem::path> Profiles::AssetPath(std::string_view kind,
                                                  const ID16& user_id) const {
  return ProfilePath(Root(), kind, user_id);
}

Result<GateHold> Profiles::LockProfiles(const Context& ctx) { return gate_.Acquire(ctx); }

Result<int64_t> Profiles::NextProfileTime(const Context& ctx, std::string_view kind,
                                          const ID16& user_id) {
  int64_t t = core_.clock().NowUnixMillis();
  ASSIGN_OR_RETURN(std::optional<store::ProfileAsset> row,
                   core_.store().profile_assets().ProfileAsset(ctx, user_id, kind));
  if (row) t = std::max({t, row->changed_at + 1, row->pending_changed_at + 1});
  return t;
}

Result<store::ProfileCommit> Profiles::CommitProfile(const Context& ctx,
                                                     std::optional<ByteView> image, bool retire,
                                                     store::ProfileAsset record) {
  ASSIGN_OR_RETURN(fs::path path, AssetPath(record.kind, record.user_id));
  const bool has_image = !record.blob_id.empty();
  record.local_path = has_image ? std::optional<std::string>(path.string()) : std::nullopt;
  record.updated_at = core_.clock().NowUnixMillis();
  const Bytes bytes = image ? Bytes(image->begin(), image->end()) : Bytes();

  const store::ProfileWriteStep step = [&]() -> store::ProfileWriteOutcome {
    auto earlier = ReadExisting(path);
    if (!earlier) return {nullptr, Fail(earlier.error())};
    store::ProfileWriteOutcome out;
    out.undo = [path, earlier = std::move(*earlier)]() -> Status {
      if (earlier) return WriteProfileAtomic(path, *earlier);
      return RemoveIfPresent(path);
    };
    out.status = has_image ? WriteProfileAtomic(path, bytes) : RemoveIfPresent(path);
    return out;
  };
  ASSIGN_OR_RETURN(store::ProfileCommit commit,
                   core_.store().profile_assets().CommitProfileAsset(ctx, record, retire, step));
  if (commit.committed) core_.NotifyChanged("profileAsset", HexEncode(record.user_id));
  return commit;
}

}  // namespace norvalet::session
