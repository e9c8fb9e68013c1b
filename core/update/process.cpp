/*
 * Launches a program that can outlive its caller, and waits for processes known only by ID.
 * StartDetached gathers file actions and attributes, spawns, and returns the new ID at once.
 * ProcessWatch::Open turns an ID into a descriptor that Wait polls and the destructor closes.
 */
#include "core/update/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/update/errors.h"

extern char** environ;

namespace norvalet::update {

Result<pid_t> StartDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            const std::filesystem::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  // The core ignores SIGPIPE and may block others; the started program begins afresh.
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  // An ignored signal stays ignored across exec, so these are listed to be set back to their
  // default action.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&reset, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Actions run in the order they were added: the three streams are opened first, then the rest is
  // closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Takes effect before exec, so a relative exe is looked up from dir.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  std::vector<std::string> argv_store;
  argv_store.push_back(exe.string());
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_store is complete, because a later push_back could move the
  // strings.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return Fail(ErrnoError("启动进程失败", rc));
  return pid;
}

Result<ProcessWatch> ProcessWatch::Open(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    if (errno == ESRCH) return ProcessWatch(-1);
    return Fail(ErrnoError("打开进程失败", errno));
  }
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return ProcessWatch(static_cast<int>(fd));
}

ProcessWatch::~ProcessWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up the descriptor; otherwise both destructors would close it.
ProcessWatch::ProcessWatch(ProcessWatch&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

Status ProcessWatch::Wait(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return Ok();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Worked out again on each pass, so an interrupted poll does not extend the timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd p {
      fd_, POLLIN, 0
    };
    // Clamped at 0 because poll takes a negative timeout as no limit.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    // A pidfd becomes readable when its process ends.
    if (rc > 0) return Ok();
    if (rc == 0) return Fail(kErrStillRunning);
    if (errno != EINTR) return Fail(ErrnoError("等待进程失败", errno));
  }
}

Result<std::filesystem::path> OwnExecutable() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Fail(Error("找不到自身程序: " + ec.message()));
  return p;
}

}  // namespace norvalet::update
