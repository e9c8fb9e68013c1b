// One core per data directory. Two cores on one folder would share one device identity, one
// database and one outbox against the server, so the core holds an exclusive lock on a file of
// the folder for as long as it runs. The lock belongs to the open file: it ends with the process,
// however the process ends, so a killed core never blocks the next one.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::rpc {

inline constexpr std::string_view kDataDirLockName = "core.lock";
inline const ErrorKind kErrDataDirInUse{"数据目录已被另一个 norvalet-core 进程使用"};

class DataDirLock {
 public:
  // Opens (creating it 0600) the lock file of dir and takes the lock without waiting. A folder
  // that another core holds fails with kErrDataDirInUse, annotated with the folder.
  static Result<DataDirLock> Take(const std::filesystem::path& dir);

  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&&) = delete;
  DataDirLock(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace norvalet::rpc
