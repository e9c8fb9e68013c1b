// The swap of one update, run by the helper process.
//
// States, in order:
//   staged      the staging folder holds the unpacked release; the install folder is untouched.
//   waiting     the swap lock is held and the user interface's process handle is open; we wait
//               for it to end. A time-out deletes the staging folder and stops here: the old
//               program is still running, nothing was touched.
//   moved aside for each staged top-level name, the installed entry of that name (if any) is
//               renamed into the backup folder ...
//   moved in    ... and the staged entry is renamed into the install folder. Both lists record
//               each rename as it happens, so they are exactly what rollback must undo.
//   started     the new desktop program was launched.
//   cleaned     backup and staging folders are deleted; the update is done.
//   rolled back a rename or the launch failed: moved-in names go back to staging (last first),
//               moved-aside names back from the backup (last first), then the old program is
//               started. If an old entry cannot be restored the backup folder stays, with its
//               place logged, and the clean-up of later cores keeps it (apply.cpp).
//
// Invariants: every entry is in exactly one of the three folders at any time (renames within
// one file system, never copies); an entry is in moved_in only once it is in the install
// folder, in moved_aside only once it is in the backup folder. The lock is held from before
// the wait until the process ends, so CleanupStale never deletes a folder the swap needs.
// Each step may assume the previous ones succeeded; rollback assumes only the two lists.
#include "core/update/helper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/base/log.h"
#include "core/update/errors.h"
#include "core/update/process.h"
#include "core/update/service.h"

namespace norvalet::update {

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

class Swap {
 public:
  Swap(const HelperOptions& o, fs::path backup, std::chrono::milliseconds rename_timeout)
      : o_(o), backup_(std::move(backup)), rename_timeout_(rename_timeout),
        clock_(o.clock != nullptr ? *o.clock : DefaultClock()) {}

  Status Replace(const std::string& name) {
    const fs::path installed = o_.target / name;
    struct stat st {};
    if (::lstat(installed.c_str(), &st) == 0) {
      RETURN_IF_ERROR(RenameRetry(installed, backup_ / name));
      moved_aside_.push_back(name);
    } else if (errno != ENOENT) {
      return Fail(ErrnoError("检查 " + name + " 失败", errno));
    }
    RETURN_IF_ERROR(RenameRetry(o_.staging / name, installed));
    moved_in_.push_back(name);
    return Ok();
  }

  void Rollback() {
    for (auto it = moved_in_.rbegin(); it != moved_in_.rend(); ++it) {
      if (Status st = RenameRetry(o_.target / *it, o_.staging / *it); !st) {
        log::Error("回滚：撤下新文件失败", {{"name", *it}, {"err", st.error()}});
      }
    }
    for (auto it = moved_aside_.rbegin(); it != moved_aside_.rend(); ++it) {
      if (Status st = RenameRetry(backup_ / *it, o_.target / *it); !st) {
        log::Error("回滚：还原旧文件失败，旧文件留在备份目录",
                   {{"name", *it}, {"old", backup_.string()}, {"err", st.error()}});
        return;
      }
    }
    std::error_code ec;
    fs::remove_all(backup_, ec);
    fs::remove_all(o_.staging, ec);
  }

 private:
  Status RenameRetry(const fs::path& from, const fs::path& to) {
    const auto deadline = clock_.Now() + rename_timeout_;
    for (;;) {
      const int rc = o_.rename ? o_.rename(from.c_str(), to.c_str())
                               : ::rename(from.c_str(), to.c_str());
      if (rc == 0) return Ok();
      const int err = errno;
      if (!Exists(from) || clock_.Now() >= deadline) {
        return Fail(ErrnoError(fmt::format("移动 {} 失败", from.string()), err));
      }
      (void)clock_.Sleep(Context::Background(), std::chrono::seconds(1));  // always elapses
    }
  }

  const HelperOptions& o_;
  fs::path backup_;
  std::chrono::milliseconds rename_timeout_;
  Clock& clock_;
  std::vector<std::string> moved_aside_;
  std::vector<std::string> moved_in_;
};

Status DefaultLaunch(const fs::path& exe) {
  auto pid = StartDetached(exe, {}, exe.parent_path());
  if (!pid) return Fail(pid.error());
  return Ok();
}

void Relaunch(const LaunchFn& launch, const fs::path& exe) {
  if (Status st = launch(exe); !st) {
    log::Error("重新启动失败", {{"exe", exe.string()}, {"err", st.error()}});
  }
}

}  // namespace

