/*
 * Keeps one row per user and kind and moves an image through it: staging fills the pending
 * columns, a commit makes an image current and clears them. Reads, staging and commits first run
 * the late migration, because their statements name the pending columns. A commit does its check,
 * the caller's file step and the row write in one transaction, and holds the step's undo outside
 * it so that a rerun or a failure can take the file step back.
 */
#include "core/store/profile_assets.h"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "core/store/schema.h"

namespace norvalet::store {

namespace detail {

Status ApplyLateMigration(const Context& ctx, Database& db, const Migration& migration) {
  // Once the key is recorded the check is a plain read and never waits for the writer.
  ASSIGN_OR_RETURN(bool recorded, db.Read(ctx, [&](SqlConnection& conn) -> Result<bool> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT 1 FROM schema_migrations WHERE version = ?"));
    s.Bind(1, migration.version);
    return s.Step();
  }));
  if (recorded) return Ok();
  return db.Write(ctx, [&](SqlConnection& conn) {
    return Migrate(ctx, conn, std::span<const Migration>(&migration, 1));
  });
}

Status PrepareProfileAssets(const Context& ctx, Database& db) {
  return ApplyLateMigration(ctx, db, kProfilePendingMigration);
}

}  // namespace detail

namespace {

// ScanProfile reads these by position, so a column added or moved here needs the same change
// there.
constexpr std::string_view kColumns =
    "userID, kind, blobID, descriptor, changedAt, localPath, retiredBlobID, updatedAt, "
    "pendingBlobID, pendingDescriptor, pendingChangedAt";

// Empty byte values are stored as NULL.
std::optional<Bytes> OrNull(const Bytes& b) {
  if (b.empty()) return std::nullopt;
  return b;
}

Result<ProfileAsset> ScanProfile(const Stmt& s) {
  ProfileAsset a;
  std::optional<Bytes> user = s.Blob(0);
  // A NULL or wrongly sized ID fails the row, and with it the whole list in ProfileAssets.
  if (!user || !CopyFixed(*user, a.user_id)) return Fail(Error("资料图用户 ID 长度无效"));
  a.kind = s.Text(1);
  // NULL comes back as empty bytes, the reverse of OrNull.
  a.blob_id = s.Blob(2).value_or(Bytes());
  a.descriptor = s.Blob(3).value_or(Bytes());
  a.changed_at = s.Int(4);
  a.local_path = s.OptText(5);
  a.retired_blob_id = s.Blob(6).value_or(Bytes());
  a.updated_at = s.Int(7);
  a.pending_blob_id = s.Blob(8).value_or(Bytes());
  a.pending_descriptor = s.Blob(9).value_or(Bytes());
  a.pending_changed_at = s.Int(10);
  return a;
}

const std::string& SelectOne() {
  static const std::string sql =
      fmt::format("SELECT {} FROM profileAsset WHERE userID = ? AND kind = ?", kColumns);
  return sql;
}

Result<std::optional<ProfileAsset>> ReadProfile(SqlConnection& conn, const ID16& user_id,
                                                std::string_view kind) {
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(SelectOne()));
  s.BindAll(user_id, kind);
  ASSIGN_OR_RETURN(bool found, s.Step());
  if (!found) return std::optional<ProfileAsset>();
  ASSIGN_OR_RETURN(ProfileAsset a, ScanProfile(s));
  return std::optional<ProfileAsset>(std::move(a));
}

// The commit's check: an older image, or one older than the staged one, or an equally old one
// with another blob, must not replace what is stored.
bool IsStale(const ProfileAsset& given, const ProfileAsset& stored) {
  // With B current at 200 and nothing staged, 199 is stale and so is C at 200, but B at 200 passes
  // and can refresh the row. With an image staged at 300, 250 is stale and 300 passes, which lets
  // the staged image itself be committed.
  return given.changed_at < stored.changed_at || given.changed_at < stored.pending_changed_at ||
         (given.changed_at == stored.changed_at && given.blob_id != stored.blob_id);
}

}  // namespace

Status ProfileAssetTable::PrepareProfileAssets(const Context& ctx) {
  return detail::PrepareProfileAssets(ctx, db_);
}

// The type is written store::ProfileAsset because inside the class the plain name means this
// method.
Result<std::optional<store::ProfileAsset>> ProfileAssetTable::ProfileAsset(const Context& ctx,
                                                                           const ID16& user_id,
                                                                           std::string_view kind) {
  RETURN_IF_ERROR(detail::PrepareProfileAssets(ctx, db_));
  return db_.Read(ctx, [&](SqlConnection& conn) { return ReadProfile(conn, user_id, kind); });
}

Result<std::vector<store::ProfileAsset>> ProfileAssetTable::ProfileAssets(const Context& ctx) {
  RETURN_IF_ERROR(detail::PrepareProfileAssets(ctx, db_));
  static const std::string sql =
      fmt::format("SELECT {} FROM profileAsset ORDER BY changedAt DESC", kColumns);
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::ProfileAsset>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    std::vector<store::ProfileAsset> rows;
    for (;;) {
      ASSIGN_OR_RETURN(bool more, s.Step());
      if (!more) return rows;
      ASSIGN_OR_RETURN(store::ProfileAsset a, ScanProfile(s));
      rows.push_back(std::move(a));
    }
  });
}

