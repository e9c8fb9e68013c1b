/*
 * Reads items, item IDs and the pull cursor, and moves the cursor forward, each method running one
 * lambda inside a Database read or write.
 */
#include "core/store/sync_state.h"

#include <optional>
#include <string_view>
#include <vector>

#include "core/store/sync_stored.h"

namespace norvalet::store {

Result<std::optional<SyncItemState>> SyncTable::SyncItem(const Context& ctx, SyncDomain domain,
                                                         const ID16& item_id) {
  return db_.Read(ctx,
                  [&](SqlConnection& conn) { return detail::ReadSyncItem(conn, domain, item_id); });
}

Result<std::vector<ID16>> SyncTable::SyncItemIDs(const Context& ctx, SyncDomain domain) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<ID16>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT itemID FROM syncItemState WHERE domain = ? "
                                          "ORDER BY itemID"));
    s.Bind(1, static_cast<int64_t>(domain));
    std::vector<ID16> ids;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return ids;
      ID16 id;
      // A blob of another length fails CopyFixed and is dropped from the list, so one malformed
      // row doesn't fail the call.
      if (std::optional<Bytes> raw = s.Blob(0); raw && CopyFixed(*raw, id)) ids.push_back(id);
    }
  });
}

Result<std::vector<SyncItemState>> SyncTable::SyncItemsWhere(const Context& ctx,
                                                             SyncItemFilter filter) {
  // Both clauses are constants, so no caller text enters the SQL; a filter other than kDirty
  // selects the deferred rows.
  const std::string_view where = filter == SyncItemFilter::kDirty
                                     ? "WHERE dirty = 1 ORDER BY domain, itemID"
                                     : "WHERE deferred = 1 ORDER BY domain, itemID";
  return db_.Read(ctx,
                  [&](SqlConnection& conn) { return detail::ReadSyncItemsWhere(conn, where); });
}

Result<int64_t> SyncTable::SyncCursor(const Context& ctx) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<int64_t> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT since FROM syncCursor WHERE id = 1"));
    ASSIGN_OR_RETURN(bool found, s.Step());
    // Without a row nothing has been pulled yet, which reads as 0.
    return found ? s.Int(0) : int64_t{0};
  });
}

Status SyncTable::SetSyncCursor(const Context& ctx, int64_t since) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // Row 1 is the only one used. With 10 stored, setting 5 leaves 10 and setting 20 gives 20;
    // both report success.
    return conn.Exec(
        "INSERT INTO syncCursor (id, since) VALUES (1, ?) "
        "ON CONFLICT (id) DO UPDATE SET since = max(since, excluded.since)",
        since);
  });
}

}  // namespace norvalet::store
