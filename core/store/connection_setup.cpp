#include "core/store/connection_setup.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>

#include "core/base/secret.h"
#include "core/store/sql_functions.h"

namespace norvalet::store::detail {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// Page cache per connection, in KiB. Every page that misses it costs the encrypting layer a
// decryption, and the default 2 MiB holds a small part of an account with 100 000 messages
// (about 40 MiB); 32 MiB holds the hot pages of the message table and its indexes. The memory is
// taken only as pages are read, so it is bounded by the writer plus the idle readers kept.
constexpr int kPageCacheKiB = 32 * 1024;
}  // namespace

// The text of a URI holds the page key: overwritten before its memory goes back.
void WipeText(std::string& s) {
  if (!s.empty()) Wipe(s.data(), s.size());
  s.clear();
}

// One connection with the settings every connection to the account database has.
Result<std::unique_ptr<SqlConnection>> OpenConfigured(const std::string& uri, int flags) {
  ASSIGN_OR_RETURN(std::unique_ptr<SqlConnection> c, SqlConnection::Open(uri, flags));
  sqlite3_busy_timeout(c->raw(), kBusyTimeoutMs);
  if (const int rc = RegisterSqlFunctions(c->raw()); rc != SQLITE_OK) {
    return Fail(SqliteError(c->raw(), rc));
  }
  RETURN_IF_ERROR(c->ExecScript("PRAGMA foreign_keys = ON"));
  RETURN_IF_ERROR(c->ExecScript(fmt::format("PRAGMA cache_size = -{}", kPageCacheKiB)));
  return c;
}

Error FileError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

}  // namespace norvalet::store::detail