fs::path SwapLockPath(const fs::path& target) {
  return fs::path(target.string() + ".update.lock");
}
fs::path StagingPath(const fs::path& target, int64_t build) {
  return fs::path(target.string() + ".update-" + std::to_string(build));
}
fs::path BackupPath(const fs::path& target, int64_t build) {
  return fs::path(target.string() + ".old-" + std::to_string(build));
}

Status RunHelper(const HelperOptions& o) {
  if (o.staging.empty() || o.target.empty() || o.build <= 0) {
    return Fail(Error("更新助手参数不完整"));
  }
  if (o.staging != StagingPath(o.target, o.build)) return Fail(Error("暂存目录与安装目录不匹配"));
  // Opened first: the sooner we hold the process, the smaller the window for its ID to be
  // reused by another.
  std::optional<ProcessWatch> watch;
  if (o.wait_pid > 0) {
    auto w = ProcessWatch::Open(static_cast<pid_t>(o.wait_pid));
    if (!w) return Fail(Wrap("等待界面退出超时", w.error()));
    watch.emplace(std::move(*w));
  }
  const fs::path exe = o.target / kDesktopProgram;
  const LaunchFn launch = o.launch ? o.launch : LaunchFn(DefaultLaunch);
  log::Info("更新助手启动",
            {{"target", o.target.string()}, {"build", o.build}, {"waitPid", o.wait_pid}});

  struct stat target_st {};
  if (::stat(o.target.c_str(), &target_st) != 0 || !S_ISDIR(target_st.st_mode)) {
    return Fail(Error("安装目录不存在: " + o.target.string()));
  }
  const int lock_fd =
      ::open(SwapLockPath(o.target).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return Fail(ErrnoError("打开更新锁失败", errno));
  struct LockCloser {
    int fd;
    ~LockCloser() { ::close(fd); }
  } lock_closer{lock_fd};
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(ErrnoError("获取更新锁失败", errno));
  }

  std::error_code ec;
  if (watch) {
    const auto timeout = o.wait_timeout.count() > 0 ? o.wait_timeout : std::chrono::seconds(60);
    if (Status st = watch->Wait(timeout); !st) {
      fs::remove_all(o.staging, ec);
      return Fail(Wrap("等待界面退出超时", st.error()));
    }
  }

  std::vector<std::string> names;
  {
    fs::directory_iterator it(o.staging, ec);
    if (ec) return Fail(Error("读取暂存目录失败: " + ec.message()));
    for (const auto& entry : it) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
  }

  const fs::path backup = BackupPath(o.target, o.build);
  fs::remove_all(backup, ec);
  if (::mkdir(backup.c_str(), 0755) != 0) {
    const Error err = ErrnoError("创建备份目录失败", errno);
    fs::remove_all(o.staging, ec);
    Relaunch(launch, exe);
    return Fail(err);
  }

  const auto rename_timeout =
      o.rename_timeout.count() > 0 ? o.rename_timeout : std::chrono::milliseconds(30000);
  Swap swap(o, backup, rename_timeout);
  for (const std::string& name : names) {
    if (Status st = swap.Replace(name); !st) {
      swap.Rollback();
      Relaunch(launch, exe);
      return Fail(Error(fmt::format("替换 {} 失败: {}", name, st.error().Text())));
    }
  }
  // The shell's icon refresh has no counterpart here: a desktop entry names the program by path.

  if (Status st = launch(exe); !st) {
    log::Error("新版本启动失败，回滚", {{"err", st.error()}});
    swap.Rollback();
    Relaunch(launch, exe);
    return Fail(Wrap("新版本启动失败", st.error()));
  }
  fs::remove_all(backup, ec);
  if (ec) log::Warn("删除旧版本备份失败，下次启动再清", {{"err", ec.message()}});
  fs::remove_all(o.staging, ec);
  log::Info("更新完成", {{"build", o.build}});
  return Ok();
}

}  // namespace norvalet::update
