// The operations on avatars and covers (profileAsset): per user and kind the image this device
// shows, the blob it replaced, and at most one newer image announced but not fetched yet.
//
// Invariant: a staged image is newer than the current one (pendingChangedAt > changedAt) or there
// is none (pendingChangedAt 0, pending blob and descriptor NULL). Change times only move forward:
// a commit never replaces a newer current image, staging never replaces a newer staged one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

struct ProfileAsset {
  ID16 user_id{};
  std::string kind;  // "avatar" or "cover"
  // Blob IDs and descriptors are empty when absent (stored as NULL).
  Bytes blob_id;           // the current image; empty when the user has none or cleared it
  Bytes descriptor;        // its attachment descriptor as JSON text
  int64_t changed_at = 0;  // ms, the owner's change time of the current image; 0 before a commit
  std::optional<std::string> local_path;
  Bytes retired_blob_id;   // the blob the current image replaced
  int64_t updated_at = 0;  // ms, when this device committed the current image
  Bytes pending_blob_id;   // a staged newer image
  Bytes pending_descriptor;
  int64_t pending_changed_at = 0;  // 0 when nothing is staged
};

// What the caller's write step of a commit answers: its own failure, and an undo step (may be
// empty) that the store runs when the commit fails after the step ran, or the step itself failed.
struct ProfileWriteOutcome {
  std::function<Status()> undo;
  Status status;
};
using ProfileWriteStep = std::function<ProfileWriteOutcome()>;

struct ProfileCommit {
  Bytes
      dropped_blob_id;  // a blob no row refers to any more, for the caller to delete; may be empty
  bool committed = false;
};

class ProfileAssetTable {
 public:
  // Adds the staging columns once ("v16-profile-pending"). Every operation below but
  // DiscardPendingProfile runs it first.
  Status PrepareProfileAssets(const Context& ctx);

  Result<std::optional<store::ProfileAsset>> ProfileAsset(const Context& ctx, const ID16& user_id,
                                                          std::string_view kind);
  // Newest change first.
  Result<std::vector<store::ProfileAsset>> ProfileAssets(const Context& ctx);

  // Stages asset's blob ID, descriptor and change time as the pending image when that change is
  // newer than both the current and the staged one (a missing row is created holding only the
  // staged values). Answers whether a row was written.
  Result<bool> StageProfileAsset(const Context& ctx, const store::ProfileAsset& asset);
  // Clears the staged image only while it is still the one given (blob ID and change time).
  Status DiscardPendingProfile(const Context& ctx, const store::ProfileAsset& asset);

  // Makes asset (its blob, descriptor, change time, local path and update time) the current
  // image unless a newer one is current or staged, or an equally old one with another blob is
  // current; such a stale commit answers committed false and never calls write_step.
  //
  // With retire set and a new blob, the replaced blob becomes the retired one and the blob
  // retired before is answered as dropped. write_step (may be empty) runs inside the
  // transaction after the check and before the row is written, so no other write comes between.
  Result<ProfileCommit> CommitProfileAsset(const Context& ctx, const store::ProfileAsset& asset,
                                           bool retire, const ProfileWriteStep& write_step);

  explicit ProfileAssetTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

namespace detail {

// Applies one migration that is not in the start-up list, on first use: a read checks for its
// key, and only while it is missing does the migration run (in its own write transaction on the
// writer connection, which skips it when another caller recorded it meanwhile).
Status ApplyLateMigration(const Context& ctx, Database& db, const Migration& migration);

// The staging columns, for the code that writes profileAsset with statements of its own (the
// history import runs it before its import transaction).
Status PrepareProfileAssets(const Context& ctx, Database& db);

}  // namespace detail

}  // namespace norvalet::store
