// The schema of the account database as an ordered list of migrations. The version keys, their
// order and every name, declared type and default are part of the file format.
#pragma once

#include <span>

#include "core/store/database.h"

namespace norvalet::store {

// The migrations every Unlock applies, in order.
std::span<const Migration> SchemaMigrations();

// Applied later, on first use, by the operations that need their columns; each is run on its
// own through Migrate, which skips it once its key is recorded.
//   kProfilePendingMigration ("v16-profile-pending"): the pending columns of profileAsset.
//   kMomentReminderMigration ("go-moment-reminder-ack"): momentFeedMetadata.reminderAcknowledgedAt.
extern const Migration kProfilePendingMigration;
extern const Migration kMomentReminderMigration;

}  // namespace norvalet::store
