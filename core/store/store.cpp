/*
 * Builds the locked account database: New resolves the path first and creates no Store if that
 * fails, then the constructor gives the Database base the migration list and each table object a
 * reference to that base.
 */
#include "core/store/store.h"

namespace norvalet::store {

Store::Store(std::string path, std::string root_dir)
    : Database(std::move(path), std::move(root_dir), SchemaMigrations()),
      account_(*this),
      sync_(*this),
      history_import_(*this),
      conversations_(*this),
      messages_(*this),
      outbox_(*this),
      contacts_(*this),
      attachments_(*this),
      groups_(*this),
      favorites_(*this),
      moments_(*this),
      moment_activity_(*this),
      profile_assets_(*this) {}

Result<std::unique_ptr<Store>> Store::New(std::string_view path) {
  ASSIGN_OR_RETURN(auto resolved, ResolveDatabasePath(path));
  return std::unique_ptr<Store>(new Store(std::move(resolved.first), std::move(resolved.second)));
}

}  // namespace norvalet::store
