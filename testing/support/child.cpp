/*
 * Starts a program with posix_spawn, feeds and reads it through pipes, and turns its wait status
 * into one exit code. Start prepares pipes, arguments and environment, then launches a thread
 * running ReadStderr, which shares err_text_ and err_ended_ with Stderr under err_mu_. Standard
 * output has no such thread and is read when the caller asks. Wait reaps the child and stores
 * status_, which Stderr, Signal and the destructor consult to know whether the pid still belongs
 * to the child.
 */
#include "testing/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace norvalet::testsupport {
namespace {

std::string SysError(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Later steps override earlier ones through the map: the inherited variables, TMPDIR, set_env,
// then unset_env. So set_env may replace TMPDIR, and a name in both lists ends up absent.
std::vector<std::string> ChildEnvironment(const ChildOptions& options, const std::string& tmp) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  env["TMPDIR"] = tmp;
  for (const auto& [k, v] : options.set_env) env[k] = v;
  for (const std::string& k : options.unset_env) env.erase(k);
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Exit 3 gives 3; death by SIGKILL (9) gives 137.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<std::unique_ptr<Child>, std::string> Child::Start(const ChildOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the raw pipe ends. With a copy of the write end
  // of its own standard input it would never see end of input. The dup2 actions below make
  // descriptors 0, 1 and 2 without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(SysError("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    for (int fd : {in[0], in[1]}) ::close(fd);
    return std::unexpected(SysError("pipe", e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return std::unexpected(SysError("pipe", e));
  }

  std::unique_ptr<Child> child(new Child(TempDir("norvalet-child")));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_text = {options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, so that vector must not grow or go away
  // before the spawn.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = ChildEnvironment(options, child->tmp_.string());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and takes the program as a path
  // without searching PATH.
  const int rc =
      ::posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end of out or err, reads from them would never reach the end.
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (rc != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return std::unexpected(SysError("start " + options.program, rc));
  }

  child->pid_ = pid;
  child->in_ = in[1];
  child->out_ = out[0];
  child->err_ = err[0];
  // Started last, once err_ is set. The raw pointer holds because the destructor joins the thread.
  child->err_reader_ = std::thread([self = child.get()] { self->ReadStderr(); });
  return child;
}

void Child::ReadStderr() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Locked only after read returns, so Stderr can get in while the child is silent.
    std::lock_guard lock(err_mu_);
    if (n <= 0) {
      err_ended_ = true;
      err_cv_.notify_all();
      return;
    }
    err_text_.append(buf, static_cast<size_t>(n));
  }
}

Child::~Child() {
  CloseStdin();
  // A reaped pid may already belong to another process, so it is neither killed nor waited for
  // again.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The thread reads err_, so it has to finish before that descriptor is closed.
  if (err_reader_.joinable()) err_reader_.join();
  CloseFd(out_);
  CloseFd(err_);
}

std::expected<void, std::string> Child::Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(in_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError("write to child", errno));
    }
    // A pipe may take only part of the text; the rest goes in the next round.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Child::CloseStdin() { CloseFd(in_); }

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Polled before the deadline is checked, so a timeout of 0 still notices a child that has
    // already exited.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = ExitCode(status);
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::Signal(int sig) {
  if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::string Child::Stderr() const {
  std::unique_lock lock(err_mu_);
  if (status_) err_cv_.wait_for(lock, kOutputGrace, [&] { return err_ended_; });
  return err_text_;
}

std::string Child::ReadStdoutToEnd() {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> Child::ReadStdoutLine() {
  std::string line;
  char ch = 0;
  for (;;) {
    // One byte at a time, so nothing after the line feed is consumed and the next read of either
    // kind continues there.
    const ssize_t n = ::read(out_, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (ch == '\n') return line;
    line += ch;
  }
}

}  // namespace norvalet::testsupport
