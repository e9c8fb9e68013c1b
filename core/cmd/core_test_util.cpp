#include "core/cmd/core_test_util.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace norvalet::cmd::testing {
namespace {

Error SysError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::strerror(err)));
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : options.set_env) env[k] = v;
  for (const std::string& k : options.unset_env) env.erase(k);
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<std::unique_ptr<Child>> Child::Start(const ChildOptions& options) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(SysError("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Fail(SysError("pipe", errno));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return Fail(SysError("pipe", errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_text = {options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = ChildEnvironment(options);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return Fail(SysError(fmt::format("启动 {}", options.program), rc));
  }

  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->in_ = in[1];
  child->out_ = out[0];
  child->err_ = err[0];
  Child* self = child.get();
  child->err_reader_ = std::thread([self] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(self->err_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard lock(self->err_mu_);
      self->err_text_.append(buf, static_cast<size_t>(n));
    }
  });
  return child;
}

Child::~Child() {
  CloseStdin();
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (err_reader_.joinable()) err_reader_.join();
  CloseFd(out_);
  CloseFd(err_);
}

Status Child::Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(in_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("写入子进程", errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

void Child::CloseStdin() { CloseFd(in_); }

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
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
  std::lock_guard lock(err_mu_);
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
    const ssize_t n = ::read(out_, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (ch == '\n') return line;
    line += ch;
  }
}

RpcPeer::RpcPeer(Child& child) : child_(child), reader_([this] { ReadLoop(); }) {}

RpcPeer::~RpcPeer() {
  child_.CloseStdin();
  // The core ends once its input has; a child that does not is killed by its owner.
  if (!child_.Wait(std::chrono::seconds(20))) child_.Signal(SIGKILL);
  reader_.join();
}

void RpcPeer::ReadLoop() {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      nlohmann::json frame = nlohmann::json::parse(line, nullptr, false);
      std::lock_guard lock(mu_);
      if (frame.is_discarded() || !frame.is_object() || !frame.contains("t")) {
        garbage_.push_back(std::move(line));
      } else if (frame["t"] == "res" && frame.contains("id") && frame["id"].is_number_unsigned()) {
        const uint64_t id = frame["id"].get<uint64_t>();
        responses_[id] = std::move(frame);
      } else if (frame["t"] == "evt") {
        events_.push_back(std::move(frame));
      } else {
        garbage_.push_back(std::move(line));
      }
      cv_.notify_all();
    }
    pending.erase(0, start);
  }
  std::lock_guard lock(mu_);
  if (!pending.empty()) garbage_.push_back(pending);
  ended_ = true;
  cv_.notify_all();
}

Status RpcPeer::Send(std::string_view line) {
  std::string text(line);
  text += '\n';
  return child_.Write(text);
}

std::optional<nlohmann::json> RpcPeer::Call(std::string_view method,
                                            const std::optional<nlohmann::json>& params,
                                            std::chrono::milliseconds timeout) {
  const uint64_t id = NextId();
  nlohmann::json req = {{"t", "req"}, {"id", id}, {"m", method}};
  if (params) req["p"] = *params;
  if (!Send(req.dump())) return std::nullopt;
  return AwaitResponse(id, timeout);
}

std::optional<nlohmann::json> RpcPeer::AwaitResponse(uint64_t id,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return responses_.contains(id) || ended_; });
  auto it = responses_.find(id);
  if (it == responses_.end()) return std::nullopt;
  nlohmann::json frame = std::move(it->second);
  responses_.erase(it);
  return frame;
}

std::optional<nlohmann::json> RpcPeer::AwaitEvent(
    const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<nlohmann::json> found;
  cv_.wait_for(lock, timeout, [&] {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (pred(*it)) {
        found = std::move(*it);
        events_.erase(it);
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<std::string> RpcPeer::Garbage() const {
  std::lock_guard lock(mu_);
  return garbage_;
}

bool RpcPeer::OutputEnded() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace norvalet::cmd::testing
