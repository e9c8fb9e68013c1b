// The little of process control that installing an update needs: starting a program detached
// from us, waiting for a process that is not our child, and finding our own executable.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace norvalet::update {

inline const ErrorKind kErrStillRunning{"进程仍在运行"};

// Starts exe with args in a session of its own, standard streams on /dev/null and no other
// descriptor of ours, in dir (ours when empty), and never waits for it. The child is not left
// to us: a helper that the core waited on, or whose pipes it held, would tie the two together.
Result<pid_t> StartDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            const std::filesystem::path& dir);

// A handle on a process that is not our child, opened as early as possible so that the ID cannot
// be taken by another process meanwhile. An ID that names no process counts as already ended.
class ProcessWatch {
 public:
  static Result<ProcessWatch> Open(pid_t pid);
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&& o) noexcept;
  ProcessWatch& operator=(ProcessWatch&&) = delete;
  ProcessWatch(const ProcessWatch&) = delete;

  // Until the process has ended or timeout passes (kErrStillRunning).
  Status Wait(std::chrono::milliseconds timeout);

 private:
  explicit ProcessWatch(int fd) : fd_(fd) {}
  int fd_ = -1;  // -1: the process had already gone
};

// /proc/self/exe with links resolved.
Result<std::filesystem::path> OwnExecutable();

}  // namespace norvalet::update
