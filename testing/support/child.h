// A program started as a child process with its three standard streams on pipes. Standard error
// is read on a thread of its own, so a chatty child never blocks on a full pipe, and once the
// child has exited its accessor waits for that reader to reach the end of the pipe: what a test
// reads after Wait is everything the child wrote. Free of the core's types, so every program's
// tests can use it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/support/temp_dir.h"

namespace norvalet::testsupport {

struct ChildOptions {
  std::string program;
  std::vector<std::string> args;
  // Applied to a copy of this process's environment: set first, then unset.
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
};

class Child {
 public:
  // How long an accessor waits for the end of standard error after the child has exited (a
  // grandchild that kept the pipe open holds it up to this long).
  static constexpr std::chrono::seconds kOutputGrace{30};

  // The child runs with TMPDIR set to a folder of its own, removed once the child is reaped, so
  // what a killed child left there goes too.
  static std::expected<std::unique_ptr<Child>, std::string> Start(const ChildOptions& options);
  // Kills a child that is still running, reaps it and removes its temporary folder.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  const std::filesystem::path& tmp_dir() const { return tmp_.path(); }

  // Writes all of text to the child's standard input.
  std::expected<void, std::string> Write(std::string_view text);
  void CloseStdin();
  // The exit code, or 128 + signal; nullopt when the child is still running after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);
  // Everything the child wrote to standard error. Once Wait has seen the child exit, this waits
  // (up to kOutputGrace) until the reader reached the end of the pipe; before, it is what has
  // arrived so far.
  std::string Stderr() const;
  // Reads standard output to its end, or one line of it without the line feed (nullopt at its
  // end), for children that are not RPC peers.
  std::string ReadStdoutToEnd();
  std::optional<std::string> ReadStdoutLine();

 private:
  explicit Child(TempDir tmp) : tmp_(std::move(tmp)) {}
  void ReadStderr();

  TempDir tmp_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  mutable std::mutex err_mu_;
  mutable std::condition_variable err_cv_;
  std::string err_text_;
  bool err_ended_ = false;
  std::thread err_reader_;
};

}  // namespace norvalet::testsupport
