// The account database: its life cycle (the Database it is) and one object per table, each
// reached by name (store.messages(), store.outbox(), ...) so a call site names the table it
// touches. One Store per process; it starts locked.
#pragma once

#include <memory>
#include <string_view>

#include "core/store/account.h"
#include "core/store/attachments.h"
#include "core/store/contacts.h"
#include "core/store/conversations.h"
#include "core/store/database.h"
#include "core/store/favorites.h"
#include "core/store/groups.h"
#include "core/store/history_import.h"
#include "core/store/messages.h"
#include "core/store/moment_activity.h"
#include "core/store/moments.h"
#include "core/store/outbox.h"
#include "core/store/profile_assets.h"
#include "core/store/schema.h"
#include "core/store/sync_state.h"

namespace norvalet::store {

class Store final : public Database {
 public:
  // Refuses "", ":memory:" and "file:" paths; the store starts locked.
  static Result<std::unique_ptr<Store>> New(std::string_view path);

  AccountTable& account() { return account_; }
  SyncTable& sync() { return sync_; }
  HistoryImport& history_import() { return history_import_; }
  ConversationTable& conversations() { return conversations_; }
  MessageTable& messages() { return messages_; }
  OutboxTable& outbox() { return outbox_; }
  ContactTable& contacts() { return contacts_; }
  AttachmentTable& attachments() { return attachments_; }
  GroupTable& groups() { return groups_; }
  FavoriteTable& favorites() { return favorites_; }
  MomentTable& moments() { return moments_; }
  MomentActivityTable& moment_activity() { return moment_activity_; }
  ProfileAssetTable& profile_assets() { return profile_assets_; }

 private:
  Store(std::string path, std::string root_dir);

  // Each table keeps a reference to the Database base, which is built first.
  AccountTable account_;
  SyncTable sync_;
  HistoryImport history_import_;
  ConversationTable conversations_;
  MessageTable messages_;
  OutboxTable outbox_;
  ContactTable contacts_;
  AttachmentTable attachments_;
  GroupTable groups_;
  FavoriteTable favorites_;
  MomentTable moments_;
  MomentActivityTable moment_activity_;
  ProfileAssetTable profile_assets_;
};

}  // namespace norvalet::store
