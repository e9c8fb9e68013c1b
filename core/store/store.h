// The account database: its life cycle (Database) and the operations of every table, each set
// in its own file. One Store per process; it starts locked.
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

class Store final : public Database,
                    public AccountTable,
                    public SyncTable,
                    public HistoryImport,
                    public ConversationTable,
                    public MessageTable,
                    public OutboxTable,
                    public ContactTable,
                    public AttachmentTable,
                    public GroupTable,
                    public FavoriteTable,
                    public MomentTable,
                    public MomentActivityTable,
                    public ProfileAssetTable {
 public:
  // Refuses "", ":memory:" and "file:" paths; the store starts locked.
  static Result<std::unique_ptr<Store>> New(std::string_view path);

 private:
  Store(std::string path, std::string root_dir)
      : Database(std::move(path), std::move(root_dir), SchemaMigrations()),
        AccountTable(static_cast<Database&>(*this)),
        SyncTable(static_cast<Database&>(*this)),
        HistoryImport(static_cast<Database&>(*this)),
        ConversationTable(static_cast<Database&>(*this)),
        MessageTable(static_cast<Database&>(*this)),
        OutboxTable(static_cast<Database&>(*this)),
        ContactTable(static_cast<Database&>(*this)),
        AttachmentTable(static_cast<Database&>(*this)),
        GroupTable(static_cast<Database&>(*this)),
        FavoriteTable(static_cast<Database&>(*this)),
        MomentTable(static_cast<Database&>(*this)),
        MomentActivityTable(static_cast<Database&>(*this)),
        ProfileAssetTable(static_cast<Database&>(*this)) {}
};

}  // namespace norvalet::store
