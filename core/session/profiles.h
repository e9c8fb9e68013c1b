// Avatars and covers of the account and of its contacts: publishing and clearing the own ones
// and telling every contact and own device about it, the snapshot a new contact is owed,
// applying a received "profile" message, fetching announced images and the refresh after each
// connect, and where an asset's local file is. One class, one source file per area:
//   profiles.cpp         the profile lock, change times, the commit that keeps row and file in step
//   profile_publish.cpp  publishing, clearing, distribution and snapshots
//   profile_receive.cpp  received messages, fetching, the refresh and the local file lookup
// The image rules and file paths are in profile_images.h.
//
// Locks: gate_ is the profile lock, a cancellable one-slot gate held across a whole publish,
// clear, snapshot, applied message, fetch or refresh pass, network requests included, so that
// one session changes its profile rows and files one step at a time. syncing_ is set while a
// refresh pass runs, so that a second one ends at once instead of queueing behind the first.
// ProfileAssetPath takes no lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/gate.h"
#include "core/base/random.h"
#include "core/session/directory.h"
#include "core/session/identity.h"
#include "core/store/profile_assets.h"

namespace norvalet::payload {
struct Payload;
struct Attachment;
}  // namespace norvalet::payload

namespace norvalet::session {

class Client;
class SessionCore;

inline const ErrorKind kErrProfileDescriptor{"资料图描述符无效"};
inline const ErrorKind kErrProfileTooManyDevices{"资料图收件设备过多"};
inline const ErrorKind kErrProfileNeedsConnection{"资料图分发需要长连接"};
inline const ErrorKind kErrProfileBlobID{"资料图 blobId 无效"};
inline const ErrorKind kErrProfileBlobSize{"资料图大小或分块参数无效"};
inline const ErrorKind kErrProfileRecordMismatch{"资料图记录与描述符不符"};

class Profiles {
 public:
  // data_dir: the folder of the account's files; the store's folder when empty.
  Profiles(SessionCore& core, Client& owner, std::filesystem::path data_dir);
  Profiles(const Profiles&) = delete;
  Profiles& operator=(const Profiles&) = delete;

  // --- profile_publish.cpp ---
  Status PublishAvatar(const Context& ctx, const std::filesystem::path& path);
  Status PublishCover(const Context& ctx, const std::filesystem::path& path);
  Status ClearProfileAsset(const Context& ctx, std::string_view kind);
  // The own current assets to the devices of a user seen for the first time.
  Status SendProfileSnapshot(const Context& ctx, const ID16& user_id);

  // --- profile_receive.cpp ---
  // A received "profile" from a verified sender. The download of an announced image runs in a
  // task of the connection, so that the receive path never waits for it.
  Status ApplyProfile(const Context& ctx, const payload::Payload& body, const ID16& sender);
  // Fetches every staged or missing image; the failures joined, the rows that worked committed.
  Status RefreshProfileAssets(const Context& ctx);
  // The refresh as a task of the connection, retried after 30 s and 120 s.
  void StartProfileAssetSync(const Context& ctx);
  // The asset's local file when there is one.
  Result<std::optional<std::filesystem::path>> ProfileAssetPath(const Context& ctx,
                                                                std::string_view kind,
                                                                const ID16& user_id);

  // --- profiles.cpp ---
  // The profile lock; the wait ends with ctx.
  Result<GateHold> LockProfiles(const Context& ctx);
  // A change time above every change of (user, kind) this device has seen, even with a clock
  // that runs late.
  Result<int64_t> NextProfileTime(const Context& ctx, std::string_view kind, const ID16& user_id);
  // Makes record current with its image written to the asset's file (none: the file removed),
  // unless a newer change is known. Answers the blob to delete on the server and whether the
  // record was committed.
  Result<store::ProfileCommit> CommitProfile(const Context& ctx, std::optional<ByteView> image,
                                             bool retire, store::ProfileAsset record);
  Result<std::filesystem::path> AssetPath(std::string_view kind, const ID16& user_id) const;

 private:
  friend struct ProfilesSeam;

  // --- profile_publish.cpp ---
  Status PublishProfile(const Context& ctx, std::string_view kind, ByteView image);
  void BroadcastProfile(const Context& ctx, const std::optional<payload::Payload>& body);
  Status SendProfileTo(const Context& ctx, const std::optional<payload::Payload>& body,
                       const ID16& user_id);
  void DeleteOldProfile(const Context& ctx, ByteView blob_id);

  // --- profile_receive.cpp ---
  // Commits one kind of a received message, or stages it and answers the record to fetch.
  Result<std::optional<store::ProfileAsset>> ApplyProfileKind(
      const Context& ctx, std::string_view kind, const std::optional<payload::Attachment>& desc,
      bool cleared, int64_t changed_at, const ID16& sender);
  // The fetch of a staged record, as a task of the connection under the profile lock.
  void StartProfileFetch(const Context& ctx, store::ProfileAsset record);
  Status FetchProfile(const Context& ctx, const store::ProfileAsset& record);
  Result<Bytes> OpenProfile(const std::filesystem::path& sealed, const std::filesystem::path& plain,
                            std::string_view kind, const payload::Attachment& desc);

  std::filesystem::path Root() const;

  SessionCore& core_;
  Client& owner_;
  const std::filesystem::path data_dir_;

  CancellableGate gate_;
  std::atomic<bool> syncing_{false};
};

namespace detail {
// Removes the file when it goes out of scope, whichever way the caller leaves.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
};
}  // namespace detail

// The profile message of a record: its descriptor, or its cleared flag, and its change time.
// None when the record's descriptor does not parse.
std::optional<payload::Payload> ProfilePayload(const store::ProfileAsset& record);
// A descriptor's 16-byte blob ID once its sizes and key material pass.
Result<ID16> ProfileMaterial(const payload::Attachment& desc);
// Builds and seals the envelope of a profile message to the given devices, without the outbox.
Result<Bytes> SealProfileEnvelope(const Identity& id, Random& random, Clock::TimePoint now,
                                  std::span<const VerifiedDevice> devices,
                                  const payload::Payload& body, const ID16& recipient);

}  // namespace norvalet::session
