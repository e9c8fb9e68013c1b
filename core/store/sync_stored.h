// The stored form of an item's state: one `syncItemState` row, whose payload column holds the
// item's value at the top level, then what the sync service needs to resume: the sealed bytes
// and their revision, the pending changes and the common ancestor.
#pragma once

#include <optional>

#include "core/base/error.h"
#include "core/store/sql.h"
#include "core/store/sync_state.h"

namespace norvalet::store::detail {

// Absent, without error, when the item has no row.
Result<std::optional<SyncItemState>> ReadSyncItem(SqlConnection& conn, SyncDomain domain,
                                                  const ID16& item_id);
// The rows of a WHERE clause (with its ORDER BY), which takes no arguments.
Result<std::vector<SyncItemState>> ReadSyncItemsWhere(SqlConnection& conn,
                                                      std::string_view where_clause);
// Inserts or replaces the whole row.
Status WriteSyncItem(SqlConnection& conn, const SyncItemState& s);
// The payload column of a pushed and clean state: its value, the sealed bytes and their
// revision, without pending changes or ancestor.
Result<Bytes> EncodeCleanSyncPayload(const SyncPayload& payload, ByteView sealed,
                                     int64_t cipher_rev);

}  // namespace norvalet::store::detail
