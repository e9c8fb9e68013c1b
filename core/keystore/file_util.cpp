/*
 * Reads, publishes and lists key files through direct system calls, turning errno into an Error
 * that keeps the code. PublishNew builds on WriteAll and SyncDir, and its order matters: write,
 * fsync, close, link, then sync the directory. Where close or closedir comes before the error is
 * built, errno is copied first, as those calls may overwrite it.
 */
#include "core/keystore/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/keystore/keystore.h"

namespace norvalet::keystore::detail {
namespace fs = std::filesystem;

Error ErrnoError(int code) {
  return Error(std::error_code(code, std::generic_category()).message()).WithDetail(Errno{code});
}

Error ErrnoError(std::string_view op, int code) { return Wrap(op, ErrnoError(code)); }

// An error without the Errno detail counts as something other than missing.
bool IsNotExist(const Error& err) {
  const Errno* e = err.Detail<Errno>();
  return e && e->code == ENOENT;
}

Result<SecretBytes> ReadWholeFile(const fs::path& path, bool follow_links, bool regular) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return Fail(ErrnoError(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return Fail(ErrnoError("fstat", code));
  }
  // Judged on the open descriptor, so the answer holds for the file being read even if the path is
  // replaced meanwhile.
  if (regular && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error(fmt::format("{} 不是普通文件", path.string())));
  }
  // One byte more than the size, so that a file that grows meanwhile is read to its end too.
  SecretBytes buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
  size_t used = 0;
  for (;;) {
    // A full buffer must grow, since a read of 0 bytes returns 0 and would look like the end. A
    // 32-byte file gets 33 bytes, so the second read finds the end without growing.
    if (used == buf.size()) buf.Resize(buf.size() * 2);
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return Fail(ErrnoError("read", code));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  buf.Resize(used);
  return buf;
}

Status WriteAll(int fd, ByteView data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", errno));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return Ok();
}

Status SyncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", errno));
  int rc = ::fsync(fd);
  int code = errno;
  ::close(fd);
  if (rc != 0) return Fail(ErrnoError("fsync", code));
  return Ok();
}

Result<bool> PublishNew(const fs::path& dir, std::string_view name, ByteView data) {
  // The temporary file lives in dir because a hard link cannot cross file systems.
  std::string tmp = (dir / ".key-XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("create", errno));
  Status written = WriteAll(fd, data);
  // The content must reach the disk before the name exists, or a crash could leave the name on an
  // incomplete file.
  if (written && ::fsync(fd) != 0) written = Fail(ErrnoError("fsync", errno));
  if (::close(fd) != 0 && written) written = Fail(ErrnoError("close", errno));
  Result<bool> out = true;
  if (!written) {
    out = Fail(written.error());
  } else if (::link(tmp.c_str(), (dir / name).c_str()) != 0) {
    // link refuses an existing name where rename would replace it, so of two writers racing for
    // one name the later gets false.
    if (errno == EEXIST) {
      out = false;
    } else {
      out = Fail(ErrnoError("link", errno));
    }
  }
  ::unlink(tmp.c_str());
  // Only a new link needs the directory synced; if that fails, the error is returned with the
  // entry already in place.
  if (out && *out) {
    if (Status synced = SyncDir(dir); !synced) return Fail(synced.error());
  }
  return out;
}

Result<std::vector<std::string>> ListEntries(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    return Fail(Wrap("枚举密钥目录", ErrnoError(errno)));
  }
  constexpr std::string_view kSuffix = ".bin";
  for (;;) {
    // readdir returns null both at the end and on error, and only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        int code = errno;
        ::closedir(d);
        return Fail(Wrap("枚举密钥目录", ErrnoError(code)));
      }
      break;
    }
    std::string_view file = e->d_name;
    // "abc.bin" yields "abc"; a file named just ".bin" is skipped, as its name would be empty.
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
    std::string_view name = file.substr(0, file.size() - kSuffix.size());
    if (!ValidateAccount(name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems give no type, and a link does not tell its target's, so fstatat follows
    // it. When that fails, as for a dangling link, the name is still listed.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace norvalet::keystore::detail
