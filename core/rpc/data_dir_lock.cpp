/*
 * Takes an exclusive, non-blocking flock on the folder's lock file and hands the descriptor to a
 * DataDirLock, whose destructor closes it and so gives the lock up.
 */
#include "core/rpc/data_dir_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvalet::rpc {

Result<DataDirLock> DataDirLock::Take(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kDataDirLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return Fail(Error(fmt::format("打开锁文件 {}: {}", path.string(), std::strerror(errno))));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, so the reason flock failed is saved first.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fail(Annotate(Error(kErrDataDirInUse), dir.string()));
    return Fail(Error(fmt::format("锁定 {}: {}", path.string(), std::strerror(err))));
  }
  return DataDirLock(fd);
}

DataDirLock::~DataDirLock() {
  // A moved-from lock holds -1 and has nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norvalet::rpc
