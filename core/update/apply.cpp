// Installing a verified package: staging it beside the install folder, starting the helper copy,
// and the start-up clean-up of what earlier updates left behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/update/errors.h"
#include "core/update/extract.h"
#include "core/update/helper.h"
#include "core/update/process.h"
#include "core/update/service.h"

namespace norvalet::update {

namespace fs = std::filesystem;

namespace {

bool IsRegular(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveTree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Copies source to a new file in dir named prefix plus a random text, made 0755.
Result<fs::path> CopyToHelperFolder(const fs::path& source, const fs::path& dir,
                                    const std::string& prefix) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(Error("创建助手目录失败: " + ec.message()));
  ::chmod(dir.c_str(), 0700);
  Bytes suffix(8);
  RETURN_IF_ERROR(DefaultRandom().Fill(suffix));
  const fs::path out = dir / (prefix + HexEncode(suffix));
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(ErrnoError("读取程序失败", errno));
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) {
    const int err = errno;
    ::close(in);
    return Fail(ErrnoError("创建助手副本失败", err));
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  const int err = errno;
  ::close(in);
  if (::fchmod(fd, 0755) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(out.c_str());
    return Fail(ErrnoError("复制程序失败", err));
  }
  return out;
}

// A backup folder is only garbage when the install folder is whole without it: after a rollback
// that could not finish, the old files live nowhere else. The name of what only the backup
// still has, or nullopt.
std::optional<std::string> LostInBackup(const fs::path& backup, const fs::path& install) {
  for (std::string_view program : {kDesktopProgram, kCoreProgram}) {
    struct stat st {};
    if (::lstat((install / program).c_str(), &st) != 0) return std::string(program);
  }
  std::error_code ec;
  fs::directory_iterator it(backup, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    struct stat st {};
    if (::lstat((install / entry.path().filename()).c_str(), &st) != 0) {
      return entry.path().filename().string();
    }
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> Service::InstallDir() const {
  if (!cfg_.install_dir.empty()) {
    fs::path p = cfg_.install_dir.lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    return p;
  }
  ASSIGN_OR_RETURN(fs::path exe, OwnExecutable());
  return exe.parent_path();
}

Result<Service::Staged> Service::Stage(const Context& ctx) {
  Manifest m;
  fs::path package;
  {
    std::lock_guard lock(mu_);
    if (!checked_ || downloaded_.empty()) return Fail(kErrNotChecked);
    m = *checked_;
    package = downloaded_;
  }
  // One descriptor for both the hash and the unpacking, so what is unpacked is what was hashed.
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(Invalid("安装包在应用前被改动"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto same = FdMatches(fd, m);
  if (!same || !*same) return Fail(Invalid("安装包在应用前被改动"));

  ASSIGN_OR_RETURN(fs::path install, InstallDir());
  for (std::string_view program : {kCoreProgram, kDesktopProgram}) {
    struct stat st {};
    if (::lstat((install / program).c_str(), &st) != 0) {
      return Fail(Error(fmt::format("安装目录里找不到 {}，无法自动更新: {}", program,
                                    std::strerror(errno))));
    }
  }
  // The swap renames entries in the install folder and creates folders beside it.
  for (const fs::path& dir : {install, install.parent_path()}) {
    if (::access(dir.c_str(), W_OK) != 0) {
      return Fail(Error(fmt::format("安装目录 {} 不可写，无法自动更新: {}", dir.string(),
                                    std::strerror(errno))));
    }
  }

  const fs::path staging = StagingPath(install, m.build);
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return Fail(Error("清理暂存目录失败: " + ec.message()));
  if (Status st = ExtractZip(fd, staging, cfg_.max_unpacked); !st) {
    RemoveTree(staging);
    return Fail(st.error());
  }
  for (std::string_view program : {kDesktopProgram, kCoreProgram}) {
    if (!IsRegular(staging / program)) {
      RemoveTree(staging);
      return Fail(Invalid("安装包里缺少 " + std::string(program)));
    }
  }
  if (Status st = ctx.Check(); !st) {
    RemoveTree(staging);
    return Fail(st.error());
  }
  return Staged{staging, install, m};
}

std::vector<std::string> Service::HelperArgs(const Staged& staged, int64_t ui_pid) const {
  return {"--apply-update", "--staging",  staged.staging.string(),
          "--target",       staged.install.string(), "--wait-pid",
          std::to_string(ui_pid),  "--build", std::to_string(staged.manifest.build),
          "--log",          (cfg_.dir / kHelperLogName).string()};
}

Status Service::Apply(const Context& ctx, int64_t ui_pid) {
  ASSIGN_OR_RETURN(Staged staged, Stage(ctx));
  fs::path exe = cfg_.helper_executable;
  if (exe.empty()) {
    ASSIGN_OR_RETURN(exe, OwnExecutable());
  }
  auto copy = CopyToHelperFolder(
      exe, cfg_.dir / kHelperFolderName,
      std::string(kHelperPrefix) + std::to_string(staged.manifest.build) + "-");
  if (!copy) {
    RemoveTree(staged.staging);
    return Fail(Wrap("准备更新助手失败", copy.error()));
  }
  auto pid = StartDetached(*copy, HelperArgs(staged, ui_pid), {});
  if (!pid) {
    RemoveTree(staged.staging);
    return Fail(Wrap("启动更新助手失败", pid.error()));
  }
  log::Info("已启动更新助手，等待界面退出",
            {{"build", staged.manifest.build}, {"target", staged.install.string()}});
  return Ok();
}

void Service::CleanupStale() {
  auto install = InstallDir();
  if (!install) return;
  const fs::path parent = install->parent_path();
  const std::string base = install->filename().string();
  if (base.empty()) return;

  auto remove = [](const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) log::Debug("清理更新残余失败", {{"path", p.string()}, {"err", ec.message()}});
  };

  // A helper that is swapping holds this lock: its staging and backup folders are its own.
  // Only a helper makes the lock file: where there is none, no swap has ever run here.
  const int lock_fd = ::open(SwapLockPath(*install).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool swap_running = lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0;
  if (!swap_running) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (!ec) {
      // Names compared literally, never as patterns: the install path may hold any character.
      const std::string old_prefix = base + ".old-";
      const std::string staging_prefix = base + ".update-";
      for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(staging_prefix)) {
          remove(entry.path());
        } else if (name.starts_with(old_prefix)) {
          if (auto missing = LostInBackup(entry.path(), *install)) {
            log::Warn("旧版本备份里有安装目录缺少的文件，保留备份",
                      {{"path", entry.path().string()}, {"missing", *missing}});
            continue;
          }
          remove(entry.path());
        }
      }
    }
    std::error_code hec;
    fs::directory_iterator helpers(cfg_.dir / kHelperFolderName, hec);
    if (!hec) {
      for (const auto& entry : helpers) {
        if (entry.path().filename().string().starts_with(kHelperPrefix)) remove(entry.path());
      }
    }
  }
  if (lock_fd >= 0) ::close(lock_fd);
}

}  // namespace norvalet::update
