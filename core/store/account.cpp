/*
 * Keeps the account as a single database row with the fixed id 1, and handles the media folders
 * beside the database purely through the file system. The record methods go through the database's
 * Write and Read and prefix errors with the failed step, while the media methods take only the
 * root path from it. Deletion and the ownership check share one folder list, so a folder added
 * there affects both.
 */
#include "core/store/account.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace norvalet::store {
namespace fs = std::filesystem;

Status AccountTable::SaveAccount(const Context& ctx, const store::Account& account) {
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    // The constant id makes a second save conflict with the first, so the update branch replaces
    // the row instead of adding another.
    return conn.Exec(
        "INSERT INTO account (id, userID, username, deviceID, serverURL, createdAt) "
        "VALUES (1, ?, ?, ?, ?, ?) "
        "ON CONFLICT (id) DO UPDATE SET userID = excluded.userID, username = excluded.username, "
        "deviceID = excluded.deviceID, serverURL = excluded.serverURL, "
        "createdAt = excluded.createdAt",
        account.user_id, account.username, account.device_id, account.server_url,
        account.created_at);
  });
  if (!st) return Fail(Wrap("保存账号记录", st.error()));
  return Ok();
}

Result<std::optional<store::Account>> AccountTable::Account(const Context& ctx) {
  // The IDs are read as raw optional blobs because their length is checked only after the read.
  struct Row {
    std::optional<Bytes> user_id;
    std::string username;
    std::optional<Bytes> device_id;
    std::string server_url;
    int64_t created_at = 0;
  };
  auto row = db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::optional<Row>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT userID, username, deviceID, serverURL, createdAt "
                                          "FROM account WHERE id = 1"));
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (!found) return std::optional<Row>();
    return Row{s.Blob(0), s.Text(1), s.Blob(2), s.Text(3), s.Int(4)};
  });
  if (!row) return Fail(Wrap("读取账号记录", row.error()));
  if (!row->has_value()) return std::optional<store::Account>();

  const Row& r = **row;
  const size_t user_len = r.user_id ? r.user_id->size() : 0;
  const size_t device_len = r.device_id ? r.device_id->size() : 0;
  store::Account account;
  // An absent blob counts as length 0 and fails here, which is what makes dereferencing both
  // optionals below valid.
  if (user_len != account.user_id.size() || device_len != account.device_id.size()) {
    return Fail(Error(
        fmt::format("账号记录里的 ID 长度异常: userID {}, deviceID {}", user_len, device_len)));
  }
  std::copy(r.user_id->begin(), r.user_id->end(), account.user_id.begin());
  std::copy(r.device_id->begin(), r.device_id->end(), account.device_id.begin());
  account.username = r.username;
  account.server_url = r.server_url;
  account.created_at = r.created_at;
  return account;
}

Status AccountTable::DeleteAccount(const Context& ctx) {
  auto st = db_.Write(
      ctx, [](SqlConnection& conn) { return conn.Exec("DELETE FROM account WHERE id = 1"); });
  if (!st) return Fail(Wrap("删除账号记录", st.error()));
  return Ok();
}

Status AccountTable::DeleteAllAccountMediaFiles() {
  const std::string& root = db_.root_dir();
  // With an empty root the joined paths would be relative, and remove_all would act on "blobs" in
  // the working directory.
  if (root.empty()) return Fail(Error("missing application data root"));
  for (std::string_view folder : kAccountMediaFolders) {
    const fs::path dir = fs::path(root) / folder;
    std::error_code ec;
    // remove_all reports no error for a missing path and deletes symbolic links without entering
    // them.
    fs::remove_all(dir, ec);
    if (ec) return Fail(Error(fmt::format("删除 {}: {}", dir.string(), ec.message())));
  }
  return Ok();
}

bool AccountTable::IsOwnedMediaPath(std::string_view path) const {
  return detail::IsOwnedMediaPath(db_.root_dir(), path);
}

namespace detail {

bool IsOwnedMediaPath(std::string_view root_dir, std::string_view path) {
  if (root_dir.empty() || path.empty()) return false;
  std::error_code ec;
  // canonical needs an existing path, so a missing file ends in false; it also resolves links and
  // ".." before any comparison.
  const fs::path resolved = fs::canonical(fs::path(path), ec);
  if (ec) return false;
  for (std::string_view folder : kAccountMediaFolders) {
    const fs::path dir = fs::path(root_dir) / folder;
    const fs::path resolved_dir = fs::canonical(dir, ec);
    if (ec) continue;
    // A folder that is itself reached through a link points somewhere the account does not own.
    const fs::path absolute_dir = fs::absolute(dir, ec).lexically_normal();
    // The two differ as soon as any part of the folder's path is a link, so such a folder is
    // passed over.
    if (ec || resolved_dir != absolute_dir) continue;
    const fs::path rel = resolved.lexically_relative(resolved_dir);
    if (rel.empty() || rel == "." || rel == "..") continue;
    // The comparison goes by path components, not by string prefix: "attachments2/x.bin" seen from
    // "attachments" is "../attachments2/x.bin" and is rejected.
    if (*rel.begin() == "..") continue;
    return true;
  }
  return false;
}

}  // namespace detail

}  // namespace norvalet::store
