/*
 * A reader thread splits the child's output into lines and files each one as a response, an event
 * or garbage. Callers write requests and then block until the frame they want has been filed. Both
 * sides share those containers and the end flag under mu_, and cv_ wakes the waiters after each
 * line and once more when the output ends.
 */
#include "core/cmd/core_test_util.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace norvalet::cmd::testing {

// reader_ is the last member declared, so the mutex, condition variable and containers exist
// before ReadLoop first touches them.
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
    // A read may stop mid-line: with "ab\ncd" pending, "ab" is filed, start becomes 3, and "cd"
    // stays for the next read to complete.
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      // With exceptions turned off, malformed text gives a discarded value, so a bad line cannot
      // end the reader thread.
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
  // An unterminated last line counts as garbage even if it would parse.
  if (!pending.empty()) garbage_.push_back(pending);
  ended_ = true;
  cv_.notify_all();
}

Status RpcPeer::Send(std::string_view line) {
  std::string text(line);
  text += '\n';
  if (auto written = child_.Write(text); !written) return Fail(Error(written.error()));
  return Ok();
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
  // Giving up on ended_ spares callers the full time-out; a response filed before the end is still
  // found below.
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
  // pred runs with mu_ held, so it must not call this peer's waiting or reading methods. Queued
  // events are scanned before ended_ is checked, so they can still be taken after the child has
  // gone.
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