Result<bool> ProfileAssetTable::StageProfileAsset(const Context& ctx,
                                                  const store::ProfileAsset& asset) {
  RETURN_IF_ERROR(detail::PrepareProfileAssets(ctx, db_));
  return db_.Write(ctx, [&](SqlConnection& conn) -> Result<bool> {
    // The values come from asset's current fields, not its pending ones. The WHERE guards only the
    // update of an existing row; a missing row is inserted without a comparison. With 200 current
    // and 300 staged, 300 is refused and 301 replaces the staged image.
    RETURN_IF_ERROR(conn.Exec(
        "INSERT INTO profileAsset (userID, kind, pendingBlobID, pendingDescriptor, "
        "pendingChangedAt) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (userID, kind) DO UPDATE SET pendingBlobID = excluded.pendingBlobID, "
        "pendingDescriptor = excluded.pendingDescriptor, "
        "pendingChangedAt = excluded.pendingChangedAt "
        "WHERE excluded.pendingChangedAt > profileAsset.changedAt "
        "AND excluded.pendingChangedAt > profileAsset.pendingChangedAt",
        asset.user_id, asset.kind, OrNull(asset.blob_id), OrNull(asset.descriptor),
        asset.changed_at));
    // An upsert whose WHERE is false changes no row, so the count tells staged from refused. It
    // must be read before another statement runs on conn.
    return conn.Changes() > 0;
  });
}

Status ProfileAssetTable::DiscardPendingProfile(const Context& ctx,
                                                const store::ProfileAsset& asset) {
  // A staged cleared image has no blob, so NULL and the empty blob both mean "no blob" here.
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // Both blob and time must match: if B at 200 was fetched while C at 300 got staged, discarding
    // B touches nothing and C stays. Matching no row still counts as success.
    return conn.Exec(
        "UPDATE profileAsset SET pendingBlobID = NULL, pendingDescriptor = NULL, "
        "pendingChangedAt = 0 "
        "WHERE userID = ? AND kind = ? AND ifnull(pendingBlobID, X'') = ? AND pendingChangedAt = ?",
        asset.user_id, asset.kind, asset.blob_id, asset.changed_at);
  });
}

Result<ProfileCommit> ProfileAssetTable::CommitProfileAsset(const Context& ctx,
                                                            const store::ProfileAsset& asset,
                                                            bool retire,
                                                            const ProfileWriteStep& write_step) {
  RETURN_IF_ERROR(detail::PrepareProfileAssets(ctx, db_));
  // Lives outside the lambda to survive from one run to the next. The rerun empties it before
  // calling it, so an undo that fails there is not called a second time after the transaction.
  std::function<Status()> undo;
  Result<ProfileCommit> result =
      db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<ProfileCommit> {
        // Run again (a neighbour ended the shared transaction after the run before): that run's
        // file step has no row to show for it any more, so it is undone before this one.
        if (undo) RETURN_IF_ERROR(std::exchange(undo, nullptr)());
        // Read inside the transaction, so the check and the write below see the same row.
        ASSIGN_OR_RETURN(std::optional<store::ProfileAsset> stored,
                         ReadProfile(conn, asset.user_id, asset.kind));
        ProfileCommit out;
        // Counts only for a new row; an existing row's own retired blob replaces it below.
        Bytes retired = asset.retired_blob_id;
        if (stored) {
          if (IsStale(asset, *stored)) return out;
          retired = stored->retired_blob_id;
          // From current B with retired A: committing C retires B and drops A, committing B again
          // keeps A retired, and committing A retires B and drops nothing.
          if (retire && stored->blob_id != asset.blob_id) {
            retired = stored->blob_id;
            // Going back to the blob retired before makes it current again: it must not be deleted.
            if (stored->retired_blob_id != asset.blob_id)
              out.dropped_blob_id = stored->retired_blob_id;
          }
        }
        if (write_step) {
          ProfileWriteOutcome step = write_step();
          // Taken before the status is looked at, so a step that failed halfway is undone too.
          undo = std::move(step.undo);
          RETURN_IF_ERROR(step.status);
        }
        // Clearing the pending columns loses nothing newer, since IsStale has already turned away
        // an image older than the staged one.
        RETURN_IF_ERROR(conn.Exec(
            "INSERT INTO profileAsset (userID, kind, blobID, descriptor, changedAt, localPath, "
            "retiredBlobID, updatedAt, pendingBlobID, pendingDescriptor, pendingChangedAt) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL, 0) "
            "ON CONFLICT (userID, kind) DO UPDATE SET blobID = excluded.blobID, "
            "descriptor = excluded.descriptor, changedAt = excluded.changedAt, "
            "localPath = excluded.localPath, retiredBlobID = excluded.retiredBlobID, "
            "updatedAt = excluded.updatedAt, pendingBlobID = NULL, pendingDescriptor = NULL, "
            "pendingChangedAt = 0",
            asset.user_id, asset.kind, OrNull(asset.blob_id), OrNull(asset.descriptor),
            asset.changed_at, asset.local_path, OrNull(retired), asset.updated_at));
        out.committed = true;
        return out;
      });
  // Reached when the step, the row write or the transaction itself failed. After a success the
  // undo is dropped without being run.
  if (!result && undo) {
    if (Status undone = undo(); !undone) return Fail(Join(result.error(), undone.error()));
  }
  return result;
}

}  // namespace norvalet::store
