// Applying a synced value to the tables of its domain: the conversation's marks and draft, the
// contact's note, verification, star and tags, the favorite itself and the device's name.
#pragma once

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/store/sql.h"
#include "core/store/sync_state.h"

namespace norvalet::store::detail {

// Writes the value into its domain's tables; false, with nothing written, while the
// conversation or contact the item belongs to does not exist.
Result<bool> ApplySyncPayload(SqlConnection& conn, SyncDomain domain, const ID16& item_id,
                              const SyncPayload& p);

// Applies the state's value, then writes the whole row with deferred set to whether it could
// not be applied; a failed apply stores nothing.
Status SaveAndApplySyncItem(SqlConnection& conn, SyncItemState& s);

}  // namespace norvalet::store::detail
