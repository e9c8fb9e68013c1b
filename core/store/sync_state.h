// The local side of account sync: the state of every synced item in `syncItemState`, staging a
// local change, merging a fetched item with local changes not yet pushed (three-way when the
// common ancestor is known; the states are described in sync_merge.cpp), applying an item's value
// to the tables of its domain, and the pull cursor. The value itself is in sync_payload.h.
//
// An item's revision never decreases: a stage adds one, a conflicting merge takes the larger of
// both plus one, a fetch onto a clean item takes the server's only when it is larger, and the
// server echoing the own change keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"
#include "core/store/sync_payload.h"

namespace norvalet::store {

inline const ErrorKind kErrSyncRevisionLimit{"同步版本已达上限"};
inline const ErrorKind kErrFavoriteIDLength{"收藏标识符长度必须为 16 字节"};
inline const ErrorKind kErrSettingsItemID{"账号设置的 itemId 必须全为零"};
inline const ErrorKind kErrUnknownSyncDomain{"未知同步域"};

// Stored as a number. Any other value can reach the store from the wire and is refused when
// applied.
enum class SyncDomain : int64_t {
  kConversation = 1,  // item ID: the conversation ID
  kContact = 2,       // item ID: the contact's user ID
  kFavorite = 3,      // item ID: the favorite ID
  kDeviceName = 4,    // item ID: the device ID
  kSettings = 5,      // item ID: 16 zero bytes
};

// The local state of one item.
struct SyncItemState {
  SyncDomain domain = SyncDomain::kConversation;
  ID16 item_id{};
  int64_t rev = 0;         // a local change adds one; a fetched item carries the server's
  bool dirty = false;      // a local change awaits its push
  bool deferred = false;   // not applied: its conversation or contact row does not exist yet
  SyncPayload payload;     // the current value, all changes merged
  int64_t updated_at = 0;  // the server's time of the item as last fetched or pushed
  Bytes ciphertext;        // the sealed form as last fetched or pushed
  int64_t cipher_rev = 0;  // the revision that ciphertext belongs to
  std::optional<SyncPayload> pending;  // local changes the server has not accepted yet
  std::optional<SyncPayload> base;     // the value last known from the server
};

struct SyncMergeResult {
  SyncItemState state;  // as stored, or the local state when nothing changed
  bool applied = false;
};

// The fixed selections of SyncItemsWhere.
enum class SyncItemFilter {
  kDirty,     // local changes awaiting their push
  kDeferred,  // values whose conversation or contact row was missing
};

class SyncTable {
 public:
  // Absent, without error, when the item has no row.
  Result<std::optional<SyncItemState>> SyncItem(const Context& ctx, SyncDomain domain,
                                                const ID16& item_id);
  // Ascending by ID bytes; rows whose ID is not 16 bytes are skipped.
  Result<std::vector<ID16>> SyncItemIDs(const Context& ctx, SyncDomain domain);
  // Ordered by domain, then item ID.
  Result<std::vector<SyncItemState>> SyncItemsWhere(const Context& ctx, SyncItemFilter filter);

  // Records a local change made at changed_at_ms and applies the merged value, in one write
  // transaction; answers the new state.
  Result<SyncItemState> StageSyncItem(const Context& ctx, SyncDomain domain, const ID16& item_id,
                                      SyncPayload change, int64_t changed_at_ms);
  // Merges an item fetched from the server, in one write transaction. The fetched state has
  // the server's revision, value, time and sealed bytes (cipher_rev equal to rev), not dirty
  // and without pending or base.
  Result<SyncMergeResult> MergeRemoteSyncItem(const Context& ctx, SyncItemState fetched);
  // Marks the pushed state clean with the sealed bytes that were sent and the server's time,
  // only while the row still has the pushed revision: a change staged meanwhile stays dirty.
  Status MarkSyncItemPushed(const Context& ctx, ByteView sealed, int64_t server_updated_at,
                            const SyncItemState& pushed);
  // Applies again every deferred item whose row now exists, each in its own write transaction;
  // answers one domain per item applied, in order. The first failure ends the replay.
  Result<std::vector<SyncDomain>> ReplayDeferredSyncItems(const Context& ctx);

  // The pull position; 0 before the first pull.
  Result<int64_t> SyncCursor(const Context& ctx);
  // Never moves the cursor back.
  Status SetSyncCursor(const Context& ctx, int64_t since);

  explicit SyncTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

}  // namespace norvalet::store
