// Converting an unencrypted account database into the page-encrypted form, and finishing a
// conversion that a crash interrupted. The original is never touched until an encrypted copy
// that passes the check is durable beside it, so a crash at any point leaves one complete
// database that the next Unlock finds.
//
// Files: P, the database path; C, the copy at P + ".encrypting".
//
// States on disk, in the order a conversion passes them:
//   plain        P holds the unencrypted database; C absent or left over.
//   exporting    ExportEncrypted: stale C files removed, VACUUM INTO writing C in one
//                transaction. P untouched.
//   exported     VACUUM INTO returned: C complete and synced, not yet checked.
//   verified     ReplaceWithEncrypted: quick_check of C answered "ok".
//   removing     RemoveDatabaseFiles(P): P, then its -wal, -shm and -journal, unlinked.
//   done         Rename(C, P): the encrypted database at P, C gone.
//
// What the next Unlock does after a crash in each state:
//   plain, exporting, exported, verified: P is still unencrypted, so MigratePlaintext starts
//     over; ExportEncrypted removes the partial or unchecked C first.
//   removing (P missing or empty): RestoreEncryptingCopy puts C into place, but only when it
//     opens with this key and passes quick_check; otherwise C stays for the user to judge and a
//     new database is created, as for a first start.
//   done: nothing left to do.
//
// Invariants:
//   - P is removed only after C is durable and checked; C is renamed, never copied, into place.
//   - A failed export or check removes C and leaves P as it was; the error is the caller's.
//   - The page key appears in URIs only, and every URI text is wiped once used.
//   - The file at P is taken for unencrypted only by its 16-byte SQLite header; an encrypted file
//     never has it.
#include "core/store/plaintext_conversion.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/store/connection_setup.h"
#include "core/store/database.h"
#include "core/store/vfs.h"

namespace norvalet::store::detail {
namespace {

// A missing file has none; failing to tell is an error.
Result<bool> HasContent(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(FileError("查看", path, errno));
  }
  return st.st_size > 0;
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(Error(fmt::format("重命名 {} 为 {}: {}", from, to, std::strerror(errno))));
  }
  return Ok();
}

Status RemoveAfter(const Error& cause, const std::string& path) {
  auto removed = RemoveDatabaseFiles(path);
  if (!removed) return Fail(Join(cause, removed.error()));
  return Fail(cause);
}

// PRAGMA quick_check of an encrypted file, opened read-only: its one text answer.
Result<std::string> QuickCheck(const Context& ctx, const std::string& path, ByteView key) {
  std::string uri = DatabaseURI(path, key, "ro");
  auto conn = OpenConfigured(uri, SQLITE_OPEN_READONLY);
  WipeText(uri);
  if (!conn) return Fail(conn.error());
  Result<std::optional<std::string>> text;
  {
    ContextScope scope(**conn, ctx);
    text = (*conn)->QueryText("PRAGMA quick_check");
  }
  auto closed = (*conn)->Close();
  if (!text) return Fail(text.error());
  RETURN_IF_ERROR(closed);
  return text->value_or("");
}

// VACUUM INTO writes the copy in one transaction of its own and syncs it before it returns, so
// a verified copy is durable before the original goes.
Status ExportEncrypted(const Context& ctx, SqlConnection& plain, const std::string& copy,
                       ByteView key) {
  RETURN_IF_ERROR(RemoveDatabaseFiles(copy));
  std::string uri = DatabaseURI(copy, key, "rwc");
  Status vacuum;
  {
    ContextScope scope(plain, ctx);
    vacuum = plain.Exec("VACUUM INTO ?", uri);
  }
  WipeText(uri);
  if (!vacuum) return RemoveAfter(vacuum.error(), copy);
  return Ok();
}

Status ReplaceWithEncrypted(const Context& ctx, const std::string& path, const std::string& copy,
                            ByteView key) {
  auto check = QuickCheck(ctx, copy, key);
  if (!check) return RemoveAfter(check.error(), copy);
  if (*check != "ok") return RemoveAfter(Error(fmt::format("加密副本校验失败: {}", *check)), copy);
  RETURN_IF_ERROR(RemoveDatabaseFiles(path));
  return Rename(copy, path);
}

}  // namespace

// The first 16 bytes of an unencrypted SQLite file: the format's magic text and a zero byte.
Result<bool> IsPlaintextDatabase(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return Fail(FileError("打开", path, errno));
  }
  char head[16];
  size_t got = 0;
  while (got < sizeof(head)) {
    const ssize_t n = ::pread(fd, head + got, sizeof(head) - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(FileError("读取", path, err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == sizeof(head) && std::memcmp(head, "SQLite format 3", sizeof(head)) == 0;
}

Status MigratePlaintext(const Context& ctx, const std::string& path, ByteView key) {
  const std::string copy = path + std::string(kEncryptingSuffix);
  ASSIGN_OR_RETURN(std::unique_ptr<SqlConnection> plain,
                   OpenConfigured(SqliteFileURI(path, "mode=rw"), SQLITE_OPEN_READWRITE));
  const Status exported = ExportEncrypted(ctx, *plain, copy, key);
  const Status closed = plain->Close();
  if (!exported) return exported;
  if (!closed) return closed;
  return ReplaceWithEncrypted(ctx, path, copy, key);
}

// After a conversion whose final rename failed, the verified copy is the only one left. It is
// put into place only when it opens with this key and passes the check; anything less leaves it
// where it is for the caller to judge, and the database is created anew as before.
Status RestoreEncryptingCopy(const Context& ctx, const std::string& path, ByteView key) {
  const std::string copy = path + std::string(kEncryptingSuffix);
  ASSIGN_OR_RETURN(bool present, HasContent(copy));
  if (!present) return Ok();
  ASSIGN_OR_RETURN(bool opens, PageKeyOpens(copy, key));
  if (!opens) return Ok();
  auto check = QuickCheck(ctx, copy, key);
  if (!check || *check != "ok") return Ok();
  RETURN_IF_ERROR(RemoveDatabaseFiles(path));
  return Rename(copy, path);
}

}  // namespace norvalet::store::detail
