// The account record (the one row of `account`: whose database this is) and the account's media
// folders under the data root, which go with the database when another account takes the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

struct Account {
  ID16 user_id;
  std::string username;
  ID16 device_id;
  std::string server_url;  // base URL of the server the account uses
  int64_t created_at = 0;  // ms since the Unix epoch: when the identity was installed here
};

// The media folders of the account directly under the data root, in the order they are removed.
inline constexpr std::string_view kAccountMediaFolders[] = {"blobs", "cache", "favorites",
                                                            "attachments"};

class AccountTable {
 public:
  // Inserts row 1 or replaces all five columns of it.
  Status SaveAccount(const Context& ctx, const store::Account& account);
  // Absent, without error, when no record exists.
  Result<std::optional<store::Account>> Account(const Context& ctx);
  // No record is no error.
  Status DeleteAccount(const Context& ctx);

  // Removes the four media folders with everything in them; a missing folder is no failure. The
  // first failure stops the walk. Works on the file system only: the session calls it while the
  // store is locked.
  Status DeleteAllAccountMediaFiles();
  // Whether path, with links resolved, lies strictly inside one of the media folders.
  bool IsOwnedMediaPath(std::string_view path) const;

  explicit AccountTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

namespace detail {

// IsOwnedMediaPath for a given data root, for the table code that deletes media files. Never
// fails: every doubt (a missing file, a folder reached through a link) answers false.
bool IsOwnedMediaPath(std::string_view root_dir, std::string_view path);

}  // namespace detail

}  // namespace norvalet::store
