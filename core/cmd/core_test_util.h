// Test and benchmark support: a program started as a child process with its three standard
// streams on pipes, and a small client of the JSON-lines link that the core serves on them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace norvalet::cmd::testing {

struct ChildOptions {
  std::string program;
  std::vector<std::string> args;
  // Applied to a copy of this process's environment: set first, then unset.
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
};

// A running child. Standard error is read into a buffer on a thread of its own, so a chatty
// child never blocks on a full pipe; standard output is left to the owner.
class Child {
 public:
  static Result<std::unique_ptr<Child>> Start(const ChildOptions& options);
  // Kills a child that is still running and reaps it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }

  // Writes all of text to the child's standard input.
  Status Write(std::string_view text);
  void CloseStdin();
  // The exit code, or 128 + signal; nullopt when the child is still running after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);
  // Everything the child wrote to standard error so far.
  std::string Stderr() const;
  // Reads standard output to its end, or one line of it without the line feed (nullopt at its
  // end), for children that are not RPC peers.
  std::string ReadStdoutToEnd();
  std::optional<std::string> ReadStdoutLine();

 private:
  Child() = default;

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  std::thread err_reader_;
  mutable std::mutex err_mu_;
  std::string err_text_;
};

// The client side of the link: requests with fresh ids, their responses matched by id, and
// events kept in arrival order until a test takes them.
class RpcPeer {
 public:
  explicit RpcPeer(Child& child);
  ~RpcPeer();  // closes standard input first, so the reader sees the end of the output
  RpcPeer(const RpcPeer&) = delete;
  RpcPeer& operator=(const RpcPeer&) = delete;

  // The whole response frame; nullopt on time-out or when the output ended first.
  std::optional<nlohmann::json> Call(std::string_view method,
                                     const std::optional<nlohmann::json>& params = std::nullopt,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends a raw line (a line feed is added).
  Status Send(std::string_view line);
  // The first event that matches, taken off the list; events that do not match stay.
  std::optional<nlohmann::json> AwaitEvent(
      const std::function<bool(const nlohmann::json&)>& pred,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The response frame with this id, once it arrives.
  std::optional<nlohmann::json> AwaitResponse(uint64_t id, std::chrono::milliseconds timeout);
  // Lines that were not JSON frames.
  std::vector<std::string> Garbage() const;
  bool OutputEnded() const;

  uint64_t NextId() { return ++last_id_; }

 private:
  void ReadLoop();

  Child& child_;
  uint64_t last_id_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, nlohmann::json> responses_;
  std::deque<nlohmann::json> events_;
  std::vector<std::string> garbage_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace norvalet::cmd::testing
